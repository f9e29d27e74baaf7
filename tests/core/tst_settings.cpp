/*
 * Qt Test suite for SettingsService, the JSON settings store that keeps secret record members out
 * of its file and in a SecretStore, and for the log file written beside it. Before each test,
 * init() empties a temporary directory. open() then re-initializes the SettingsService singleton
 * over it to act as a fresh start. Tests inspect the raw store file, the log and the keychain
 * directly. The real KeychainSecretStore needs a session D-Bus with a Secret Service, which
 * initTestCase checks, while BrokenSecretStore stands for its absence. A helper program,
 * settings_writer, is killed in the middle of its writes to check the stored file.
 */
#include "log/Logger.h"
#include "platform/Platform.h"
#include "settings/SecretStore.h"
#include "settings/SettingsService.h"
#include "util/MessageBus.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace corvane;

namespace {

// Fixed device data, so that opening settings does not depend on the machine running the test.
class FakeDeviceInfo : public DeviceInfoSource {
public:
    bool read(DeviceInfo& info, QString*) override
    {
        info = {{"name", "box"}, {"device", "MAC"}};
        return true;
    }
};

// Stands for a keychain that is not there (no Secret Service on the bus).
class BrokenSecretStore : public SecretStore {
public:
    // Every operation fails and reports the same error text through e, which it writes without a
    // null check. Callers must therefore pass a non-null error pointer.
    bool write(const QString&, const QString&, QString* e) override
    {
        *e = QStringLiteral("no secret service");
        return false;
    }
    std::optional<QString> read(const QString&, QString* e) override
    {
        *e = QStringLiteral("no secret service");
        return std::nullopt;
    }
    bool remove(const QString&, QString* e) override
    {
        *e = QStringLiteral("no secret service");
        return false;
    }
};

// A file that cannot be opened reads as an empty array, so "does not contain" checks on a missing
// file pass.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent directories first, so a store file can be planted before settings are opened
// over an empty directory.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Unique per run so items of earlier runs in the same keychain never count.
    QString service_ = QStringLiteral("Corvane test %1").arg(QRandomGenerator::global()->generate());

    // The store file lives under config/, and the app-support directory "support" receives the log
    // at support/logs/latest.log, which logText reads.
    SettingsService::Paths paths() const
    {
        return {dir_.filePath("config/settings.json"), dir_.filePath("support")};
    }
    // Calls init on the same singleton each time, which the tests use as a restart. The error text
    // is discarded, so callers check isOpen() or the results instead. With no store given, it uses
    // the real keychain under this run's service name.
    SettingsService& open(std::unique_ptr<SecretStore> secrets = nullptr)
    {
        SettingsService& s = SettingsService::instance();
        QString err;
        s.init(paths(), secrets ? std::move(secrets) : std::make_unique<KeychainSecretStore>(service_), &err);
        return s;
    }
    QString logText() const { return QString::fromUtf8(readAll(dir_.filePath("support/logs/latest.log"))); }

private slots:
    // The fake device source must be in place before any open(). Without a session bus, the
    // keychain tests could not reach a Secret Service.
    void initTestCase()
    {
        Platform::instance().deviceInfo = std::make_unique<FakeDeviceInfo>();
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run under the test command: it starts a session bus with gnome-keyring");
    }

    // Wipes and recreates the directory before each test, so no store file or log carries over
    // between tests.
    void init()
    {
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
    }

