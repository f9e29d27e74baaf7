#include "permissions/PermissionsController.h"

#include "settings/SettingsService.h"

namespace corvane {

// Kept apart so that users of the controller that pass their own access do not
// link the settings store.
PermissionsController::SettingsAccess PermissionsController::settingsServiceAccess()
{
    return SettingsAccess{
        [](const QString& key) { return SettingsService::instance().exists(key); },
        [](const QString& key, const QJsonValue& value) { SettingsService::instance().set(key, value); },
    };
}

} // namespace corvane
