#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

#include <sys/prctl.h>

// An Xvfb server of its own for a test, on the first free display number
// (reported by the server through -displayfd on its standard output).
class XvfbServer {
public:
    ~XvfbServer() { stop(); }

    // display: empty for the first free number, else ":N" to take that one.
    bool start(const QString& display = {}, const QString& screen = QStringLiteral("1280x800x24"))
    {
        QStringList args;
        if (!display.isEmpty())
            args << display;
        args << QStringLiteral("-displayfd") << QStringLiteral("1") << QStringLiteral("-screen") << QStringLiteral("0")
             << screen << QStringLiteral("-nolisten") << QStringLiteral("tcp") << QStringLiteral("-noreset");
        process_.setProgram(QStringLiteral("Xvfb"));
        process_.setArguments(args);
        process_.setStandardErrorFile(QProcess::nullDevice());
        // The server goes with the test, also when the test dies.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start();
        if (!process_.waitForStarted(5000))
            return false;
        QByteArray out;
        QDeadlineTimer deadline(15000);
        while (!out.contains('\n') && !deadline.hasExpired() && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
        }
        if (!out.contains('\n')) {
            stop();
            return false;
        }
        display_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return true;
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

    const QString& display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};
