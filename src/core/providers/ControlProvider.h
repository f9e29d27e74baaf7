#pragma once

#include "providers/AuthProvider.h"

#include <QMap>

#include <optional>

namespace corvane {

class Peer;

// Account-server operations of the connect flow, the session registration
// and the two-factor settings of this computer.
class ControlProvider : public AuthProvider {
    Q_OBJECT
public:
    static constexpr int kQrTimeoutMs = 8000;

    explicit ControlProvider(QObject* parent = nullptr);

    // Login check: the answer's body text whatever the status; nullopt when
    // no exchange completed.
    void authlogin(const QString& username, const QString& password,
                   std::function<void(const std::optional<QString>&)> done);

    // Whether the target exists, is online and accepts the password. With a
    // code, it is first exchanged for a two-factor token. When anything
    // fails, the answer has no status, no status text and no body.
    void whereisthehost(const QString& idRemote, const QString& passwordRemote, const QString& idComputer,
                        const QString& isHashed, const std::optional<QString>& totpCode,
                        const std::optional<QString>& idPc, Callback done);

    // Registers the start of a control session from peer to targetId.
    void controlconnecthost(const Peer& peer, const QString& targetId, Callback done);
    // Registers the end of the session with the host kept under targetId.
    void controldisconnecthost(const Peer& peer, const QString& targetId, Callback done);
    // The same with the session's values given directly.
    void controldisconnecthost(const Peer& peer, const QString& targetHostId, const QString& sessionId,
                               qint64 effectiveSeconds, Callback done);

    // Starts two-factor enrolment; the provisioning text for the QR code, or "".
    void getQRcode(const Peer& peer, std::function<void(const QString&)> done);
    // Confirms enrolment with a code, with the cookie getQRcode captured.
    void saveQRcode(const QString& code, std::function<void(bool)> done);
    // Turns two-factor authentication of this computer off.
    void remove2FA(const Peer& peer, std::function<void(bool)> done);

    // Upper-case hexadecimal SHA-256 of remote_guid, separator, idRemote and
    // the disable-request constant.
    static QString removeCrc(const QString& remoteGuid, const QString& idRemote);

    // Written by getQRcode ("Accept", "cookie"), sent by saveQRcode.
    const QMap<QString, QString>& headerMap() const { return headers_; }

private:
    QMap<QString, QString> headers_;
};

} // namespace corvane
