/*
 * Fetches the address book's groups with a GET to the REST base's group path.
 */
#include "providers/GroupProvider.h"

namespace corvane {

GroupProvider::GroupProvider(QObject* parent) : AuthProvider(parent) {}

void GroupProvider::fetchGroups(Callback done)
{
    get(restBase() + QStringLiteral("/api/groups"), std::move(done));
}

} // namespace corvane
