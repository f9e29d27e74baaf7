// The first screen, the introduction pages and the compiled-in artwork.

#include "MainWindow.h"
#include "Router.h"
#include "Theme.h"
#include "UiTestSupport.h"
#include "components/RoundedButton.h"
#include "screens/connect/ConnectScreen.h"
#include "screens/splash/PageDots.h"
#include "screens/splash/PageView.h"
#include "screens/splash/SplashScreen.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImageReader>
#include <QJsonValue>
#include <QLabel>
#include <QSignalSpy>

using namespace corvane;

// Every test function gets a new main window from init, made after the stored settings are erased,
// so it opens on /splash unless the test stores the skipsplash choice itself; store_ is opened
// once, before any window exists.
class TestUiSplash : public QObject {
    Q_OBJECT

    test::IsolatedStore store_;
    // Owned here: made in init and deleted in cleanup, so no page, tick state or stored choice
    // carries over from one test function to the next.
    MainWindow* window_ = nullptr;

    // qobject_cast yields nullptr once the router shows another page, for example after continue
    // has replaced /splash with /connect.
    SplashScreen* splash() const { return qobject_cast<SplashScreen*>(window_->router()->currentPage()); }

    // Drags the page view by dx pixels in about stepMs * 10 ms, as a finger
    // or mouse swipe does.
    static void swipe(QWidget* view, int dx, int stepMs = 5)
    {
        // The press is at half the width and a third of the height; the ten moves go to start +
        // dx*step/10, so dx = -200 gives -20, -40, ... -200, and the release lands at start + dx.
        const QPoint start(view->width() / 2, view->height() / 3);
        QTest::mousePress(view, Qt::LeftButton, {}, start);
        for (int step = 1; step <= 10; ++step) {
            // A raw move event is built so that its buttons state holds LeftButton and the view
            // sees a drag with the button still down.
            QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx * step / 10, 0)),
                             view->mapToGlobal(QPointF(start + QPoint(dx * step / 10, 0))), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &move);
            // The pause sets the drag speed: dotsFollowThePage uses 40 ms steps for a slow drag
            // and 2 ms steps for a fling over the same distance.
            QTest::qWait(stepMs);
        }
        QTest::mouseRelease(view, Qt::LeftButton, {}, start + QPoint(dx, 0));
    }

