#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class QDBusVariant;

namespace corvane {

// Follows the desktop's colour-scheme preference through the settings portal
// on the session bus (namespace "org.freedesktop.appearance", key
// "color-scheme": 1 prefers dark, 2 prefers light, 0 no preference). The
// value is read once and then kept current by the portal's change signal.
class PortalAppearance : public QObject {
    Q_OBJECT
public:
    explicit PortalAppearance(QObject* parent = nullptr);

    // Subscribes and asks for the current value; false without a session bus.
    bool start();
    // 1 while the desktop prefers dark, 0 otherwise; none until the portal
    // answered, or when there is no portal.
    std::optional<int> darkPreferred() const { return value_; }

signals:
    void changed(int darkPreferred);

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void apply(const QVariant& value);

    std::optional<int> value_;
    bool signalled_ = false;
};

} // namespace corvane
