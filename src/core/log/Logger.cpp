/*
 * Formats log events into lines and writes them to a per-run file, falling back to the console.
 * Logger::log stamps the current time, has format turn the message, error text and call site into
 * prefixed lines, and hands them to the LoggerProvider. The provider writes to the file only after
 * create has succeeded. The process-wide Logger is reached through log(), which builds one without
 * a provider on demand so that events go to standard error; setLogger swaps in the configured
 * logger. The console used for the log's own notices is shared state, set by setConsoleToStderr.
 */
#include "log/Logger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

// Level names are right-aligned to this width so that messages line up; for example, "INFO"
// becomes "   INFO ".
constexpr int kLevelWidth = 7; // "WARNING"

FILE* gConsole = nullptr;

FILE* console()
{
    return gConsole ? gConsole : stdout;
}

std::unique_ptr<Logger>& globalLogger()
{
    static std::unique_ptr<Logger> logger;
    return logger;
}

QString shortFile(const char* path)
{
    const QString p = QString::fromUtf8(path);
    const int src = p.lastIndexOf(QLatin1String("/src/"));
    // Keeps the path after the last "/src/", so ".../proj/src/core/log/Logger.cpp" gives
    // "core/log/Logger.cpp". Without "/src/", only the file name is kept.
    return src >= 0 ? p.mid(src + 5) : QFileInfo(p).fileName();
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    // write may take fewer bytes than asked, so the rest is sent from where it stopped. A call
    // interrupted by a signal is retried, and any other failure returns false with errno set.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

void LoggerProvider::setConsoleToStderr(bool on)
{
    gConsole = on ? stderr : nullptr;
}

LoggerProvider::~LoggerProvider()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool LoggerProvider::create(const QString& appSupportDir, QString* error)
{
    // A second create is refused, so the open descriptor is neither leaked nor replaced.
    if (fd_ >= 0) {
        if (error)
            *error = QStringLiteral("log output already created");
        return false;
    }
    if (appSupportDir.isEmpty()) {
        if (error)
            *error = QStringLiteral("no application-support folder");
        return false;
    }
    const QString path = appSupportDir + QStringLiteral("/logs");
    std::fprintf(console(), "%s\n", qPrintable(path));
    std::fflush(console());
    if (!QDir().mkpath(path)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    const QString file = path + QStringLiteral("/latest.log");
    // O_TRUNC empties the previous run's file, 0600 limits access to the owner, and O_CLOEXEC
    // keeps child processes from inheriting the descriptor.
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The paths and the descriptor are stored only after every step has succeeded. A failed create
    // therefore leaves the provider unset, and a later call may try again.
    logPath_ = path;
    logFile_ = file;
    fd_ = fd;
    return true;
}

void LoggerProvider::output(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    QByteArray data;
    for (const QString& line : lines) {
        data += line.toUtf8();
        data += '\n';
    }
    // The extra newline leaves a blank line between events.
    data += '\n';
    // One write per event: the line order of concurrent writers never mixes,
    // and nothing stays in a user-space buffer if the process dies.
    if (fd_ < 0 || !writeAll(fd_, data)) {
        std::fprintf(console(), "log write failed (%s): %s", std::strerror(errno), data.constData());
        std::fflush(console());
    }
}

Logger::Logger(std::unique_ptr<LoggerProvider> output)
    : output_(std::move(output))
{
}

QString Logger::levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warning: return QStringLiteral("WARNING");
    case LogLevel::Error: return QStringLiteral("ERROR");
    }
    return QStringLiteral("INFO");
}

QStringList Logger::format(LogLevel level, const QString& message, const QString& errorText,
                           const std::source_location& at, const QString& time)
{
    // Debug events are dropped here, so nothing at that level is ever written.
    if (level == LogLevel::Debug)
        return {};
    const QString prefix = levelName(level).rightJustified(kLevelWidth, QLatin1Char(' ')) + QLatin1Char(' ');
    QStringList lines;
    const QStringList messageLines = message.split(QLatin1Char('\n'));
    for (const QString& l : messageLines)
        lines << prefix + l;
    if (!errorText.isEmpty()) {
        const QStringList errorLines = errorText.split(QLatin1Char('\n'));
        for (const QString& l : errorLines)
            lines << prefix + QStringLiteral("error: ") + l;
    }
    // The last line of each event holds the time and the call site: the short file, the line and
    // the function name.
    lines << prefix + time + QStringLiteral(" at ") + shortFile(at.file_name()) + QLatin1Char(':')
            + QString::number(at.line()) + QLatin1Char(' ') + QString::fromUtf8(at.function_name());
    return lines;
}

void Logger::log(LogLevel level, const QString& message, const QString& errorText,
                 const std::source_location& at)
{
    // Any std::exception from formatting or writing is reported on the console, so logging does
    // not throw into its caller.
    try {
        const QStringList lines = format(level, message, errorText, at,
                                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        if (lines.isEmpty())
            return;
        if (output_)
            output_->output(lines);
        else
            std::fprintf(stderr, "%s\n", qPrintable(lines.join(QLatin1Char('\n'))));
    } catch (const std::exception& e) {
        std::fprintf(console(), "logging failed: %s\n", e.what());
        std::fflush(console());
    }
}

void Logger::debug(const QString& message, const std::source_location& at)
{
    log(LogLevel::Debug, message, {}, at);
}

void Logger::info(const QString& message, const std::source_location& at)
{
    log(LogLevel::Info, message, {}, at);
}

void Logger::warning(const QString& message, const std::source_location& at)
{
    log(LogLevel::Warning, message, {}, at);
}

void Logger::error(const QString& message, const QString& errorText, const std::source_location& at)
{
    log(LogLevel::Error, message, errorText, at);
}

Logger& log()
{
    auto& logger = globalLogger();
    // Created on first use with no provider, so events logged before setLogger go straight to
    // standard error.
    if (!logger)
        logger = std::make_unique<Logger>(nullptr);
    return *logger;
}

void setLogger(std::unique_ptr<Logger> logger)
{
    // This destroys the previous logger, so a reference returned by an earlier log() call must not
    // be used afterwards.
    globalLogger() = std::move(logger);
}

} // namespace corvane
