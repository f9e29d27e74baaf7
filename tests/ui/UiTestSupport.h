#pragma once

// Shared set-up of the widget tests: a private settings store and per-user
// folders in a temporary directory, fake device facts, English texts.

#include "MainWindow.h"
#include "i18n/AppLocalizations.h"
#include "platform/Platform.h"
#include "settings/SecretStore.h"
#include "settings/SettingsService.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace corvane::test {

class MemorySecretStore : public SecretStore {
public:
    bool write(const QString& key, const QString& value, QString*) override
    {
        items_.insert(key, value);
        return true;
    }
    std::optional<QString> read(const QString& key, QString*) override
    {
        if (!items_.contains(key))
            return std::nullopt;
        return items_.value(key);
    }
    bool remove(const QString& key, QString*) override
    {
        items_.remove(key);
        return true;
    }

private:
    QHash<QString, QString> items_;
};

class FakeDeviceInfo : public DeviceInfoSource {
public:
    bool read(DeviceInfo& info, QString*) override
    {
        info = {{QStringLiteral("name"), QStringLiteral("testbox")}};
        return true;
    }
};

// Points HOME and the XDG folders at a fresh temporary directory and opens
// the settings store there. Call before the QApplication reads any path.
class IsolatedStore {
public:
    IsolatedStore()
    {
        qputenv("HOME", dir_.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", dir_.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CACHE_HOME", dir_.filePath(QStringLiteral("cache")).toUtf8());
    }

    void open()
    {
        // No signalling: the tests drive the view model themselves.
        MainWindow::setControllersEnabled(false);
        Platform::instance().deviceInfo = std::make_unique<FakeDeviceInfo>();
        SettingsService::Paths paths{dir_.filePath(QStringLiteral("config/corvane/settings.json")),
                                     dir_.filePath(QStringLiteral("data/corvane"))};
        QString error;
        QVERIFY2(SettingsService::instance().init(paths, std::make_unique<MemorySecretStore>(), &error),
                 qPrintable(error));
        Language::instance().setLanguage(QStringLiteral("en"));
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

} // namespace corvane::test
