#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>

namespace corvane {

// The four permissions remote control of this computer needs, as observable
// values, and the start-up rule that opens the permission dialog once. The
// queries and requests go through CorvaneRemoteDesktopEvents.
class PermissionsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool screenRecordingAllowed READ screenRecordingAllowed NOTIFY screenRecordingAllowedChanged)
    Q_PROPERTY(bool accessibilityAllowed READ accessibilityAllowed NOTIFY accessibilityAllowedChanged)
    Q_PROPERTY(bool filesAndFoldersAllowed READ filesAndFoldersAllowed NOTIFY filesAndFoldersAllowedChanged)
    Q_PROPERTY(QString finderControl READ finderControl NOTIFY finderControlChanged)

public:
    // Settings key set once the dialog has opened by itself.
    static inline const QString kDialogKey = QStringLiteral("permissionDialog");
    // Name of the files of the write test.
    static inline const QString kCheckFile = QStringLiteral("checkwrite");

    // The two settings operations of the start-up rule.
    struct SettingsAccess {
        std::function<bool(const QString& key)> exists;
        std::function<void(const QString& key, const QJsonValue& value)> set;
    };
    // Access backed by SettingsService::instance().
    static SettingsAccess settingsServiceAccess();

    explicit PermissionsController(QObject* parent = nullptr);

    bool screenRecordingAllowed() const { return screenRecordingAllowed_; }
    bool accessibilityAllowed() const { return accessibilityAllowed_; }
    bool filesAndFoldersAllowed() const { return filesAndFoldersAllowed_; }
    // "1" when the file manager may be scripted, else "0".
    const QString& finderControl() const { return finderControl_; }
    // True when all four are granted.
    bool allGranted() const;

    // Folders of the write test; empty = the user's documents folder and the
    // temporary folder.
    void setCheckFolders(const QString& documents, const QString& temporary);

    // Refreshes the four statuses. A query that fails leaves screen recording
    // and accessibility as they were and counts as "0" for the Finder, which
    // is no longer asked once it is "1".
    void checkTrustedPermissions();
    // Creates "checkwrite" in the documents and the temporary folder (append
    // mode) and deletes both; stores and returns whether that worked.
    bool checkDirectoryPermissions();
    // The main window's focus callback.
    void onWindowFocus();

    // The dialog's request buttons. The statuses follow at the next refresh.
    void requestScreenAccess();
    void requestAccessibility();
    void requestFullDiskAccess();
    void requestFinderControl();

    // Start-up: checkTrustedPermissions() after checkDelayMs; after
    // dialogDelayMs, when the settings hold no "permissionDialog" and a
    // permission is missing, emits permissionDialogRequested() and stores
    // "permissionDialog" = 1.
    void startPermissionChecks(SettingsAccess settings, int checkDelayMs = 2000, int dialogDelayMs = 4000);

signals:
    void screenRecordingAllowedChanged(bool allowed);
    void accessibilityAllowedChanged(bool allowed);
    void filesAndFoldersAllowedChanged(bool allowed);
    void finderControlChanged(const QString& value);
    // The permission dialog should open.
    void permissionDialogRequested();

private:
    void setScreenRecordingAllowed(bool v);
    void setAccessibilityAllowed(bool v);
    void setFilesAndFoldersAllowed(bool v);
    void setFinderControl(const QString& v);
    void openDialogIfNeeded(const SettingsAccess& settings);

    bool screenRecordingAllowed_ = false;
    bool accessibilityAllowed_ = false;
    bool filesAndFoldersAllowed_ = false;
    QString finderControl_ = QStringLiteral("0");
    QString documentsFolder_;
    QString temporaryFolder_;
};

} // namespace corvane