    // Secret members of "me", the top-level "token" and the userlogged password and access token
    // must be absent from the file, while the non-secret id_remote stays. Short values are
    // searched with their quotes, e.g. "\"op\"", so they cannot match inside other text.
    void secretsLiveInTheKeychain()
    {
        SettingsService& s = open();
        QVERIFY(s.isOpen());
        const QJsonObject me{{"id_remote", "123456789"}, {"password_remote", "654321"}, {"control", "c-digest"},
                             {"operator_pwd", "op"}, {"token", "tk"}, {"language", "ITA"}};
        QVERIFY(s.set("me", me));
        QVERIFY(s.set("token", "access-9f8e"));
        QVERIFY(s.set("userlogged", QJsonObject{{"usernameLogin", "anna"}, {"password", "hunter2"}, {"access_token", "at"}}));

        const QByteArray file = readAll(s.storeFile());
        for (const char* secret : {"654321", "c-digest", "\"op\"", "\"tk\"", "access-9f8e", "hunter2", "\"at\""})
            QVERIFY2(!file.contains(secret), secret);
        QVERIFY(file.contains("123456789"));
        QVERIFY(!logText().contains("654321") && !logText().contains("hunter2"));

        // In the keychain, under this application's items.
        KeychainSecretStore keychain(service_);
        QString err;
        QVERIFY(keychain.read("me/password_remote", &err).value_or("").contains("654321"));
        QVERIFY(keychain.read("token", &err).value_or("").contains("access-9f8e"));

        // A new start sees whole records.
        SettingsService& again = open();
        QCOMPARE(again.get("me").toObject(), me);
        QCOMPARE(again.get("token").toString(), QStringLiteral("access-9f8e"));
        QCOMPARE(again.get("userlogged").toObject().value("password").toString(), QStringLiteral("hunter2"));

        // A member dropped from the record leaves the keychain too.
        QJsonObject less = me;
        less.remove("token");
        QVERIFY(again.set("me", less));
        QVERIFY(!keychain.read("me/token", &err));
        QCOMPARE(open().get("me").toObject(), less);
    }

    // A store file from an earlier format with clear-text secrets is rewritten on open without
    // them. Their values are still served, from the keychain.
    void earlierRecordsAreMigrated()
    {
        const QJsonObject old{{"me", QJsonObject{{"id_remote", "111222333"}, {"password_remote", "999000"}}},
                              {"token", "old-token"},
                              {"skipsplash", true}};
        writeFile(paths().storeFile, QJsonDocument(old).toJson());
        SettingsService& s = open();
        const QByteArray file = readAll(s.storeFile());
        QVERIFY(!file.contains("999000"));
        QVERIFY(!file.contains("old-token"));
        QCOMPARE(s.get("me").toObject().value("password_remote").toString(), QStringLiteral("999000"));
        QCOMPARE(s.get("token").toString(), QStringLiteral("old-token"));
        QCOMPARE(s.get("skipsplash").toBool(), true);
    }

    // A "me" record stored as a JSON text string is parsed into an object; its secret then leaves
    // the file like any other.
    void meAsJsonTextIsAccepted()
    {
        const QJsonObject stored{{"me", QStringLiteral("{\"id_remote\":\"42\",\"password_remote\":\"777777\"}")}};
        writeFile(paths().storeFile, QJsonDocument(stored).toJson());
        SettingsService& s = open();
        QVERIFY(!readAll(s.storeFile()).contains("777777"));
        QCOMPARE(s.get("me").toObject().value("password_remote").toString(), QStringLiteral("777777"));
        QCOMPARE(s.get("me").toObject().value("id_remote").toString(), QStringLiteral("42"));
    }

    // When the keychain fails, set still succeeds but withholds the secret from the file. An ERROR
    // line is logged without the value, and a MessageBus message with 3 as its second argument is
    // posted. The value stays readable for the rest of this run.
    void keychainUnavailableNeverWritesInClear()
    {
        QSignalSpy messages(&MessageBus::instance(), &MessageBus::message);
        SettingsService& s = open(std::make_unique<BrokenSecretStore>());
        QVERIFY(s.set("me", QJsonObject{{"id_remote", "5"}, {"password_remote", "314159"}}));
        const QByteArray file = readAll(s.storeFile());
        QVERIFY(!file.contains("314159"));
        QVERIFY(file.contains("id_remote"));
        QVERIFY(logText().contains("ERROR"));
        QVERIFY(!logText().contains("314159"));
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.last().at(1).toInt(), 3);
        // This run still works with it.
        QCOMPARE(s.get("me").toObject().value("password_remote").toString(), QStringLiteral("314159"));

