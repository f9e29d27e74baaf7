/*
 * Builds Group values from the JSON of a fetchGroups answer. fromMap reads one group object, keeps
 * the first problem it meets and returns nullopt with that problem. groupFromMap walks the
 * "groups" list, calls fromMap on each entry and keeps only the groups that hold at least one
 * computer.
 */
#include "models/Group.h"

#include <QJsonArray>

namespace corvane {

std::optional<Group> Group::fromMap(const QJsonObject& json, QString* error)
{
    Group g;
    QString problem;
    // A missing or null member leaves the field empty. A member of any other non-text type also
    // leaves it empty but records a problem; only the first problem is kept.
    auto text = [&](const char* key, QString& into) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return;
        if (!v.isString()) {
            if (problem.isEmpty())
                problem = QStringLiteral("member \"%1\" has the wrong type").arg(QLatin1String(key));
            return;
        }
        into = v.toString();
    };
    // These members are copied as they are, whatever their type; a missing one stays an undefined
    // QJsonValue.
    g.addressGroup = json.value(QLatin1String("address_group"));
    text("attribute_group", g.attributeGroup);
    g.emailGroup = json.value(QLatin1String("email_group"));
    text("id_group", g.idGroup);
    text("name_group", g.nameGroup);
    text("notes_group", g.notesGroup);
    g.phoneNumberGroup = json.value(QLatin1String("phone_number_group"));
    g.videoColordepthGroup = json.value(QLatin1String("video_colordepth_group"));
    g.videoFramerateGroup = json.value(QLatin1String("video_framerate_group"));
    g.videoResolutionGroup = json.value(QLatin1String("video_resolution_group"));
    text("video_scale_group", g.videoScaleGroup);
    const QJsonValue computers = json.value(QLatin1String("computers"));
    if (computers.isArray()) {
        // The first unreadable entry ends the loop, so no computer after it is read and the whole
        // group fails.
        for (const QJsonValue& c : computers.toArray()) {
            QString why;
            const auto computer = c.isObject() ? Computer::fromJson(c.toObject(), &why) : std::nullopt;
            if (!computer) {
                if (problem.isEmpty())
                    problem = QStringLiteral("computer unreadable: ") + (why.isEmpty() ? QStringLiteral("not an object") : why);
                break;
            }
            g.computers.append(*computer);
        }
    } else if (!computers.isUndefined() && !computers.isNull() && problem.isEmpty()) {
        problem = QStringLiteral("member \"computers\" is not a list");
    }
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    return g;
}

std::optional<QList<Group>> Group::groupFromMap(const QJsonValue& body, QString* error)
{
    const QJsonValue groups = body.toObject().value(QLatin1String("groups"));
    // The lookup above is harmless for a non-object body: toObject then yields an empty object,
    // whose lookup is undefined.
    if (!body.isObject() || !groups.isArray()) {
        if (error)
            *error = QStringLiteral("no \"groups\" list");
        return std::nullopt;
    }
    QList<Group> out;
    // One bad group fails the whole list; in that case fromMap has already filled error.
    for (const QJsonValue& v : groups.toArray()) {
        if (!v.isObject()) {
            if (error)
                *error = QStringLiteral("group is not an object");
            return std::nullopt;
        }
        auto g = fromMap(v.toObject(), error);
        if (!g)
            return std::nullopt;
        if (!g->computers.isEmpty())
            out.append(*g);
    }
    return out;
}

} // namespace corvane
