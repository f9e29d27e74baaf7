#pragma once

#include "net/OrderedJson.h"
#include "providers/ApiAnswer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

namespace corvane {

// Base of the account-server clients: sends requests and turns every
// outcome into an ApiAnswer. After onInit() it also sends the stored access
// token as a bearer token and renews it after a 401 answer.
class AuthProvider : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const ApiAnswer&)>;
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    static constexpr int kTimeoutMs = 5000;
    static constexpr int kMaxRedirects = 5;
    static constexpr int kMaxRenewals = 3;

    explicit AuthProvider(QObject* parent = nullptr);
    ~AuthProvider() override;

    // Installs the bearer token and its renewal (registered clients).
    void onInit();
    bool usesBearer() const { return bearer_; }

    // Base addresses from the configuration.
    static QString controlBase();
    static QString restBase();
    // The REST base without its trailing "/rest".
    static QString serverOrigin();

    struct Request {
        QByteArray method = "POST";
        QUrl url;
        std::optional<QByteArray> body; // JSON text
        Headers headers;
        bool followRedirects = true;
        int timeoutMs = kTimeoutMs;
    };
    // Sends one request; callback gets the answer, always exactly once.
    void send(const Request& request, Callback callback);
    void post(const QString& url, const OrderedJson& body, Callback callback, const Headers& headers = {});
    void get(const QString& url, Callback callback, const Headers& headers = {});

private:
    bool bearer_ = false;
};

// Sends one request on the process-wide network access; no bearer, no renewal.
void sendApiRequest(const AuthProvider::Request& request, AuthProvider::Callback callback);

} // namespace corvane