        // A clear-text secret of an earlier version stays where it is rather than being lost.
        writeFile(paths().storeFile, R"({"me":{"id_remote":"5","password_remote":"271828"}})");
        SettingsService& again = open(std::make_unique<BrokenSecretStore>());
        QCOMPARE(again.get("me").toObject().value("password_remote").toString(), QStringLiteral("271828"));
    }

    // Unparsable JSON is renamed to settings.json.corrupt-<suffix> with its bytes unchanged and
    // logged as an error. The store then starts empty and accepts new writes that survive a
    // reopen.
    void corruptStoreIsKeptAside()
    {
        writeFile(paths().storeFile, "{\"me\": {\"id_remote\": ");
        SettingsService& s = open();
        QVERIFY(s.isOpen());
        QVERIFY(!s.exists("me"));
        const QStringList aside = QDir(dir_.filePath("config")).entryList({"settings.json.corrupt-*"});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(dir_.filePath("config/" + aside.first())), QByteArray("{\"me\": {\"id_remote\": "));
        QVERIFY(logText().contains("  ERROR settings store"));
        QVERIFY(s.set("skipsplash", true));
        QCOMPARE(open().get("skipsplash").toBool(), true);
    }

    // logout clears "token" only when a userlogged record exists; erase removes every listed key.
    void logoutAndErase()
    {
        SettingsService& s = open();
        QVERIFY(s.set("token", "t1"));
        s.logout(); // no account logged in: the token stays
        QCOMPARE(s.get("token").toString(), QStringLiteral("t1"));

        QVERIFY(s.set("userlogged", QJsonObject{{"usernameLogin", "bo"}, {"password", "pw"}}));
        s.logout();
        QVERIFY(!s.exists("userlogged"));
        QVERIFY(!s.exists("token"));

        QVERIFY(s.set("me", QJsonObject{{"id_remote", "1"}, {"password_remote", "2"}}));
        QVERIFY(s.set("skipsplash", true));
        s.erase();
        SettingsService& again = open();
        for (const char* key : {"me", "token", "userlogged", "listConnections", "skipsplash", "permissionDialog"})
            QVERIFY2(!again.exists(key), key);
    }

    // Each open starts a fresh latest.log whose first event is "Logger avviato", so "first run"
    // from the earlier open is gone and debug lines are not written. A two-line message becomes
    // two prefixed lines. Events are separated by a blank line, which gives 3 events here: start,
    // two/lines and careful. Level tags are padded to seven characters.
    void logFile()
    {
        open();
        log().info("first run");
        open();
        log().info("two\nlines");
        log().debug("send: {\"msg\":\"login\"}");
        log().warning("careful");
        const QString text = logText();
        QVERIFY(text.startsWith("   INFO Logger avviato\n"));
        QVERIFY(!text.contains("first run"));
        QVERIFY(!text.contains("send: "));
        QVERIFY(text.contains("   INFO two\n   INFO lines\n"));
        QVERIFY(text.contains("WARNING careful\n"));
        // Every event ends with an empty line; every other line carries a level.
        const QStringList events = text.split("\n\n", Qt::SkipEmptyParts);
        QCOMPARE(events.size(), 3);
        static const QRegularExpression prefixed("^( {3}INFO|WARNING|  ERROR) ");
        for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
            QVERIFY2(prefixed.match(line).hasMatch(), qPrintable(line));
        QVERIFY(text.contains(QRegularExpression("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
    }

    // Runs 40 rounds. Each starts the writer, waits for its first output, sleeps 1 to 39 ms
    // (bounded excludes 40) and sends SIGKILL. Any store file left behind must parse as a JSON
    // object.
    void killDuringWritesNeverBreaksTheStore()
    {
        const QString writer = QCoreApplication::applicationDirPath() + "/settings_writer";
        QVERIFY(QFile::exists(writer));
        for (int round = 0; round < 40; ++round) {
            QProcess p;
            p.start(writer, {paths().storeFile, paths().appSupportDir});
            QVERIFY(p.waitForReadyRead(10000));
            QTest::qSleep(int(QRandomGenerator::global()->bounded(1, 40)));
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished();
            if (!QFile::exists(paths().storeFile))
                continue; // killed before its first write finished: nothing was ever stored
            QJsonParseError err{};
            const QJsonDocument doc = QJsonDocument::fromJson(readAll(paths().storeFile), &err);
            QVERIFY2(err.error == QJsonParseError::NoError, qPrintable(QString("round %1: %2").arg(round).arg(err.errorString())));
            QVERIFY(doc.isObject());
            // Each write of listConnections uses a single id for every entry, so mixed ids would
            // mean parts of two writes in one file.
            const QJsonArray list = doc.object().value("listConnections").toArray();
            if (!list.isEmpty()) {
                const QString id = list.first().toObject().value("id").toString();
                for (const QJsonValue& v : list)
                    QCOMPARE(v.toObject().value("id").toString(), id); // one whole write, never a mix
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
