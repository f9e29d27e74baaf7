// Writes the settings store in a loop until killed; used by the crash test.
#include "settings/SecretStore.h"
#include "settings/SettingsService.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>

using namespace corvane;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Needs two path arguments for SettingsService::Paths; with fewer, the process exits with
    // status 2 before touching the store.
    if (argc < 3)
        return 2;
    SettingsService::Paths paths{QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])};
    SettingsService& s = SettingsService::instance();
    s.init(paths, nullptr);
    // Flushing makes ready visible at once on a piped stdout, marking that init has finished
    // before any write starts.
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        QJsonArray list;
        // The list length cycles from 200 to 249 entries (i = 7 gives 207), so successive writes
        // differ in size.
        for (int j = 0; j < 200 + i % 50; ++j)
            list.append(QJsonObject{{"id", QString::number(i)}, {"n", j}});
        s.set(QStringLiteral("listConnections"), list);
        // The bool flips each pass; the loop has no exit and runs until the process is killed.
        s.set(QStringLiteral("skipsplash"), i % 2 == 0);
    }
}
