// The main window frame and the connect page against the view model:
// offline and online states, navigation, account label, permission
// indicator, waiting overlay, remote view pages, language switch, transient
// message bars, prevent-close.

#include "ConnectBinding.h"
#include "ConnectViewModel.h"
#include "controllers/ConnectController.h"
#include "models/Peer.h"
#include "net/SimpleWebSocket.h"
#include "MainWindow.h"
#include "Router.h"
#include "Theme.h"
#include "UiTestSupport.h"
#include "components/FieldStyle.h"
#include "components/MessageBar.h"
#include "components/RoundedButton.h"
#include "components/RoundedInputField.h"
#include "components/RoundedPasswordField.h"
#include "components/StatusIndicator.h"
#include "components/ToggleSwitch.h"
#include "frame/AppBar.h"
#include "frame/BottomBar.h"
#include "frame/LogoutSheet.h"
#include "frame/SessionBar.h"
#include "frame/TopBar.h"
#include "screens/PlaceholderScreen.h"
#include "screens/connect/ConnectBody.h"
#include "screens/connect/ConnectScreen.h"
#include "screens/connect/IdCard.h"
#include "screens/connect/Loading.h"
#include "screens/splash/SplashScreen.h"
#include "util/Config.h"
#include "util/MessageBus.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>

using namespace corvane;

// Each private slot runs between init() and cleanup(), so every test starts from a freshly built
// window that is showing the connect page in English. store_ is opened once for the whole run, in
// initTestCase().
class TestUiFrame : public QObject {
    Q_OBJECT

    test::IsolatedStore store_;
    // Owned by the test. It is deleted in cleanup() and rebuilt in init() before each slot, so no
    // state carries over between tests.
    MainWindow* window_ = nullptr;
    // Taken from window_ in init(). After cleanup() it is not used again until init() reassigns it
    // from the new window.
    ConnectViewModel* vm_ = nullptr;

    // These accessors go through window_ on every call, so after init() swaps the window they
    // reach the new window's widgets and never keep stale pointers.
    ConnectScreen* screen() const { return window_->connectScreen(); }
    ConnectBody* body() const { return screen()->body(); }
    ControlForm* form() const { return body()->controlForm(); }
    TopBar* topBar() const { return body()->topBar(); }

    // Puts the view model into the online state the tests compare against. The default password
    // "482913" is what onlineState() expects on the card, and "guid-1" comes back as the fourth
    // argument of reconnectRequested in controlFormKeys(). connected is set last, after the
    // identity values.
    void goOnline(const QString& id = QStringLiteral("123456789"), const QString& password = QStringLiteral("482913"))
    {
        vm_->setPeerExists(true);
        vm_->setIdRemote(id);
        vm_->setPasswordRemote(password);
        vm_->setRemoteGuid(QStringLiteral("guid-1"));
        vm_->setConnected(true);
    }

    // Focuses the widget first, so the Return press behaves like a user typing into that field.
    static void pressReturn(QWidget* w)
    {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
    }

private slots:
    // Opens the isolated store once. The per-test settings written in init() then go into it.
    void initTestCase() { store_.open(); }

    // Sets English first, so tr_() lookups in the tests return English text. skipsplash makes the
    // window open straight onto "/connect", which the last check confirms. Prevent-close is
    // switched off so that cleanup() can delete the window. create(false) gives a shown window,
    // unlike the create(true) case in windowIsPrepared().
    void init()
    {
        Language::instance().setLanguage(QStringLiteral("en"));
        SettingsService::instance().set(QStringLiteral("skipsplash"), true);
        window_ = MainWindow::create(false);
        window_->setPreventClose(false);
        vm_ = window_->viewModel();
        // Waits for the window to be on screen, so focus, visibility and geometry checks see real
        // values.
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        QCOMPARE(window_->router()->current(), QStringLiteral("/connect"));
    }

    void cleanup()
    {
        delete window_;
        window_ = nullptr;
    }

