// Start-up benchmark: time from process start to the first painted window
// frame, and resident memory once the program is idle.
//
//   bench_startup [path/to/corvane] [runs]
//
// Runs on the display in $DISPLAY (use xvfb-run), with a throw-away HOME and
// a settings store that skips the introduction, as a returning user starts.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Reads the VmRSS line of /proc/<pid>/status and returns its number, which the kernel gives in kB.
// For "VmRSS:\t  51234 kB", mid(6) leaves "\t  51234 kB", trimming and splitting give "51234", and
// the result is 51234. It returns -1 if the file cannot be opened or has no such line.
long rssKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Without an argument, the program is looked up relative to this benchmark's own directory.
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/app/corvane");
    // A non-numeric or zero count reads as 0 from atoi and is raised to one run.
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 15;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup: needs a display (run under xvfb-run)\n");
        return 2;
    }

    // The directory is removed when main returns. HOME and the XDG paths point into it, so each
    // run sees only the settings store written below.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    // The loop below waits for a line starting with "first-frame" on the child's standard output.
    env.insert(QStringLiteral("CORVANE_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    QDir().mkpath(home.filePath(QStringLiteral("config/corvane")));
    QFile store(home.filePath(QStringLiteral("config/corvane/settings.json")));
    // The store is written once, before all runs. If it cannot be opened, the runs go on without
    // it.
    if (store.open(QIODevice::WriteOnly))
        store.write("{\"skipsplash\": true}");
    store.close();

    std::vector<double> startMs;
    std::vector<double> rssMiB;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer t;
        // The timer starts before QProcess::start, so process creation counts towards the start
        // time.
        t.start();
        p.start(program, {});
        bool seen = false;
        // waitForReadyRead gives false after 10 s without output or once the child exits, and the
        // loop then ends with seen still false. Only complete lines are read, so a partial line
        // waits for its newline.
        while (!seen && p.waitForReadyRead(10000)) {
            while (p.canReadLine()) {
                if (p.readLine().startsWith("first-frame"))
                    seen = true;
            }
        }
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (!seen) {
            std::fprintf(stderr, "run %d: no first frame: %s\n", i, p.readAllStandardError().constData());
            p.kill();
            p.waitForFinished();
            return 1;
        }
        startMs.push_back(ms);
        // The child is left running for 2 s before its resident memory is sampled.
        QThread::msleep(2000); // idle
        rssMiB.push_back(double(rssKiB(p.processId())) / 1024.0);
        // The child gets a polite terminate first and is killed only if it has not exited within 3
        // s, so the next run starts alone.
        p.terminate();
        if (!p.waitForFinished(3000)) {
            p.kill();
            p.waitForFinished();
        }
    }
    // A percentile of 1.0 picks the largest sample, so the third figure is the slowest run.
    std::printf("start to first frame over %d runs: median %.0f ms, p90 %.0f ms, max %.0f ms\n", runs,
                percentile(startMs, 0.5), percentile(startMs, 0.9), percentile(startMs, 1.0));
    std::printf("idle RSS after 2 s: median %.1f MiB, max %.1f MiB\n", percentile(rssMiB, 0.5),
                percentile(rssMiB, 1.0));
    return 0;
}
