// The window as the user finds it: every control where it belongs, with its caption, tab order
// and accessible name; the layout after a resize; the state right after start-up.
#include "app/Program.h"
#include "browser/WebBrowser.h"
#include "site/Timer.h"
#include "tests/support/TestMain.h"
#include "ui/fmMain.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QToolButton>
#include <QWindow>

// Each test gets a new window from init, shown and exposed; cleanup destroys it, so control
// changes do not carry over, while settings written to disk do and are removed by the tests that
// write them.
class tst_MainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TfrmZWebBrowse> window;

    // Finds a descendant by object name and type; a miss aborts the whole run through qFatal,
    // because every check after it would use a null pointer.
    template <typename W = QWidget> W* control(const QString& name)
    {
        auto* w = window->findChild<W*>(name);
        if (!w)
            qFatal("no control %s of the expected kind", qPrintable(name));
        return w;
    }

private slots:
    void init()
    {
        window = app::makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    void titleAndClientArea()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("Dravik简历刷新器 V1.0"));
        QCOMPARE(window->size(), QSize(596, 400));
        QCOMPARE(window->objectName(), QStringLiteral("frmZWebBrowse"));
    }

    // Rows with no parent are placed in window coordinates and Panel1 children relative to the
    // panel. kind is the exact meta-object class name, so divSecond must be a ui::SpinEdit, not
    // merely a QSpinBox. The browser fills the height between the 69 px panel and the 19 px status
    // bar: 69 + 312 + 19 = 400.
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accessibleName");
        // clang-format off
        QTest::newRow("WebBrowser1") << "WebBrowser1" << "browser::WebBrowser" << "" << QRect(0, 69, 596, 312) << "" << "网页";
        QTest::newRow("StatusBar1") << "StatusBar1" << "QStatusBar" << "frmZWebBrowse" << QRect(0, 381, 596, 19) << "" << "状态栏";
        QTest::newRow("Panel1") << "Panel1" << "ui::AnchoredPanel" << "" << QRect(0, 0, 596, 69) << "" << "工具栏";
        QTest::newRow("Label4") << "Label4" << "QLabel" << "Panel1" << QRect(6, 14, 48, 13) << "网站地址" << "网站地址";
        QTest::newRow("edtAddress") << "edtAddress" << "QLineEdit" << "Panel1" << QRect(81, 11, 371, 21) << "http://www.example.com" << "网站地址";
        QTest::newRow("btnGo") << "btnGo" << "QPushButton" << "Panel1" << QRect(458, 8, 63, 25) << "进入网站" << "进入网站";
        QTest::newRow("btnHelp") << "btnHelp" << "QPushButton" << "Panel1" << QRect(527, 8, 63, 25) << "查看帮助" << "查看帮助";
        QTest::newRow("Label1") << "Label1" << "QLabel" << "Panel1" << QRect(5, 41, 70, 13) << "按钮name或id" << "按钮name或id";
        QTest::newRow("edtBtnName") << "edtBtnName" << "QLineEdit" << "Panel1" << QRect(81, 38, 121, 21) << "Update2" << "按钮name或id";
        QTest::newRow("chkStart") << "chkStart" << "QCheckBox" << "Panel1" << QRect(224, 40, 49, 17) << "每隔" << "每隔";
        // The spin box has no caption of its own; its accessible name is the label that follows
        // it.
        QTest::newRow("divSecond") << "divSecond" << "ui::SpinEdit" << "Panel1" << QRect(279, 38, 44, 22) << "60" << "秒自动更新简历";
        QTest::newRow("Label3") << "Label3" << "QLabel" << "Panel1" << QRect(335, 41, 84, 13) << "秒自动更新简历" << "秒自动更新简历";
        QTest::newRow("btnFresh") << "btnFresh" << "QPushButton" << "Panel1" << QRect(458, 38, 132, 25) << "手动更新简历" << "手动更新简历";
        // clang-format on
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(QString, accessibleName);
        QWidget* w = control(name);
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
        if (!parent.isEmpty())
            QCOMPARE(w->parentWidget()->objectName(), parent);
        // Positions are relative to the parent; the panel and the browser share the client area.
        QRect inWindow(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        QCOMPARE(inWindow.size(), geometry.size());
        // Panel1 children are compared by their own geometry, relative to the panel; the others by
        // the window-mapped rectangle.
        if (parent == QLatin1String("Panel1"))
            QCOMPARE(w->geometry(), geometry);
        else
            QCOMPARE(inWindow, geometry);
        QVERIFY(w->isVisible());

        // Picks the shown text by widget kind; the browser, panel and status bar are none of these
        // kinds and leave it empty, matching their empty text column.
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(w))
            shown = label->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            shown = edit->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            shown = button->text();
        else if (auto* spin = qobject_cast<QSpinBox*>(w))
            shown = spin->text();
        QCOMPARE(shown, text);

        // Fails on a control with no accessibility interface before its name is read.
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a11y);
        QCOMPARE(a11y->text(QAccessible::Name), accessibleName);
    }

    // A caption must fit unclipped: labels by text advance and tight height, buttons within the
    // content rectangle their style gives, the check box by its size hint, and the 230 px credit
    // panel within its contents rectangle.
    void captionsAreFullyVisible()
    {
        for (auto* label : Panel1Children<QLabel>()) {
            const QFontMetrics fm(label->font());
            QVERIFY2(
                fm.horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
            QVERIFY2(fm.tightBoundingRect(label->text()).height() <= label->height(),
                qPrintable(label->text()));
        }
        for (auto* button : Panel1Children<QPushButton>()) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect contents
                = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) <= contents.width(),
                qPrintable(button->text()));
        }
        auto* box = control<QCheckBox>(QStringLiteral("chkStart"));
        QVERIFY2(box->sizeHint().width() <= box->width(),
            qPrintable(QStringLiteral("check box needs %1 px").arg(box->sizeHint().width())));
        auto* credit = window->findChild<QLabel*>(QStringLiteral("StatusBar1Panel0"));
        QCOMPARE(credit->width(), 230);
        QVERIFY(credit->fontMetrics().horizontalAdvance(credit->text())
            <= credit->contentsRect().width());
    }

    void tabOrder()
    {
        // btnMore, in the status bar, must come after every panel control.
        const QStringList expected { "WebBrowser1", "edtAddress", "btnGo", "edtBtnName",
            "divSecond", "chkStart", "btnFresh", "btnHelp", "btnMore" };
        // Follow the focus chain from the browser, keeping the controls the table names.
        QStringList seen;
        QWidget* w = control(QStringLiteral("WebBrowser1"));
        // The focus chain is a cycle, so the walk stops once all nine are seen, and the 500-step
        // guard stops it if some never appear, leaving the comparison to show which. Unlisted
        // widgets, such as ones inside the browser, are passed over, and a name already seen is
        // not recorded again.
        for (int guard = 0; guard < 500 && seen.size() < expected.size(); ++guard) {
            if (expected.contains(w->objectName()) && !seen.contains(w->objectName()))
                seen << w->objectName();
            w = w->nextInFocusChain();
        }
        QCOMPARE(seen, expected);
    }

    // The fifteenth control: at the right end of the status bar, leaving the two panels alone.
    void moreButtonSitsAtTheRightOfTheStatusBar()
    {
        auto* more = control<QToolButton>(QStringLiteral("btnMore"));
        auto* bar = control(QStringLiteral("StatusBar1"));
        QCOMPARE(more->parentWidget(), bar);
        QCOMPARE(more->text(), QStringLiteral("更多"));
        QCOMPARE(QAccessible::queryAccessibleInterface(more)->text(QAccessible::Name),
            QStringLiteral("更多"));
        QVERIFY(more->isVisible());
        // Right edge within 25 px of the bar's end and bottom inside the bar, so the button is
        // neither clipped nor pushed off.
        QVERIFY2(more->geometry().right() >= bar->width() - 25,
            qPrintable(QString::number(more->geometry().right())));
        QVERIFY2(more->geometry().bottom() < bar->height(),
            qPrintable(QStringLiteral("%1,%2 %3x%4 in %5")
                           .arg(more->x())
                           .arg(more->y())
                           .arg(more->width())
                           .arg(more->height())
                           .arg(bar->height())));
        auto* credit = window->findChild<QLabel*>(QStringLiteral("StatusBar1Panel0"));
        auto* outcome = window->findChild<QLabel*>(QStringLiteral("StatusBar1Panel1"));
        QCOMPARE(credit->width(), 230);
        // The outcome panel must end before the button begins, so the two do not overlap.
        QVERIFY(outcome->geometry().right() < more->geometry().left());

        // Its menu: the sites, the kept state, the history, and when the next automatic refresh
        // comes.
        QMenu* menu = more->menu();
        QVERIFY(menu);
        QStringList entries;
        // Emitted by hand, as opening the menu would, so entries filled on that signal are present
        // without a popup being shown.
        emit menu->aboutToShow();
        // Each with its access key, "(&N)", but the last, which only tells.
        const QRegularExpression accessKey(QStringLiteral("\\(&\\w\\)"));
        // The pattern matches an access key such as (&A): a parenthesis, &, one word character and
        // a closing parenthesis. Separators are skipped, and only the last entry may lack a key.
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            QVERIFY2(action == menu->actions().last() || action->text().contains(accessKey),
                qPrintable(action->text()));
            // The key is stripped, so the list below holds bare captions.
            entries << QString(action->text()).remove(accessKey);
        }
        QCOMPARE(entries,
            (QStringList { QStringLiteral("添加网站"), QStringLiteral("关闭网站"),
                QStringLiteral("网站设置…"), QStringLiteral("启动时继续上次的自动更新"),
                QStringLiteral("登录系统后自动启动"), QStringLiteral("保存刷新记录"),
                QStringLiteral("通知到手机…"), QStringLiteral("刷新记录"),
                QStringLiteral("自动更新未开启") }));
        // Both kept-state entries are off at first.
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("actResume"))->isChecked());
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("actAutostart"))->isChecked());
        // With one site there is nothing to close.
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("actCloseSite"))->isEnabled());
        // With the box ticked, a fresh aboutToShow must turn the last entry into the next refresh
        // time as hh:mm:ss.
        control<QCheckBox>(QStringLiteral("chkStart"))->setChecked(true);
        emit menu->aboutToShow();
        QVERIFY2(menu->actions().last()->text().contains(
                     QRegularExpression(QStringLiteral("^下次自动刷新：\\d\\d:\\d\\d:\\d\\d$"))),
            qPrintable(menu->actions().last()->text()));
        control<QCheckBox>(QStringLiteral("chkStart"))->setChecked(false);
    }

    // The tab bar: hidden with one site; from the second on it sits between the panel and the
    // page, which gives it the room, and the panel, the status bar and "更多" stay where they are.
    void tabBarBetweenThePanelAndThePage()
    {
        auto* tabs = control<QTabBar>(QStringLiteral("siteTabs"));
        QVERIFY(!tabs->isVisible());
        QCOMPARE(tabs->accessibleName(), QStringLiteral("网站"));
        for (const char* name : { "actAddSite", "actCloseSite", "actSiteOptions" }) {
            auto* action = window->findChild<QAction*>(QLatin1String(name));
            // Each site action must exist and have a keyboard shortcut; the action's name is
            // reported on failure.
            QVERIFY2(action && !action->shortcut().isEmpty(), name);
        }
        // Adding a second site shows the bar.
        window->findChild<QAction*>(QStringLiteral("actAddSite"))->trigger();
        QTRY_VERIFY(tabs->isVisible());
        const QRect bar(tabs->mapTo(window.get(), QPoint()), tabs->size());
        // The bar sits right under the 69 px panel, at full window width.
        QCOMPARE(bar.top(), 69);
        QCOMPARE(bar.width(), 596);
        QWidget* page = window->WebBrowser1;
        QCOMPARE(page->mapTo(window.get(), QPoint()).y(), bar.bottom() + 1);
        // The page gives up the bar's height: 400 − 19 − 69 = 312, less the bar, for example 288
        // for a 24 px bar, while the panel and status bar keep their rectangles.
        QCOMPARE(page->height(), 400 - 19 - 69 - bar.height());
        QCOMPARE(control(QStringLiteral("Panel1"))->geometry(), QRect(0, 0, 596, 69));
        QCOMPARE(control(QStringLiteral("StatusBar1"))->geometry(), QRect(0, 381, 596, 19));
    }

    // Widening by dx = 800 − 596 = 204: the address field, anchored on both sides, grows to 575;
    // the right-anchored buttons move 204 right, btnGo to 662; the left-anchored fields stay. The
    // browser becomes 800 × 432 (520 − 69 − 19), and the status bar moves to y 501.
    void resizeKeepsAnchors()
    {
        window->resize(800, 520);
        // Waits for the layout to follow the resize before any geometry is read.
        QTRY_COMPARE(control(QStringLiteral("Panel1"))->width(), 800);
        const int dx = 800 - 596;
        QCOMPARE(control(QStringLiteral("edtAddress"))->geometry(), QRect(81, 11, 371 + dx, 21));
        QCOMPARE(control(QStringLiteral("btnGo"))->geometry(), QRect(458 + dx, 8, 63, 25));
        QCOMPARE(control(QStringLiteral("btnHelp"))->geometry(), QRect(527 + dx, 8, 63, 25));
        QCOMPARE(control(QStringLiteral("btnFresh"))->geometry(), QRect(458 + dx, 38, 132, 25));
        QCOMPARE(control(QStringLiteral("edtBtnName"))->geometry(), QRect(81, 38, 121, 21));
        QCOMPARE(control(QStringLiteral("divSecond"))->geometry(), QRect(279, 38, 44, 22));
        QWidget* browser = control(QStringLiteral("WebBrowser1"));
        QCOMPARE(QRect(browser->mapTo(window.get(), QPoint()), browser->size()),
            QRect(0, 69, 800, 520 - 69 - 19));
        QCOMPARE(control(QStringLiteral("StatusBar1"))->geometry(), QRect(0, 520 - 19, 800, 19));

        // Going back must restore the first rectangles, so the anchors hold both ways.
        window->resize(596, 400); // and back
        QTRY_COMPARE(control(QStringLiteral("btnGo"))->geometry(), QRect(458, 8, 63, 25));
        QCOMPARE(control(QStringLiteral("edtAddress"))->geometry(), QRect(81, 11, 371, 21));
    }

    void startUpState()
    {
        // Start-up: box clear, 60 in the field, timer set to 60000 ms but neither enabled nor
        // running, outcome panel empty, credit panel filled.
        QVERIFY(!control<QCheckBox>(QStringLiteral("chkStart"))->isChecked());
        QCOMPARE(control<QSpinBox>(QStringLiteral("divSecond"))->value(), 60);
        auto* timer = window->findChild<site::Timer*>(QStringLiteral("Timer1"));
        QVERIFY(timer);
        QVERIFY(!timer->enabled());
        QVERIFY(!timer->isActive());
        QCOMPARE(timer->interval(), 60000u);
        QCOMPARE(window->statusPanelText(1), QString());
        QVERIFY(!window->statusPanelText(0).isEmpty());
        QCOMPARE(control<QLineEdit>(QStringLiteral("edtAddress"))->text(),
            QStringLiteral("http://www.example.com"));
        // The first control in the tab order, the browser, has the focus.
        QWidget* browser = control(QStringLiteral("WebBrowser1"));
        // Focus may land on a widget inside the browser rather than on the browser itself, so
        // either passes.
        QTRY_VERIFY(QApplication::focusWidget()
            && (QApplication::focusWidget() == browser
                || browser->isAncestorOf(QApplication::focusWidget())));
    }

    void statusPanelsExposeTheirText()
    {
        auto* panel = window->findChild<QLabel*>(QStringLiteral("StatusBar1Panel1"));
        QVERIFY(panel);
        // The outcome panel's text, whatever it is set to, must also be its accessible name.
        panel->setText(QStringLiteral("简历刷新成功！刷新时间：2012-08-29 14:03:05"));
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(panel);
        QCOMPARE(a11y->text(QAccessible::Name), panel->text());
        auto* credit = window->findChild<QLabel*>(QStringLiteral("StatusBar1Panel0"));
        QCOMPARE(QAccessible::queryAccessibleInterface(credit)->text(QAccessible::Name),
            window->statusPanelText(0));
    }

    // The credit names the program and where its help is, nothing made up.
    void creditNamesTheProgramAndItsHelp()
    {
        const QString credit = window->statusPanelText(0);
        QVERIFY2(credit.startsWith(QStringLiteral("Dravik简历刷新器 V1.0")), qPrintable(credit));
        QVERIFY2(credit.contains(QStringLiteral("帮助")), qPrintable(credit));
        QVERIFY2(!credit.contains(QRegularExpression(QStringLiteral("\\d{3}-\\d{4}|电话|www\\."))),
            qPrintable(credit));
    }

    // Closing the window while a site refreshes by itself asks first; with none, it closes. The
    // choice to quit can be kept, and is not asked again.
    void closingWhileRefreshingAsks_data()
    {
        // answer is the object name of the button to click in the question; empty means no
        // question is expected, which is the case only when automatic refresh is off.
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("answer"); // the button pressed, if asked
        QTest::addColumn<bool>("never"); // "不再询问" ticked
        QTest::addColumn<bool>("closed");
        QTest::newRow("nothing refreshes: closes") << false << "" << false << true;
        QTest::newRow("refreshing, cancel: stays") << true << "btnStay" << false << false;
        QTest::newRow("refreshing, quit: closes") << true << "btnQuit" << false << true;
        QTest::newRow("refreshing, quit, never ask again") << true << "btnQuit" << true << true;
    }
    void closingWhileRefreshingAsks()
    {
        QFETCH(bool, automatic);
        QFETCH(QString, answer);
        QFETCH(bool, never);
        QFETCH(bool, closed);
        control<QCheckBox>(QStringLiteral("chkStart"))->setChecked(automatic);
        window->close();
        auto* box = window->findChild<QMessageBox*>(QStringLiteral("closeQuestion"));
        // The question must appear exactly when the row gives an answer.
        QCOMPARE(bool(box), !answer.isEmpty());
        if (box) {
            QTRY_VERIFY(box->isVisible());
            QVERIFY(box->text().contains(QStringLiteral("自动更新")));
            // Offscreen there is no tray to go to: quitting and staying are the choices.
            QVERIFY(!box->findChild<QPushButton*>(QStringLiteral("btnToTray")));
            // Stay is the default button, so Enter alone never quits.
            QCOMPARE(box->defaultButton(), box->findChild<QPushButton*>(QStringLiteral("btnStay")));
            QCOMPARE(box->findChild<QPushButton*>(QStringLiteral("btnQuit"))->accessibleName(),
                QStringLiteral("退出"));
            // Sets the keep-my-choice box before the answer is clicked.
            box->checkBox()->setChecked(never);
            box->findChild<QPushButton*>(answer)->click();
        }
        // Waits for the expected visibility, then checks again 100 ms later, so a window that
        // closes late or comes back is caught.
        QTRY_COMPARE(!window->isVisible(), closed);
        QTest::qWait(100);
        QCOMPARE(!window->isVisible(), closed);
        if (never) {
            // The next start keeps the choice: it closes without a word.
            window = app::makeWindow();
            // A new window reads the kept choice at start and, with automatic refresh on, closes
            // without a question.
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            control<QCheckBox>(QStringLiteral("chkStart"))->setChecked(true);
            window->close();
            QVERIFY(!window->findChild<QMessageBox*>(QStringLiteral("closeQuestion")));
            QTRY_VERIFY(!window->isVisible());
        }
        // Runs after every row: removes the window group from the options file so what this test
        // kept does not reach later tests or runs.
        QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                + QStringLiteral("/dravik-resume-refresher/options.conf"),
            QSettings::IniFormat)
            .remove(QStringLiteral("window"));
    }

    // The site's options open with the focus on their first field, every field reachable by
    // its access key and named for screen readers by its caption.
    void siteOptionsByKeyboard()
    {
        window->findChild<QAction*>(QStringLiteral("actSiteOptions"))->trigger();
        QDialog* dialog = nullptr;
        // The assignment inside the retry keeps the found dialog for the checks that follow.
        QTRY_VERIFY((dialog = window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog"))));
        QTRY_COMPARE(QApplication::focusWidget(),
            static_cast<QWidget*>(dialog->findChild<QCheckBox*>(QStringLiteral("chkOwnLogin"))));
        const QRegularExpression accessKey(QStringLiteral("\\(&\\w\\)$"));
        QStringList keys;
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            if (box->objectName().startsWith(QLatin1String("chkDay")))
                continue; // the days, one row with its label
            // Each check box caption ends in an access key like (&L), and its accessible name is
            // the caption without it.
            QVERIFY2(box->text().contains(accessKey), qPrintable(box->text()));
            QCOMPARE(box->accessibleName(), QString(box->text()).remove(accessKey));
            // A caption ending "(&L)" gives right(2) = "L)" and left(1) = "L".
            keys << box->text().right(2).left(1);
        }
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (!label->buddy() || label->text().isEmpty())
                continue;
            QVERIFY2(label->text().contains(QLatin1Char('&')), qPrintable(label->text()));
            // The letter after & is a labelled field's key. A set drops duplicates, so equal sizes
            // below mean no two fields share a key.
            keys << label->text().mid(label->text().indexOf(QLatin1Char('&')) + 1, 1);
        }
        // No two share a key.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        // Rejected so the dialog closes before cleanup destroys the window.
        dialog->reject();
    }

    // Where the person left the window, it opens at the next start.
    void theWindowsPlaceIsKept()
    {
        // Places the window at 40,50 with 800 × 600, then closes it so the place can be written
        // before a new window is made.
        window->setGeometry(QRect(QPoint(40, 50), QSize(800, 600)));
        QTRY_COMPARE(window->size(), QSize(800, 600));
        window->close();
        window = app::makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->size(), QSize(800, 600));
        // Removes the kept place so later tests start at 596 × 400.
        QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                + QStringLiteral("/dravik-resume-refresher/options.conf"),
            QSettings::IniFormat)
            .remove(QStringLiteral("window"));
    }

private:
    // Direct children only, so widgets nested inside a panel child are left out.
    template <typename W> QList<W*> Panel1Children()
    {
        return control(QStringLiteral("Panel1"))
            ->findChildren<W*>(QString(), Qt::FindDirectChildrenOnly);
    }
};

DRAVIK_GUI_TEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
