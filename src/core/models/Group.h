#pragma once

#include "models/Computer.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// One group of the operator's address book.
struct Group {
    QJsonValue addressGroup;
    QString attributeGroup;
    QList<Computer> computers;
    QJsonValue emailGroup;
    QString idGroup;
    QString nameGroup;
    QString notesGroup;
    QJsonValue phoneNumberGroup;
    QJsonValue videoColordepthGroup;
    QJsonValue videoFramerateGroup;
    QJsonValue videoResolutionGroup;
    QString videoScaleGroup;

    static std::optional<Group> fromMap(const QJsonObject& json, QString* error = nullptr);
    // The groups of a fetchGroups answer body ({"groups": [...]}), in order,
    // without the groups that hold no computer. nullopt when unreadable.
    static std::optional<QList<Group>> groupFromMap(const QJsonValue& body, QString* error = nullptr);
};

} // namespace corvane
