#pragma once

#include <QDialog>

class QLabel;

namespace corvane {

class PermissionsController;
class StatusIndicator;

// The permission dialog: the four permissions remote control needs, each with
// its live status and a button that asks the system for it.
class CheckSettingsDialog : public QDialog {
    Q_OBJECT
public:
    CheckSettingsDialog(PermissionsController* permissions, QWidget* parent);

    // Opens the dialog over the window (one at a time).
    static CheckSettingsDialog* open(PermissionsController* permissions, QWidget* window);

    // The status row of section 0..3 (tests).
    StatusIndicator* statusRow(int section) const { return rows_[section]; }

private:
    void refresh();
    void closeAndRefresh();

    PermissionsController* permissions_;
    StatusIndicator* rows_[4] = {};
};

} // namespace corvane