    void windowIsPrepared()
    {
        QCOMPARE(window_->size(), QSize(800, 600));
        QCOMPARE(window_->minimumSize(), QSize(800, 600));
        QCOMPARE(window_->windowTitle(), QStringLiteral("Corvane Remote Desktop"));
        // create(true) builds the window without showing it. The unique_ptr deletes it at the end
        // of the slot, and prevent-close is turned off so that deletion is not held up.
        std::unique_ptr<MainWindow> hidden(MainWindow::create(true));
        hidden->setPreventClose(false);
        QVERIFY(!hidden->isVisible());
        QCOMPARE(hidden->minimumSize(), QSize(800, 600));
    }

    // With prevent-close on, close() returns false, emits closeRequested exactly once and leaves
    // the window visible. The flag is turned off again at the end so that cleanup() can delete the
    // window.
    void closeButtonOnlyAsks()
    {
        window_->setPreventClose(true);
        QSignalSpy asked(window_, &MainWindow::closeRequested);
        QVERIFY(!window_->close());
        QCOMPARE(asked.count(), 1);
        QVERIFY(window_->isVisible());
        window_->setPreventClose(false);
    }

    // With no peer, the ID card and the connect button are light grey and the button is disabled.
    // Typing an ID and a password, pressing Return and clicking the button therefore produce no
    // reconnectRequested at all.
    void offlineState()
    {
        IdCard* card = body()->idCard();
        QCOMPARE(card->color(), theme::kLightGrey);
        QCOMPARE(card->idLabel()->text(), tr_(QStringLiteral("notconnected")));
        QVERIFY(!card->idLabel()->text().isEmpty());
        QVERIFY(!form()->connectButton()->isEnabled());
        QCOMPARE(form()->connectButton()->color(), theme::kLightGrey);

        QSignalSpy reconnect(vm_, &ConnectViewModel::reconnectRequested);
        QTest::keyClicks(form()->remoteIdField()->lineEdit(), QStringLiteral("987654321"));
        QTest::keyClicks(form()->passwordField()->lineEdit(), QStringLiteral("secret"));
        pressReturn(form()->passwordField()->lineEdit());
        QTest::mouseClick(form()->connectButton(), Qt::LeftButton);
        QCOMPARE(reconnect.count(), 0);

        // Signalling state: grey until the local identity exists, then red.
        StatusIndicator* sig = screen()->bottomBar()->signalling();
        QCOMPARE(sig->dotColor(), theme::kGrey);
        QCOMPARE(sig->text(), tr_(QStringLiteral("connecting")));
        vm_->setPeerExists(true);
        QCOMPARE(sig->dotColor(), theme::kRed);
        QCOMPARE(sig->text(), tr_(QStringLiteral("notconnected")));
        // The start-at-login switch is shown but cannot be used yet.
        QVERIFY(body()->runAtLoadSwitch()->isVisible());
        QVERIFY(!body()->runAtLoadSwitch()->isEnabled());
        // Logged out: dark grey application bar.
        QCOMPARE(screen()->appBar()->color(), theme::kDarkGrey);
        QCOMPARE(screen()->appBar()->height(), 40);
    }

