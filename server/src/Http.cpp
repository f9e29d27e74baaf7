/*
 * Parses HTTP/1.x requests out of a byte buffer and builds serialized responses. parse() waits
 * until the whole head, ending in a blank line, and the Content-Length body are buffered. It then
 * checks the request line and headers strictly and removes exactly one request from the front of
 * the buffer, leaving pipelined bytes for the next call. Request's helpers read the lower-cased
 * header list that parse() fills, and serialize() writes a response with fixed headers and an
 * explicit Content-Length.
 */
#include "Http.h"

namespace corvane::server::http {

namespace {

// The HTTP token characters: letters, digits and the listed punctuation; used to check methods and
// header names.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(const QByteArray& s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// The target must start with '/' and hold only visible ASCII; spaces, control bytes and bytes from
// 0x7f up are refused, so '/a b' fails while '/a?b=1' passes.
bool validTarget(const QByteArray& target)
{
    if (target.isEmpty() || target[0] != '/')
        return false;
    for (char c : target) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return false;
    }
    return true;
}

} // namespace

// Repeated headers are joined in arrival order; e.g. two Accept lines 'a' and 'b' give 'a, b'.
QByteArray Request::header(const QByteArray& lowerName) const
{
    QByteArray out;
    for (const auto& h : headers) {
        if (h.first == lowerName) {
            if (!out.isEmpty())
                out += ", ";
            out += h.second;
        }
    }
    return out;
}

bool Request::hasHeader(const QByteArray& lowerName) const
{
    for (const auto& h : headers) {
        if (h.first == lowerName)
            return true;
    }
    return false;
}

