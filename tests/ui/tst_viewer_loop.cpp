// The viewer in full: corvane-server, the program as host on one X display
// and the program as viewer, started with "--connect ID --password-stdin",
// on another. The viewer's window shows the host's screen, and a click in
// it clicks on the host.

#include "RtcTestSupport.h"

#include <QStandardPaths>
#include <QTest>

// X headers last: their macros clash with Qt.
#include "ViewerLoop.h"

using namespace corvane::viewerloop;

class TestViewerLoop : public QObject {
    Q_OBJECT
    std::unique_ptr<Loop> loop_;
    std::unique_ptr<XClient> viewerScreen_;
    Loop::Placement at_;

private slots:
    void initTestCase()
    {
        if (!corvane::rtctest::loopbackOnly())
            QSKIP("needs a network namespace with only the loopback (run as root)");
        for (const char* tool : {"Xvfb", "dbus-daemon", "gnome-keyring-daemon", "gdbus"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        loop_ = std::make_unique<Loop>();
        QVERIFY2(loop_->start(), qPrintable(loop_->error));
        viewerScreen_ = std::make_unique<XClient>(loop_->viewerX.name());
        QVERIFY(viewerScreen_->ok());
    }

    void cleanupTestCase()
    {
        viewerScreen_.reset();
        loop_.reset();
    }

    // The host's screen, letterboxed in the viewer's window, as the host has it.
    void viewerShowsTheHostScreen()
    {
        std::optional<Loop::Placement> at;
        const bool shown = waitUntil([&] { return bool(at = loop_->findPicture(*viewerScreen_)); }, 60000);
        QVERIFY2(shown, qPrintable(readText(loop_->viewerLog)));
        // The view comes to the front two seconds after the video; let the
        // window settle at its new size.
        QTest::qWait(3000);
        at = loop_->findPicture(*viewerScreen_);
        QVERIFY(at);
        at_ = *at;
        QVERIFY2(at_.scale > 0.3 && at_.scale <= 1.01, qPrintable(QString::number(at_.scale)));

        const QImage host = loop_->picture->x().grab();
        const QImage viewer = viewerScreen_->grab();
        QCOMPARE(host.size(), QSize(kHostW, kHostH));
        int same = 0, total = 0;
        QStringList misses;
        for (int y = 12; y < kHostH - 12; y += 23) {
            for (int x = 12; x < kHostW - 12; x += 29) {
                // Away from the edges between colours, where video coding blurs.
                bool edge = false;
                for (int dx : {-8, 8})
                    for (int dy : {-8, 8})
                        if ((host.pixel(x + dx, y + dy) & 0xffffff) != (host.pixel(x, y) & 0xffffff))
                            edge = true;
                if (edge)
                    continue;
                const QPoint v = at_.map(QPointF(x, y)).toPoint();
                ++total;
                if (colourNear(viewer.pixel(v) & 0xffffff, host.pixel(x, y) & 0xffffff))
                    ++same;
                else if (misses.size() < 5)
                    misses << QStringLiteral("(%1,%2) %3 vs %4").arg(x).arg(y).arg(host.pixel(x, y) & 0xffffff, 6, 16,
                                                                               QLatin1Char('0'))
                                                        .arg(viewer.pixel(v) & 0xffffff, 6, 16, QLatin1Char('0'));
            }
        }
        QVERIFY(total > 500);
        QVERIFY2(same >= total * 98 / 100, qPrintable(QStringLiteral("%1 of %2 alike; %3").arg(same).arg(total).arg(misses.join("; "))));
    }

    // A click in the viewer's window presses the button at the same place
    // of the host's screen.
    void clickReachesTheHost()
    {
        QVERIFY(at_.scale > 0);
        HostPicture& host = *loop_->picture;
        const QPointF target(kPanelX + kPanelW / 2.0, kPanelY + kPanelH / 2.0);
        const QPoint v = at_.map(target).toPoint();
        viewerScreen_->move(v.x(), v.y());
        QTest::qWait(200);
        viewerScreen_->button(true);
        viewerScreen_->button(false);
        QVERIFY2(waitUntil([&] { return !host.presses.empty(); }, 10000), qPrintable(readText(loop_->hostLog)));
        const QPoint p = host.presses.front();
        const double tolerance = 2 / at_.scale + 1;
        QVERIFY2(qAbs(p.x() - kPanelW / 2) <= tolerance && qAbs(p.y() - kPanelH / 2) <= tolerance,
                 qPrintable(QStringLiteral("pressed at %1,%2").arg(p.x()).arg(p.y())));
        // The panel's new colour comes back in the video.
        QVERIFY(waitUntil([&] { return colourNear(viewerScreen_->pixel(v.x(), v.y()), kPanelB); }, 5000));
        // One press only: the release went too, nothing was held.
        QTest::qWait(300);
        QCOMPARE(int(host.presses.size()), 1);
    }

    // Without the password on standard input, the password dialog asks for
    // it; what is typed there connects. (This second viewer takes the host
    // over from the first.)
    void passwordDialogConnects()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("needs xdotool");
        Xvfb display;
        QVERIFY(display.start(1280, 900));
        Keyring keyring;
        QProcess viewer;
        QString log;
        QVERIFY2(loop_->startViewer(loop_->root.path() + "/viewer2", display.name(), keyring, viewer, false, &log),
                 qPrintable(loop_->error));
        // The dialog opens once the viewer is logged in.
        QVERIFY(waitUntil([&] { return readText(log).contains("CONNECTED"); }, 30000));
        XClient screen(display.name());
        // The dialog dims the page behind it (its grey turns dark).
        QVERIFY(waitUntil([&] { return findColour(screen.grab(), 0x6e6e6e).width() > 300; }, 10000));
        QTest::qWait(500);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.name());
        QProcess xdotool;
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"), {"type", "--delay", "15", kHostPassword});
        QVERIFY(xdotool.waitForFinished(10000));
        xdotool.start(QStringLiteral("xdotool"), {"key", "Return"});
        QVERIFY(xdotool.waitForFinished(10000));
        std::optional<Loop::Placement> at;
        QVERIFY2(waitUntil([&] { return bool(at = loop_->findPicture(screen)); }, 60000), qPrintable(readText(log)));
        stopProcess(&viewer);
    }
};

int main(int argc, char** argv)
{
    corvane::rtctest::enterLoopbackNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    TestViewerLoop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_viewer_loop.moc"
