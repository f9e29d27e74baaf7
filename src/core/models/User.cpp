#include "models/User.h"

#include "net/OrderedJson.h"

namespace corvane {

std::optional<User> User::fromJson(const QJsonObject& json, QString* error)
{
    User u;
    QString problem;
    auto text = [&](const char* key, std::optional<QString>& into) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return;
        if (!v.isString()) {
            if (problem.isEmpty())
                problem = QStringLiteral("member \"%1\" is not a text").arg(QLatin1String(key));
            return;
        }
        into = v.toString();
    };
    text("access_token", u.accessToken);
    text("firstname", u.firstname);
    text("id_master_account", u.idMasterAccount);
    text("id_user", u.idUser);
    text("lastname", u.lastname);
    text("level", u.level);
    text("ma_username", u.maUsername);
    text("roles", u.roles);
    text("username", u.username);
    text("password", u.password);
    std::optional<QString> login;
    text("usernameLogin", login);
    u.usernameLogin = login.value_or(QString());
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    return u;
}

OrderedJson User::toJson() const
{
    OrderedJson o;
    o.set(QStringLiteral("access_token"), accessToken.value_or(QStringLiteral("")));
    o.set(QStringLiteral("firstname"), textOrNull(firstname));
    o.set(QStringLiteral("id_master_account"), textOrNull(idMasterAccount));
    o.set(QStringLiteral("id_user"), textOrNull(idUser));
    o.set(QStringLiteral("lastname"), textOrNull(lastname));
    o.set(QStringLiteral("level"), textOrNull(level));
    o.set(QStringLiteral("ma_username"), textOrNull(maUsername));
    o.set(QStringLiteral("roles"), textOrNull(roles));
    o.set(QStringLiteral("username"), textOrNull(username));
    o.set(QStringLiteral("password"), textOrNull(password));
    o.set(QStringLiteral("usernameLogin"), usernameLogin);
    return o;
}

} // namespace corvane
