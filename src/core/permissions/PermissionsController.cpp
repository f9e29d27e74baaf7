#include "permissions/PermissionsController.h"

#include "log/Logger.h"
#include "platform/CorvaneRemoteDesktopEvents.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

namespace corvane {

PermissionsController::PermissionsController(QObject* parent) : QObject(parent) {}

bool PermissionsController::allGranted() const
{
    return screenRecordingAllowed_ && accessibilityAllowed_ && filesAndFoldersAllowed_
           && finderControl_ == QLatin1String("1");
}

void PermissionsController::setCheckFolders(const QString& documents, const QString& temporary)
{
    documentsFolder_ = documents;
    temporaryFolder_ = temporary;
}

void PermissionsController::checkTrustedPermissions()
{
    if (const auto screen = CorvaneRemoteDesktopEvents::hasScreenAccess(); screen.ok())
        setScreenRecordingAllowed(screen.value());
    if (const auto ax = CorvaneRemoteDesktopEvents::hasAXIsProcessTrusted(); ax.ok())
        setAccessibilityAllowed(ax.value());
    checkDirectoryPermissions();
    if (finderControl_ != QLatin1String("1")) {
        const auto finder = CorvaneRemoteDesktopEvents::getFinderControl();
        setFinderControl(finder.ok() ? finder.value() : QStringLiteral("0"));
    }
}

bool PermissionsController::checkDirectoryPermissions()
{
    const QString documents = documentsFolder_.isEmpty()
                                  ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                  : documentsFolder_;
    const QString temporary = temporaryFolder_.isEmpty() ? QDir::tempPath() : temporaryFolder_;

    bool ok = !documents.isEmpty() && !temporary.isEmpty();
    QFile first(QDir(documents).filePath(kCheckFile));
    QFile second(QDir(temporary).filePath(kCheckFile));
    const bool firstOpened = ok && first.open(QIODevice::Append);
    const bool secondOpened = firstOpened && second.open(QIODevice::Append);
    ok = firstOpened && secondOpened;
    first.close();
    second.close();
    // Remove whatever was created, also when the second one failed (both
    // names are one file when the folders are the same).
    if (firstOpened && !first.remove() && first.exists())
        ok = false;
    if (secondOpened && !second.remove() && second.exists())
        ok = false;

    if (!ok)
        log().info(QStringLiteral("non posso accedere al file system"));
    setFilesAndFoldersAllowed(ok);
    return ok;
}

void PermissionsController::onWindowFocus()
{
    checkTrustedPermissions();
}

void PermissionsController::requestScreenAccess()
{
    CorvaneRemoteDesktopEvents::setScreenAccess();
}

void PermissionsController::requestAccessibility()
{
    CorvaneRemoteDesktopEvents::setAXIsProcessTrusted();
}

void PermissionsController::requestFullDiskAccess()
{
    CorvaneRemoteDesktopEvents::setFullAccessDisk();
}

void PermissionsController::requestFinderControl()
{
    // Asking is what triggers the system prompt; the answer is not stored.
    (void)CorvaneRemoteDesktopEvents::getFinderControl();
}

void PermissionsController::startPermissionChecks(SettingsAccess settings, int checkDelayMs, int dialogDelayMs)
{
    QTimer::singleShot(checkDelayMs, Qt::PreciseTimer, this, [this] { checkTrustedPermissions(); });
    QTimer::singleShot(dialogDelayMs, Qt::PreciseTimer, this,
                       [this, settings = std::move(settings)] { openDialogIfNeeded(settings); });
}

void PermissionsController::openDialogIfNeeded(const SettingsAccess& settings)
{
    if (settings.exists && settings.exists(kDialogKey))
        return;
    if (allGranted())
        return;
    emit permissionDialogRequested();
    if (settings.set)
        settings.set(kDialogKey, 1);
}

void PermissionsController::setScreenRecordingAllowed(bool v)
{
    if (screenRecordingAllowed_ == v)
        return;
    screenRecordingAllowed_ = v;
    emit screenRecordingAllowedChanged(v);
}

void PermissionsController::setAccessibilityAllowed(bool v)
{
    if (accessibilityAllowed_ == v)
        return;
    accessibilityAllowed_ = v;
    emit accessibilityAllowedChanged(v);
}

void PermissionsController::setFilesAndFoldersAllowed(bool v)
{
    if (filesAndFoldersAllowed_ == v)
        return;
    filesAndFoldersAllowed_ = v;
    emit filesAndFoldersAllowedChanged(v);
}

void PermissionsController::setFinderControl(const QString& v)
{
    if (finderControl_ == v)
        return;
    finderControl_ = v;
    emit finderControlChanged(v);
}

} // namespace corvane
