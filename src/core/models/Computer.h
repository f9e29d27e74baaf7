#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// One computer as the account server describes it (address-book entries and
// the whois answer), also the record of a session's other party.
struct Computer {
    QString attribute;
    QJsonValue command;
    QString computerDescr;
    QString computerName;
    QString device;
    std::optional<qint64> ram;
    QString cpu;
    QString country;
    QString customPassword;
    QString passwordRemote;
    QJsonValue datetimecommand;
    QString description;
    QString id;
    QString idComputer;
    QString idRemote;
    QString idUser;
    QString ipaddressLan;
    QString ipaddressPublic;
    std::optional<qint64> isHostConnected;
    std::optional<qint64> isProtected;
    QString language;
    QJsonValue lastConn;
    QString lastConnectionReceived;
    QString lastLoginTime;
    QString organizationName;
    QString osVersionFull;
    QString osVersionNumber;
    QString pcName;
    QString permissions;
    QJsonValue usercommand;
    QString username;
    QString videoColordepth;
    QString videoFramerate;
    QString videoResolution;
    QString videoScale;
    QString numMonitor;
    QString activeMonitor = QStringLiteral("0");
    QString isHashed;
    QString allowonlyviewing = QStringLiteral("0");

    // nullopt (with the offending member in error) when a member has the wrong type.
    static std::optional<Computer> fromJson(const QJsonObject& json, QString* error = nullptr);
};

} // namespace corvane
