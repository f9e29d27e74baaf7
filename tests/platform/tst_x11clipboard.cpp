#include "XProbe.h"
#include "XvfbServer.h"

#include "linux/X11Desktop.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>

using namespace corvane;

// The clipboard of a GUI application on an X server of its own.
class TestX11Clipboard : public QObject {
    Q_OBJECT
public:
    explicit TestX11Clipboard(QString display) : display_(std::move(display)) {}

private slots:
    void textReachesOtherClients()
    {
        X11Desktop desktop(display_);
        const QString text = QString::fromUtf8("Ciao, mondo ✓ | 4|x");
        QVERIFY(desktop.setClipboardText(text).ok());
        QCOMPARE(desktop.clipboardText().value(), text);

        XProbe probe(display_);
        QVERIFY(probe.isOpen());
        const auto seen = probe.clipboardText([] { QCoreApplication::processEvents(); });
        QCOMPARE(seen, std::optional<QString>(text));

        QVERIFY(desktop.setClipboardText(QString()).ok());
        QCOMPARE(desktop.clipboardText().value(), QString());
    }

private:
    QString display_;
};

int main(int argc, char** argv)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        std::puts("SKIP: Xvfb is not installed");
        return 0;
    }
    XvfbServer server;
    if (!server.start()) {
        std::puts("FAIL: cannot start Xvfb");
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestX11Clipboard test(server.display());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11clipboard.moc"
