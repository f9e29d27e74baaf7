#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

class OrderedJson;

// The logged-in account as the account server's login answer describes it.
struct User {
    std::optional<QString> accessToken;
    std::optional<QString> firstname;
    std::optional<QString> idMasterAccount;
    std::optional<QString> idUser;
    std::optional<QString> lastname;
    std::optional<QString> level;
    std::optional<QString> maUsername;
    std::optional<QString> roles;
    std::optional<QString> username;
    std::optional<QString> password;
    QString usernameLogin;

    // nullopt when a member present is neither a text nor null.
    static std::optional<User> fromJson(const QJsonObject& json, QString* error = nullptr);
    // The record in its order; "access_token" is "" when absent.
    OrderedJson toJson() const;
};

} // namespace corvane
