#include "session/Session.h"

#include "log/Logger.h"
#include "session/DataChannel.h"
#include "session/PeerConnection.h"

namespace corvane {

Session::Session(QObject* parent) : QObject(parent) {}

Session::~Session()
{
    close();
}

void Session::setPeerConnection(PeerConnection* pc)
{
    if (pc_ == pc)
        return;
    if (pc_) {
        pc_->close();
        pc_->deleteLater();
    }
    pc_ = pc;
    if (pc_)
        pc_->setParent(this);
}

QList<DataChannel*> Session::channels() const
{
    QList<DataChannel*> out;
    for (const auto& c : channels_)
        if (c)
            out.append(c);
    return out;
}

void Session::listen(DataChannel* c)
{
    if (!c)
        return;
    const QString label = c->label();
    connect(c, &DataChannel::messageReceived, this,
            [this, label](const QByteArray& data, bool binary) { emit messageReceived(data, binary, label); });
}

void Session::addChannel(DataChannel* c)
{
    if (!c)
        return;
    listen(c);
    channels_.append(c);
}

void Session::clearChannels()
{
    channels_.clear();
}

DataChannel* Session::channel(const char* label) const
{
    for (const auto& c : channels_)
        if (c && c->label() == QLatin1String(label))
            return c;
    return nullptr;
}

void Session::RTCsendMessage(const QString& text)
{
    if (text.isEmpty())
        return;
    const QChar first = text.front();
    const char* label = first == QLatin1Char('1') ? kChannelFT
        : (first == QLatin1Char('3') || first == QLatin1Char('4')) ? kChannelDE
                                                                     : kChannel;
    DataChannel* c = channel(label);
    if (!c)
        return;
    QString error;
    bool ok = true;
    if (first == QLatin1Char('0') || first == QLatin1Char('5') || first == QLatin1Char('7'))
        ok = c->sendText(text, &error);
    else if (first == QLatin1Char('1') || first == QLatin1Char('3') || first == QLatin1Char('4'))
        ok = c->sendBinary(text.toUtf8(), &error);
    // A channel still opening or already closed drops the message quietly;
    // anything else (too large for the transport) is worth knowing.
    if (!ok) {
        const QString text_ = QStringLiteral("Control message of %1 characters not sent on %2: %3")
                                  .arg(text.size())
                                  .arg(QLatin1String(label), error);
        if (c->isOpen())
            log().warning(text_);
        else
            log().debug(text_);
    }
}

bool Session::sendFile(const QByteArray& bytes, QString* error)
{
    DataChannel* c = channel(kChannelFT);
    if (!c) {
        if (error)
            *error = QStringLiteral("no \"%1\" channel").arg(QLatin1String(kChannelFT));
        return false;
    }
    return c->sendBinary(bytes, error);
}

void Session::RTCSendFile(const QByteArray& bytes)
{
    QString error;
    if (!sendFile(bytes, &error))
        log().error(QStringLiteral("File chunk not sent"), error);
}

QByteArray Session::message(const QString& text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = char(text.at(i).unicode() & 0xff);
    return out;
}

void Session::close()
{
    clearChannels();
    if (pc_) {
        PeerConnection* pc = pc_;
        pc_ = nullptr;
        pc->close();
        pc->deleteLater();
    }
}

} // namespace corvane