    // The displayed ID puts a space after each complete group of three digits. Nine digits give
    // three full groups, so the text ends in a space: "123 456 789 ". Eight digits give "123 456 "
    // plus "78", with no trailing space.
    void onlineState_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nine digits") << "123456789" << "123 456 789 ";
        QTest::newRow("eight digits") << "12345678" << "123 456 78";
    }

    // Online, the card turns orange and both labels can be selected by mouse. Once the password is
    // custom, the label shows seven asterisks for the six-digit password and can no longer be
    // selected. The signalling text is the translated footer, one space, then the configured
    // display address.
    void onlineState()
    {
        QFETCH(QString, id);
        QFETCH(QString, shown);
        goOnline(id);
        IdCard* card = body()->idCard();
        QCOMPARE(card->color(), theme::kOrange);
        QCOMPARE(card->idLabel()->text(), shown);
        QVERIFY(card->idLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(card->passwordLabel()->text(), QStringLiteral("482913"));
        QVERIFY(card->passwordLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        vm_->setCustomPassword(true);
        QCOMPARE(card->passwordLabel()->text(), QStringLiteral("*******"));
        QVERIFY(!(card->passwordLabel()->textInteractionFlags() & Qt::TextSelectableByMouse));

        QVERIFY(form()->connectButton()->isEnabled());
        QCOMPARE(form()->connectButton()->color(), theme::kOrange);
        StatusIndicator* sig = screen()->bottomBar()->signalling();
        QCOMPARE(sig->dotColor(), theme::kGreen);
        QCOMPARE(sig->text(), tr_(QStringLiteral("connectedfooter")) + QLatin1Char(' ')
                                  + Config::instance().signallingDisplayAddress());
    }

    // Covers the key handling of the control form. The emitted ID has its white space removed, the
    // password is passed exactly as typed, and the raw field texts are kept when the user leaves
    // the screen and comes back.
    void controlFormKeys()
    {
        goOnline();
        QSignalSpy reconnect(vm_, &ConnectViewModel::reconnectRequested);
        QLineEdit* id = form()->remoteIdField()->lineEdit();
        QLineEdit* pwd = form()->passwordField()->lineEdit();
        // QTRY_VERIFY is used because focus reaches the ID field after the page opens, not at
        // once.
        QTRY_VERIFY(id->hasFocus()); // focused when the page opens

        QTest::keyClicks(id, QStringLiteral(" 987 654\t321"));
        // Return in the ID field moves on to the password field.
        QTest::keyClick(id, Qt::Key_Return);
        QVERIFY(pwd->hasFocus());
        QCOMPARE(reconnect.count(), 0);
        QTest::keyClicks(pwd, QStringLiteral("p a s"));
        QTest::keyClick(pwd, Qt::Key_Return);
        QCOMPARE(reconnect.count(), 1);
        // takeFirst() removes the recorded emission, so the spy is empty again after these
        // argument checks.
        const QList<QVariant> args = reconnect.takeFirst();
        QCOMPARE(args.at(0).toInt(), 5);
        QCOMPARE(args.at(1).toString(), QStringLiteral("987654321")); // white space removed
        QCOMPARE(args.at(2).toString(), QStringLiteral("p a s"));     // as typed
        QCOMPARE(args.at(3).toString(), QStringLiteral("guid-1"));
        QCOMPARE(args.at(4).toString(), QStringLiteral("0"));

        // The text cursor is orange.
        {
            // The cursor only shows while it blinks on, so the test waits for cursorShown() before
            // grabbing the field. Then it scans every pixel of the grab, and a single pixel that
            // exactly matches theme::kOrange is enough to pass.
            auto* field = qobject_cast<FieldLineEdit*>(id);
            QVERIFY(field);
            id->setFocus();
            QTRY_VERIFY(field->cursorShown());
            const QImage img = id->grab().toImage();
            bool orange = false;
            for (int y = 0; y < img.height() && !orange; ++y)
                for (int x = 0; x < img.width() && !orange; ++x)
                    orange = QColor(img.pixel(x, y)) == theme::kOrange;
            QVERIFY(orange);
        }

        // Tab goes from the ID field to the password field.
        id->setFocus();
        QTest::keyClick(id, Qt::Key_Tab);
        QVERIFY(pwd->hasFocus());

        // The password is obscured until the eye is pressed.
        QCOMPARE(pwd->echoMode(), QLineEdit::Password);
        QTest::mouseClick(form()->passwordField()->toggleButton(), Qt::LeftButton);
        QCOMPARE(pwd->echoMode(), QLineEdit::Normal);

        // The texts survive a trip to another screen.
        window_->router()->replace(QStringLiteral("/lastConnections"));
        window_->router()->replace(QStringLiteral("/connect"));
        QCOMPARE(form()->remoteIdField()->text(), QStringLiteral(" 987 654321"));
        QCOMPARE(form()->passwordField()->text(), QStringLiteral("p a s"));
    }

    // Each top-bar button except Connect replaces the current route, so the history always stays
    // at one entry. A placeholder page opens with its own top bar, which highlights the pressed
    // button. Clicking the button that is already highlighted emits no routeChanged.
    void navigationButtons()
    {
        Router* router = window_->router();
        QVERIFY(topBar()->isHighlighted(TopBar::Connect));
        QVERIFY(!topBar()->button(TopBar::Invitations)->isEnabled());
        QCOMPARE(topBar()->button(TopBar::Recent)->toolTip(), tr_(QStringLiteral("lastsessionheader")));

        // Connect while on "/connect" does nothing.
        QSignalSpy changes(router, &Router::routeChanged);
        QTest::mouseClick(topBar()->button(TopBar::Connect), Qt::LeftButton);
        QCOMPARE(changes.count(), 0);

        // Pairs each top-bar button with the route it must open. The loop below clicks each one
        // and then comes back through Connect.
        const struct {
            TopBar::Button button;
            const char* route;
        } cases[] = {{TopBar::Recent, "/lastConnections"},
                     {TopBar::AddressBook, "/connectionList"},
                     {TopBar::Settings, "/profile"}};
        for (const auto& c : cases) {
            QTest::mouseClick(topBar()->button(c.button), Qt::LeftButton);
            QCOMPARE(router->current(), QLatin1String(c.route));
            QCOMPARE(router->history().size(), 1); // replaced
            auto* page = qobject_cast<PlaceholderScreen*>(router->currentPage());
            QVERIFY(page);
            QVERIFY(page->topBar()->isHighlighted(c.button));
            QVERIFY(!page->topBar()->isHighlighted(TopBar::Connect));
            // The same button again does nothing.
            changes.clear();
            QTest::mouseClick(page->topBar()->button(c.button), Qt::LeftButton);
            QCOMPARE(changes.count(), 0);
            QTest::mouseClick(page->topBar()->button(TopBar::Connect), Qt::LeftButton);
            QCOMPARE(router->current(), QStringLiteral("/connect"));
        }
        QVERIFY(topBar()->isHighlighted(TopBar::Connect));
    }

    // While this machine is being controlled as host, the navigation, the permission indicator and
    // the control form are hidden. The signalling indicator, the account label and the
    // open-connection row stay visible. The close tooltip groups the eight-digit peer ID as "111
    // 222 33". Setting host back to false brings the navigation back and hides the row.
    void beingControlledHidesNavigation()
    {
        goOnline();
        vm_->setControlPeerId(QStringLiteral("11122233"));
        vm_->setControlComputerName(QStringLiteral("office-pc"));
        vm_->setIsHost(true);
        QVERIFY(!topBar()->navigation()->isVisible());
        QVERIFY(!screen()->bottomBar()->permissions()->isVisible());
        QVERIFY(screen()->bottomBar()->signalling()->isVisible());
        QVERIFY(topBar()->accountLabel()->isVisible());
        QVERIFY(!form()->isVisible());
        OpenConnectionRow* row = body()->openConnectionRow();
        QVERIFY(row->isVisible());
        QCOMPARE(row->closeButton()->toolTip(), QStringLiteral("Close connection to 111 222 33"));
        QSignalSpy close(vm_, &ConnectViewModel::closeControlRequested);
        QTest::mouseClick(row->closeButton(), Qt::LeftButton);
        QCOMPARE(close.count(), 1);
        vm_->setIsHost(false);
        QVERIFY(topBar()->navigation()->isVisible());
        QVERIFY(!row->isVisible());
    }

    // The label reads "First Last (username)" when both names are given. When the two names are
    // the same, the name is shown once and the username follows without parentheses, as in "Acme
    // mrossi". Logged out, it shows the not-logged text with the login hint in parentheses.
    void accountLabel_data()
    {
        QTest::addColumn<bool>("logged");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("expected");
        QTest::newRow("logged out") << false << "" << ""
                                    << tr_(QStringLiteral("notlogged")) + " (" + tr_(QStringLiteral("loginbutton")) + ")";
        QTest::newRow("full name") << true << "Mario" << "Rossi" << "Mario Rossi (mrossi)";
        QTest::newRow("same names") << true << "Acme" << "Acme" << "Acme mrossi";
    }

    // The label is underlined only while logged out. The application bar is orange when logged in
    // and dark grey otherwise.
    void accountLabel()
    {
        QFETCH(bool, logged);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, expected);
        vm_->setFirstName(first);
        vm_->setLastName(last);
        vm_->setUsernameLogin(QStringLiteral("mrossi"));
        vm_->setAuthenticated(logged);
        QLabel* label = topBar()->accountLabel();
        QCOMPARE(label->text(), expected);
        QCOMPARE(label->font().underline(), !logged);
        QCOMPARE(screen()->appBar()->color(), logged ? theme::kOrange : theme::kDarkGrey);
    }

    // Clicking the account label while logged out pushes "/login" on top of "/connect". Clicking
    // the label again on the login page adds nothing, so the history stays at two entries. pop()
    // must succeed so that the logged-in part starts back on the connect page.
    void accountLabelClicks()
    {
        // Logged out: the login screen goes on top, once.
        Router* router = window_->router();
        QTest::mouseClick(topBar()->accountLabel(), Qt::LeftButton);
        QCOMPARE(router->current(), QStringLiteral("/login"));
        QCOMPARE(router->history(), (QStringList{"/connect", "/login"}));
        auto* login = qobject_cast<PlaceholderScreen*>(router->currentPage());
        QVERIFY(login);
        QTest::mouseClick(login->topBar()->accountLabel(), Qt::LeftButton);
        QCOMPARE(router->history().size(), 2);
        QVERIFY(router->pop());

        // Logged in: the logout sheet.
        vm_->setAuthenticated(true);
        QSignalSpy logout(vm_, &ConnectViewModel::logoutRequested);
        QTest::mouseClick(topBar()->accountLabel(), Qt::LeftButton);
        auto* sheet = window_->findChild<LogoutSheet*>();
        QVERIFY(sheet);
        QSignalSpy finished(sheet, &LogoutSheet::finished);
        QTRY_VERIFY(sheet->logoutButton()->isVisible());
        // Waits 300 ms for the sheet to finish rising, so the click lands on the logout button in
        // its final place.
        QTest::qWait(300); // risen
        QTest::mouseClick(sheet->logoutButton(), Qt::LeftButton);
        QCOMPARE(logout.count(), 1);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toString(), QStringLiteral("0"));

        // Dismissed by a press outside: no result, no logout.
        LogoutSheet* again = showBottom(window_, vm_);
        QSignalSpy dismissed(again, &LogoutSheet::finished);
        QTest::qWait(300);
        QTest::mouseClick(again, Qt::LeftButton, {}, QPoint(20, 20));
        QTRY_COMPARE(dismissed.count(), 1);
        QCOMPARE(dismissed.first().first().toString(), QString());
        QCOMPARE(logout.count(), 1);
    }

    // The indicator stays red and works as a link until all four permissions are granted. Screen
    // recording, accessibility and files-and-folders are booleans, but Finder control is a string
    // that must become "1". Once it turns green it is no longer a link, so a click emits nothing
    // more.
    void permissionIndicator()
    {
        StatusIndicator* perm = screen()->bottomBar()->permissions();
        QCOMPARE(perm->dotColor(), theme::kRed);
        QVERIFY(perm->isLink());
        QSignalSpy dialog(vm_, &ConnectViewModel::permissionsDialogRequested);
        QTest::mouseClick(perm->label(), Qt::LeftButton);
        QCOMPARE(dialog.count(), 1);

        vm_->setScreenRecording(true);
        vm_->setAccessibility(true);
        vm_->setFilesAndFolders(true);
        QCOMPARE(perm->dotColor(), theme::kRed); // Finder control still "0"
        vm_->setFinderControl(QStringLiteral("1"));
        QCOMPARE(perm->dotColor(), theme::kGreen);
        QCOMPARE(perm->text(), tr_(QStringLiteral("systemaccessgranted")));
        QTest::mouseClick(perm->label(), Qt::LeftButton);
        QCOMPARE(dialog.count(), 1); // no longer a link
    }

    // Connecting shows the loading overlay over the whole body rect. Its cancel button emits
    // cancelConnectingRequested once. The overlay is hidden again only after the test clears
    // connecting itself.
    void waitingOverlay()
    {
        goOnline();
        Loading* loading = body()->loading();
        QVERIFY(!loading->isVisible());
        vm_->setConnecting(true);
        QVERIFY(loading->isVisible());
        QCOMPARE(loading->geometry(), body()->rect());
        QSignalSpy cancel(vm_, &ConnectViewModel::cancelConnectingRequested);
        QTest::mouseClick(loading->cancelButton(), Qt::LeftButton);
        QCOMPARE(cancel.count(), 1);
        vm_->setConnecting(false);
        QVERIFY(!loading->isVisible());
    }

    // Page 0 of the stack is the connect page, so view i sits on page i + 1. Clicking button 1
    // therefore selects page 2. The floating button shows the number of views, and a view added
    // with an empty name gets the "..." label.
    void remoteViewPages()
    {
        // No views: neither session bar nor floating button.
        QVERIFY(!screen()->sessionBar()->isVisible());
        QVERIFY(!screen()->barsButton()->isVisible());

        QWidget* views[3];
        const QString ids[] = {"111111111", "222222222", "333333333"};
        for (int i = 0; i < 3; ++i) {
            // The views are created without a parent. The test deletes views[2] to simulate a view
            // closing, and deletes the other two itself after removing them from the view model.
            views[i] = new QWidget;
            // Views 0 and 2 get the name "pc<i> (<id>)", for example "pc0 (111111111)". View 1
            // gets an empty name, which is why its button reads "...".
            vm_->addRemoteView(views[i], ids[i], i == 1 ? QString() : QStringLiteral("pc%1 (%2)").arg(i).arg(ids[i]));
        }
        QVERIFY(screen()->sessionBar()->isVisible());
        QVERIFY(screen()->barsButton()->isVisible());
        QCOMPARE(screen()->barsButton()->text(), QStringLiteral("3"));
        const auto buttons = screen()->sessionBar()->sessions()->buttons();
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons[1]->text(), QStringLiteral("..."));

        QTest::mouseClick(buttons[1], Qt::LeftButton);
        QCOMPARE(vm_->currentPage(), 2);
        QCOMPARE(vm_->currentRemoteId(), ids[1]);
        QCOMPARE(screen()->pages()->currentWidget(), views[1]);
        QVERIFY(buttons[1]->isChecked());

        // Hiding the bars on a remote view page leaves the application bar out.
        QTest::mouseClick(screen()->barsButton(), Qt::LeftButton);
        QVERIFY(vm_->barsHidden());
        QVERIFY(!screen()->appBar()->isVisible());
        // The session bar height animates, so QTRY waits for it to reach 0 here and to reach 50
        // once the bars are shown again.
        QTRY_COMPARE(screen()->sessionBar()->height(), 0);
        // On the connect page it stays, with no height.
        vm_->setCurrentPage(0);
        QVERIFY(screen()->appBar()->isVisible());
        QCOMPARE(screen()->appBar()->height(), 0);
        QCOMPARE(vm_->currentRemoteId(), ids[1]); // page 0 changes neither
        vm_->setBarsHidden(false);
        QTRY_COMPARE(screen()->sessionBar()->height(), 50);

        // A closed view leaves the pages and the buttons.
        vm_->setCurrentPage(3);
        delete views[2];
        QCOMPARE(vm_->remoteViews().size(), 2);
        QCOMPARE(screen()->pages()->count(), 3);
        QTRY_COMPARE(vm_->currentPage(), 0);
        QCOMPARE(screen()->sessionBar()->sessions()->buttons().size(), 2);
        vm_->removeRemoteView(views[0]);
        vm_->removeRemoteView(views[1]);
        QVERIFY(!screen()->sessionBar()->isVisible());
        QVERIFY(!screen()->barsButton()->isVisible());
        delete views[0];
        delete views[1];
    }

    // Every listed text must follow the current language, including the splash screen and the
    // logout sheet, which are built outside the connect page. expected() calls tr_() each time it
    // runs, so it returns the strings of whichever language is active. The ID card keeps showing
    // the formatted ID after the switch because the peer is online.
    void languageSwitchRedraws()
    {
        goOnline();
        window_->router()->push(QStringLiteral("/login"));
        window_->router()->pop();
        SplashScreen* splash = new SplashScreen(window_->context());
        // The unique_ptr owns the splash screen and deletes it when the slot ends.
        std::unique_ptr<SplashScreen> owner(splash);
        LogoutSheet* sheet = showBottom(window_, vm_);

        const auto texts = [&] {
            return QStringList{topBar()->accountLabel()->text(),
                               form()->connectButton()->text(),
                               form()->remoteIdField()->lineEdit()->placeholderText(),
                               screen()->bottomBar()->permissions()->text(),
                               topBar()->button(TopBar::Settings)->toolTip(),
                               body()->loading()->cancelButton()->text(),
                               splash->skipBox()->text(),
                               splash->continueButton()->text(),
                               sheet->logoutButton()->text()};
        };
        const auto expected = [] {
            return QStringList{tr_("notlogged") + " (" + tr_("loginbutton") + ")",
                               tr_("connect"),
                               tr_("remoteIDText"),
                               tr_("systemaccessnotgranted"),
                               tr_("settingslabel"),
                               tr_("annullaconnessionelabel"),
                               tr_("skipinfo"),
                               tr_("continuebutton"),
                               tr_("logout")};
        };
        const QStringList english = texts();
        QCOMPARE(english, expected());
        Language::instance().setLanguage(QStringLiteral("it"));
        const QStringList italian = texts();
        QCOMPARE(italian, expected());
        QVERIFY(italian != english);
        QCOMPARE(body()->idCard()->idLabel()->text(), displayIdOrText());
        Language::instance().setLanguage(QStringLiteral("en"));
        QCOMPARE(texts(), english);
    }

    // Message bars span the window width and slide in from above, so y is negative at first. A
    // second bar appears without waiting for the first and sits below it, allowing a 10-pixel
    // tolerance for its position. Both bars are gone within 4 s.
    void messageBars()
    {
        MessageBarHost* host = window_->messageBars();
        showMessage(QStringLiteral("Saved"), 1, 1);
        QCOMPARE(host->bars().size(), 1);
        MessageBar* first = host->bars().first();
        QCOMPARE(first->text(), QStringLiteral("Saved"));
        QCOMPARE(first->width(), window_->width());
        QVERIFY(first->y() < 0); // still sliding in
        // A second call does not wait for the first.
        showMessage(QStringLiteral("Failed"), 3, 1);
        QCOMPARE(host->bars().size(), 2);
        MessageBar* second = host->bars().at(1);
        QTRY_COMPARE_WITH_TIMEOUT(first->y(), 0, 1500);
        QTRY_VERIFY(second->y() >= first->height() - 10);
        // In for 1 s, stays 1 s, then leaves.
        QTRY_VERIFY_WITH_TIMEOUT(host->bars().isEmpty(), 4000);

        // Dragged up, a bar goes at once; a small drag puts it back.
        MessageBar* bar = host->show(QStringLiteral("Drag me"), 2, 30);
        QTRY_COMPARE_WITH_TIMEOUT(bar->y(), 0, 1500);
        const QPoint mid(bar->width() / 2, bar->height() / 2);
        QTest::mousePress(bar, Qt::LeftButton, {}, mid);
        QTest::mouseMove(bar, mid + QPoint(0, -4));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, mid + QPoint(0, -4));
        QTRY_COMPARE(bar->y(), 0);
        QVERIFY(!bar->isLeaving());
        // The QPointer turns null when the bar is deleted after it leaves. That is how the test
        // detects its removal.
        QPointer<MessageBar> watch(bar);
        QTest::mousePress(bar, Qt::LeftButton, {}, mid);
        {
            QMouseEvent move(QEvent::MouseMove, QPointF(mid), bar->mapToGlobal(QPointF(mid - QPoint(0, 40))),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(bar, &move);
        }
        QTest::mouseRelease(bar, Qt::LeftButton, {}, mid);
        QVERIFY(bar->isLeaving());
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 1500);
        QVERIFY(host->bars().isEmpty());
    }

    // ConnectBinding keeps the controller and the view model in step in both directions: bar
    // state, connecting, bottom-bar height, open views, the current page, and the peer's
    // properties. The signalling URL points at a closed loopback port, so joinConnection() creates
    // a peer without ever reaching a server, and the indicator turns red rather than green.
    void bindingFollowsController()
    {
        // The signalling address points at a closed loopback port.
        qputenv("CORVANE_SIGNALLING_URL", "wss://127.0.0.1:9/socket/websocket");
        // reload() makes Config read the environment variable set just above. The same call at the
        // end restores the default for later tests.
        Config::instance().reload();
        ConnectController controller;
        ConnectBinding binding(vm_, &controller);
        QVERIFY(!vm_->peerExists());
        QCOMPARE(screen()->bottomBar()->signalling()->dotColor(), theme::kGrey);

        // Both ways: the controller's values reach the window and back.
        controller.setBarsHidden(true);
        QVERIFY(vm_->barsHidden());
        controller.setConnecting(true);
        QVERIFY(body()->loading()->isVisible());
        QTest::mouseClick(body()->loading()->cancelButton(), Qt::LeftButton);
        QVERIFY(!controller.connecting());
        QVERIFY(!body()->loading()->isVisible());
        vm_->setBarsHidden(false);
        QVERIFY(!controller.barsHidden());
        controller.setBottomBarHeight(0);
        QCOMPARE(screen()->bottomBar()->height(), 0);
        controller.setBottomBarHeight(35);
        QCOMPARE(screen()->bottomBar()->height(), 35);

        // The controller's list of open views gives the session buttons.
        controller.setOpenViews({QStringLiteral("111000111"), QStringLiteral("222000222")});
        QCOMPARE(vm_->remoteViews().size(), 2);
        QVERIFY(screen()->sessionBar()->isVisible());
        const auto buttons = screen()->sessionBar()->sessions()->buttons();
        QCOMPARE(buttons.size(), 2);
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        QCOMPARE(controller.currentPage(), 2);
        QCOMPARE(controller.currentRemoteId(), QStringLiteral("222000222"));
        controller.setCurrentPage(0);
        controller.setOpenViews({QStringLiteral("222000222")});
        QCOMPARE(vm_->remoteViews().size(), 1);
        QCOMPARE(vm_->remoteViews().first().remoteId, QStringLiteral("222000222"));
        controller.setOpenViews({});
        QVERIFY(!screen()->sessionBar()->isVisible());

        controller.joinConnection();
        QVERIFY(controller.peer());
        QVERIFY(vm_->peerExists());
        QVERIFY(!vm_->connected());
        QCOMPARE(screen()->bottomBar()->signalling()->dotColor(), theme::kRed);
        Peer* peer = controller.peer();
        peer->setIdRemote(QStringLiteral("555666777"));
        peer->setPasswordRemote(QStringLiteral("135790"));
        QCOMPARE(vm_->idRemote(), QStringLiteral("555666777"));
        QCOMPARE(vm_->passwordRemote(), QStringLiteral("135790"));
        peer->setCustomPassword(true);
        QCOMPARE(body()->idCard()->passwordLabel()->text(), QStringLiteral("*******"));
        peer->setIsHost(true);
        QVERIFY(!topBar()->navigation()->isVisible());
        peer->setIsHost(false);
        // Stops the peer's timers and closes its socket before the environment is restored, so
        // that nothing keeps running after the slot ends.
        peer->stopTimers();
        peer->socket().close();
        qunsetenv("CORVANE_SIGNALLING_URL");
        Config::instance().reload();
    }

private:
    // Gives the formatted form of the default ID that goOnline() sets, "123456789", with a space
    // after each group of three.
    QString displayIdOrText() const { return QStringLiteral("123 456 789 "); }
};

// QTEST_MAIN creates the application object and runs every private slot in order. The .moc include
// is needed because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestUiFrame)
#include "tst_ui_frame.moc"