private slots:
    void initTestCase() { store_.open(); }

    void init()
    {
        // Erased before create because the stored choice picks the first route.
        SettingsService::instance().erase();
        window_ = MainWindow::create(false);
        window_->setPreventClose(false);
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }

    void cleanup()
    {
        delete window_;
        window_ = nullptr;
    }

    void firstRouteFollowsStoredChoice_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("route");
        // Only a JSON boolean true skips the introduction; the text "true" and the number 1 fall
        // back to /splash, like an absent key or false.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "/splash";
        QTest::newRow("true") << QJsonValue(true) << "/connect";
        QTest::newRow("false") << QJsonValue(false) << "/splash";
        QTest::newRow("text true") << QJsonValue(QStringLiteral("true")) << "/splash";
        QTest::newRow("number 1") << QJsonValue(1) << "/splash";
    }

    void firstRouteFollowsStoredChoice()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, route);
        // Erased again because init already ran; the value is set only when the row has one, so
        // the "absent" row tests a missing key.
        SettingsService::instance().erase();
        if (!stored.isUndefined())
            SettingsService::instance().set(QStringLiteral("skipsplash"), stored);
        QCOMPARE(MainWindow::firstRoute(), route);
        // A second window beside window_; unique_ptr deletes it when the function returns, also
        // when a failed QCOMPARE returns early.
        std::unique_ptr<MainWindow> w(MainWindow::create(false));
        w->setPreventClose(false);
        QCOMPARE(w->router()->current(), route);
    }

    void continueStoresChoiceAndShowsConnect_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::addColumn<int>("page");
        // Rows cover both tick states from the first, a middle and the last of the four pages, so
        // continue works from any page.
        QTest::newRow("ticked, first page") << true << 0;
        QTest::newRow("not ticked, first page") << false << 0;
        QTest::newRow("ticked, third page") << true << 2;
        QTest::newRow("not ticked, last page") << false << 3;
    }

    void continueStoresChoiceAndShowsConnect()
    {
        QFETCH(bool, tick);
        QFETCH(int, page);
        QCOMPARE(window_->router()->current(), QStringLiteral("/splash"));
        SplashScreen* s = splash();
        QVERIFY(s);
        s->pageView()->setCurrentIndex(page, false);
        if (tick)
            QTest::mouseClick(s->skipBox(), Qt::LeftButton, {}, QPoint(8, s->skipBox()->height() / 2));
        QCOMPARE(s->skipBox()->isChecked(), tick);
        QTest::mouseClick(s->continueButton(), Qt::LeftButton);

        // The choice is stored as a JSON bool either way, so an unticked box writes false rather
        // than leaving the key absent.
        const QJsonValue stored = SettingsService::instance().get(QStringLiteral("skipsplash"));
        QVERIFY(stored.isBool());
        QCOMPARE(stored.toBool(), tick);
        QCOMPARE(window_->router()->current(), QStringLiteral("/connect"));
        // Replaced, not pushed: the introduction is not in the history.
        QCOMPARE(window_->router()->history(), QStringList{QStringLiteral("/connect")});
        QVERIFY(window_->connectScreen());
        QTRY_VERIFY(window_->connectScreen()->isVisible());
        QCOMPARE(MainWindow::firstRoute(), tick ? QStringLiteral("/connect") : QStringLiteral("/splash"));
    }

    void dotsFollowThePage()
    {
        SplashScreen* s = splash();
        PageView* view = s->pageView();
        PageDots* dots = s->dots();
        QCOMPARE(dots->count(), 4);
        QCOMPARE(dots->dotWidth(0), 20.0);

        QElapsedTimer sinceChange;
        QObject scope;
        // The timer restarts on each currentChanged; the connection lasts only as long as scope,
        // which ends with this function.
        connect(view, &PageView::currentChanged, &scope, [&sinceChange] { sinceChange.start(); });
        // Each half-width drag to the left turns one page: index 0 to 1, then 1 to 2.
        swipe(view, -view->width() / 2); // to page 2
        swipe(view, -view->width() / 2); // to page 3
        QCOMPARE(view->currentIndex(), 2);
        QCOMPARE(dots->currentIndex(), 2);
        // Within the 500 ms change the dot is still growing.
        QTest::qWait(100);
        const double midWidth = dots->dotWidth(2);
        // The mid-change check runs only if under 450 ms have passed, so a slow machine that
        // already finished the 500 ms growth skips it instead of failing.
        if (sinceChange.elapsed() < 450)
            QVERIFY2(midWidth > 6.0 && midWidth < 20.0, qPrintable(QString::number(midWidth)));
        QTRY_COMPARE_WITH_TIMEOUT(dots->dotWidth(2), 20.0, 1000);
        QCOMPARE(dots->dotColor(2), theme::kOrange);
        for (int i : {0, 1, 3}) {
            QCOMPARE(dots->dotWidth(i), 6.0);
            QCOMPARE(dots->dotColor(i), theme::kDotGrey);
        }

        // A short slow drag springs back, a short quick one (a fling) turns
        // the page.
        swipe(view, view->width() / 10, 40);
        QCOMPARE(view->currentIndex(), 2);
        // The same distance in about 20 ms counts as a fling: a rightward drag goes back one page,
        // from index 2 to 1.
        swipe(view, view->width() / 10, 2);
        QCOMPARE(view->currentIndex(), 1);
        // From index 1 the three swipes reach 2, then 3, and the third finds no later page, so the
        // view stays on the last one.
        swipe(view, -view->width() / 2);
        swipe(view, -view->width() / 2);
        swipe(view, -view->width() / 2);
        QCOMPARE(view->currentIndex(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(dots->dotWidth(3), 20.0, 1000);
        swipe(view, view->width() / 2);
        QCOMPARE(dots->currentIndex(), 2);
    }

    void pagesShowTheirTextAndPicture()
    {
        SplashScreen* s = splash();
        const auto& pages = SplashScreen::pages();
        QCOMPARE(pages.size(), 4);
        for (int i = 0; i < pages.size(); ++i) {
            auto* content = qobject_cast<SplashContent*>(s->pageView()->page(i));
            QVERIFY(content);
            // Each label shows the translated text key and each picture must have loaded; the
            // image path is printed on failure.
            QCOMPARE(content->textLabel()->text(), tr_(pages[i].text));
            QVERIFY2(!content->picture()->isNull(), qPrintable(pages[i].image));
        }
        // The picture is 280 of the 812 design height.
        auto* first = qobject_cast<SplashContent*>(s->pageView()->page(0));
        // The picture scales with the window: a window 812 px high gives 280 px, one 600 px high
        // gives qRound(206.9) = 207.
        QCOMPARE(first->picture()->height(), qRound(280.0 / 812.0 * window_->height()));
    }

    void assetsAreCompiledIn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("minFrames");
        // Still images need one readable frame, the three GIFs below at least two, and the SVG
        // icons one.
        const char* images[] = {
            "Corvane-remote-logo.png", "Corvane-remote-logo-brand.png", "run-icon.png",
            "Corvane-remote-logo-systray.png", "Corvane-remote-logo-systray_observed.png",
            "Corvane-remote-logo-systray-connected.png", "Corvane-remote-logo-systray-light.png",
            "Corvane-remote-logo-systray_observed-light.png", "Corvane-remote-logo-systray-connected-light.png",
            "remote-work-from-home.jpg"};
        for (const char* name : images)
            QTest::newRow(name) << QStringLiteral(":/assets/images/%1").arg(QLatin1String(name)) << 1;
        for (const char* name : {"remote-support-software.gif", "remote-file-transfer-sharing.gif",
                                 "unattended-remote-access.gif"})
            QTest::newRow(name) << QStringLiteral(":/assets/images/%1").arg(QLatin1String(name)) << 2;
        for (const char* name : {"Menu.svg", "View-desktop-24-regular.svg", "account_circle.svg"})
            QTest::newRow(name) << QStringLiteral(":/assets/icons/%1").arg(QLatin1String(name)) << 1;
    }

    void assetsAreCompiledIn()
    {
        QFETCH(QString, path);
        QFETCH(int, minFrames);
        QImageReader reader(path);
        // On failure the message carries the resource path and the reader's own error text.
        QVERIFY2(reader.canRead(), qPrintable(path + QStringLiteral(": ") + reader.errorString()));
        QVERIFY(!reader.read().isNull());
        if (minFrames > 1)
            QVERIFY(QImageReader(path).imageCount() >= minFrames);
    }
};

QTEST_MAIN(TestUiSplash)
#include "tst_ui_splash.moc"
