#pragma once

#include "providers/AuthProvider.h"

namespace corvane {

// The address book's groups. Registered (onInit) to carry the bearer token.
class GroupProvider : public AuthProvider {
    Q_OBJECT
public:
    explicit GroupProvider(QObject* parent = nullptr);

    void fetchGroups(Callback done);
};

} // namespace corvane