bool Request::headerHasToken(const QByteArray& lowerName, const QByteArray& token) const
{
    // Splits the joined value on commas and compares trimmed parts without case, so 'Keep-Alive,
    // Upgrade' holds 'upgrade'.
    const QList<QByteArray> parts = header(lowerName).split(',');
    for (const QByteArray& p : parts) {
        if (p.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// 'close' overrides everything; otherwise HTTP/1.1 is persistent by default and HTTP/1.0 only with
// an explicit keep-alive.
bool Request::keepAlive() const
{
    if (headerHasToken("connection", "close"))
        return false;
    return http11 || headerHasToken("connection", "keep-alive");
}

// Scans every Cookie header and splits it on ';'. The first pair whose trimmed name matches
// exactly wins; a pair with nothing before '=' is skipped.
QByteArray Request::cookie(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first != "cookie")
            continue;
        const QList<QByteArray> pairs = h.second.split(';');
        for (const QByteArray& pair : pairs) {
            const qsizetype eq = pair.indexOf('=');
            if (eq <= 0)
                continue;
            if (pair.left(eq).trimmed() == name)
                return pair.mid(eq + 1).trimmed();
        }
    }
    return {};
}

// Returns Incomplete without touching buffer or out until a whole request is present. Example:
// with maxHead 16384, 20000 bytes without a blank line give 431, and so does a complete head whose
// length with its terminator exceeds maxHead.
ParseResult parse(QByteArray& buffer, Request& out, int& errorStatus, const Limits& limits)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > limits.maxHead) {
            errorStatus = 431;
            return ParseResult::Error;
        }
        return ParseResult::Incomplete;
    }
    if (end + 4 > limits.maxHead) {
        errorStatus = 431;
        return ParseResult::Error;
    }
    // From here every failure answers 400 unless a later check sets a more specific status.
    errorStatus = 400;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    Request req;
    // Request line.
    QByteArray first = lines.first();
    // Lines are split on LF, and each line except the last must end in CR, so bare-LF line endings
    // are refused; the last line lost its CR to the blank-line search.
    if (!first.endsWith('\r') && lines.size() > 1)
        return ParseResult::Error;
    first.chop(first.endsWith('\r') ? 1 : 0);
    const QList<QByteArray> parts = first.split(' ');
    // Exactly three space-separated parts; a doubled space yields an empty part that fails isToken
    // or validTarget.
    if (parts.size() != 3 || !isToken(parts[0]) || !validTarget(parts[1]))
        return ParseResult::Error;
    if (parts[2] == "HTTP/1.1") {
        req.http11 = true;
    } else if (parts[2] == "HTTP/1.0") {
        req.http11 = false;
    } else {
        // An unknown version such as HTTP/2.0 gets 505; anything not starting with HTTP/ is a
        // malformed line and stays 400.
        errorStatus = parts[2].startsWith("HTTP/") ? 505 : 400;
        return ParseResult::Error;
    }
    req.method = parts[0];
    const qsizetype q = parts[1].indexOf('?');
    req.path = q < 0 ? parts[1] : parts[1].left(q);
    req.query = q < 0 ? QByteArray() : parts[1].mid(q + 1);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (!line.endsWith('\r') && i + 1 < lines.size())
            return ParseResult::Error;
        if (line.endsWith('\r'))
            line.chop(1);
        // A CR or NUL left inside a header line is refused.
        if (line.contains('\r') || line.contains('\0'))
            return ParseResult::Error;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return ParseResult::Error;
        const QByteArray name = line.left(colon);
        if (!isToken(name))
            return ParseResult::Error; // also refuses folded lines
        // Names are stored lower-cased, which is why lookups take lower-case names; values are
        // trimmed of surrounding whitespace.
        req.headers.append({name.toLower(), line.mid(colon + 1).trimmed()});
    }
    // An HTTP/1.1 request must carry Host.
    if (req.http11 && !req.hasHeader("host"))
        return ParseResult::Error;
    // No transfer coding is supported, so any Transfer-Encoding is answered 501 and the body
    // length comes only from Content-Length.
    if (req.hasHeader("transfer-encoding")) {
        errorStatus = 501;
        return ParseResult::Error;
    }
    qsizetype bodyLength = 0;
    bool haveLength = false;
    // Each Content-Length must be all digits and repeated ones must agree: '10' twice is accepted;
    // '10' and '12', '-5' or an empty value give 400. A value above maxBody gives 413 before any
    // body is read.
    for (const auto& h : req.headers) {
        if (h.first != "content-length")
            continue;
        bool ok = false;
        for (char c : h.second) {
            if (c < '0' || c > '9')
                return ParseResult::Error;
        }
        const qlonglong v = h.second.toLongLong(&ok);
        if (!ok || (haveLength && v != bodyLength))
            return ParseResult::Error;
        if (v > limits.maxBody) {
            errorStatus = 413;
            return ParseResult::Error;
        }
        bodyLength = qsizetype(v);
        haveLength = true;
    }
    const qsizetype headSize = end + 4;
    // Example: a head of 100 bytes (end 96) with Content-Length 20 needs 120 buffered bytes; with
    // 110 the call returns Incomplete and parses the head again next time.
    if (buffer.size() < headSize + bodyLength)
        return ParseResult::Incomplete;
    req.body = buffer.mid(headSize, bodyLength);
    // Only the consumed request is removed, so a pipelined next request stays at the front.
    buffer.remove(0, headSize + bodyLength);
    out = std::move(req);
    return ParseResult::Complete;
}

Response Response::json(int status, const QJsonDocument& doc)
{
    Response r;
    r.status = status;
    r.contentType = "application/json; charset=utf-8";
    r.body = doc.toJson(QJsonDocument::Compact);
    return r;
}

Response Response::text(int status, const QByteArray& text)
{
    Response r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = text;
    return r;
}

// No body and no content type; serialize() still writes Content-Length: 0.
Response Response::empty(int status)
{
    Response r;
    r.status = status;
    return r;
}

// Phrase for the status line; an unlisted code gets 'Unknown'.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

// Writes the status line, fixed Server and no-store Cache-Control headers, an optional
// Content-Type, then extra headers in insertion order. Content-Length always comes from the body
// size, and Connection follows keepAlive.
QByteArray serialize(const Response& response, bool keepAlive)
{
    QByteArray out;
    out.reserve(response.body.size() + 256);
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "Server: corvane-server\r\n";
    out += "Cache-Control: no-store\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto& h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

} // namespace corvane::server::http
