#include "ui/fmMain.h"

#include "browser/HelpScheme.h"
#include "browser/Profile.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "desktop/Autostart.h"
#include "desktop/HistoryStore.h"
#include "desktop/Options.h"
#include "refresh/ElementKey.h"
#include "refresh/Schedule.h"
#include "site/Profiles.h"
#include "site/SiteSession.h"
#include "site/Sites.h"
#include "ui/AlertsDialog.h"
#include "ui/AnchoredPanel.h"
#include "ui/HistoryWindow.h"
#include "ui/MoreButton.h"
#include "ui/Questions.h"
#include "ui/QuietCursor.h"
#include "ui/RecordWindow.h"
#include "ui/SiteOptionsDialog.h"
#include "ui/SiteTabs.h"
#include "ui/SpinEdit.h"
#include "ui/Startup.h"
#include "ui/Texts.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

constexpr int kClientWidth = 596;
constexpr int kClientHeight = 400;
constexpr int kPanelHeight = 69;
constexpr int kStatusBarHeight = 19;

template <typename W> W* make(QWidget* parent, const char* name, QRect geometry)
{
    auto* widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

} // namespace

TfrmZWebBrowse::TfrmZWebBrowse(
    std::unique_ptr<site::Sites> sites, desktop::Alerts* alerts, QWidget* parent)
    : QMainWindow(parent)
    , m_sites(std::move(sites))
    , m_options(std::make_unique<desktop::Options>())
    , m_alerts(alerts)
    , m_autostart(std::make_unique<desktop::Autostart>())
    , m_storageProblem(browser::profileStorageProblem())
{
    setObjectName(QStringLiteral("frmZWebBrowse"));
    m_sites->setParent(this); // among the window's objects, though it goes before them
    if (m_sites->count() == 0)
        m_sites->add({});
    createControls();
    // Where the person left it; the first start keeps the size the window is described with.
    restoreGeometry(m_options->get(desktop::options::kWindowGeometry));
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TfrmZWebBrowse::keepGeometry);
    // The desktop's session ends, or the program is told to quit: the window closes without
    // asking.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { m_closeDecided = true; });
    ui::whenQuitting(this, [this] { m_closeDecided = true; });

    m_tray = new ui::TrayIcon(this);
    connect(m_tray, &ui::TrayIcon::showWindowRequested, this, &TfrmZWebBrowse::bringToFront);
    connect(m_tray, &ui::TrayIcon::refreshRequested, btnFresh, &QPushButton::click);
    connect(m_tray, &ui::TrayIcon::automaticToggled, chkStart, &QCheckBox::click);
    connect(m_tray, &ui::TrayIcon::historyRequested, this, &TfrmZWebBrowse::showHistory);
    connect(m_tray, &ui::TrayIcon::refreshAllRequested, m_sites.get(), &site::Sites::refreshAll);
    // Quitting from the tray is meant: it asks nothing.
    connect(m_tray, &ui::TrayIcon::quitRequested, this, [this] {
        m_closeDecided = true;
        // A window in the tray is hidden: closing it ends nothing by itself.
        if (close())
            QCoreApplication::exit(0);
    });

    // The current site's signals, and what every site's change shows.
    connect(m_tabs, &ui::SiteTabs::currentSiteChanged, this, &TfrmZWebBrowse::showSite);
    connect(m_tabs, &ui::SiteTabs::reported, this, [this](const QString& text) {
        m_statusPanels[1]->setText(text);
        emit refreshReported(text);
    });
    connect(m_tabs, &ui::SiteTabs::refreshFinished, this, [this](bool success) {
        m_statusPanels[1]->setToolTip(ui::plainTip(currentSite()->reportTip()));
        emit refreshFinished(success);
    });
    connect(m_tabs, &ui::SiteTabs::dialogTipChanged, this,
        [this] { m_statusPanels[1]->setToolTip(ui::plainTip(currentSite()->reportTip())); });
    connect(m_tabs, &ui::SiteTabs::automaticChanged, chkStart, &QCheckBox::setChecked);
    connect(
        m_tabs, &ui::SiteTabs::beforeNavigate, this, &TfrmZWebBrowse::WebBrowser1BeforeNavigate2);
    // Picking the button on the page fills the key; like typing it, that starts nothing.
    connect(m_tabs, &ui::SiteTabs::picked, this,
        [this](const browser::WebPageAutomation::Picked& picked) {
            if (!picked.inForeignFrame) {
                edtBtnName->setToolTip(QString());
                edtBtnName->setText(picked.key);
                return;
            }
            // A frame of another site is out of the program's reach: no key would click in it.
            edtBtnName->setToolTip(QStringLiteral(
                "这个按钮在另一个网站的框架里，程序无法点击它。请打开框架自己的网页再选择。"));
            QToolTip::showText(edtBtnName->mapToGlobal(QPoint(0, edtBtnName->height())),
                edtBtnName->toolTip(), edtBtnName);
        });
    connect(m_tabs, &ui::SiteTabs::keptChanged, this,
        [this] { emit keptChanged(m_sites->indexOf(currentSite())); });
    connect(m_tabs, &ui::SiteTabs::closeRequested, this,
        [this](site::SiteSession* site) { closeSite(site, true); });
    connect(m_sites.get(), &site::Sites::historyChanged, this, [this] {
        if (m_historyWindow && m_historyWindow->isVisible())
            m_historyWindow->refill();
    });
    // A new login is a new page: it goes where the old one was, its view in the old one's place.
    connect(m_sites.get(), &site::Sites::pageReplaced, this, [this](site::SiteSession* site) {
        if (site == currentSite()) {
            WebBrowser1 = m_tabs->currentView();
            QWidget::setTabOrder(m_tabs->tabBar(), WebBrowser1);
            QWidget::setTabOrder(WebBrowser1, edtAddress);
        }
        const QString address = site->settings().address;
        if (address.isEmpty())
            ShowHelpPage(site);
        else
            m_tabs->viewOf(site)->Navigate(address);
    });

    QCoreApplication::instance()->installEventFilter(new ui::QuietCursor(this));
    createMenus();
    showSite(m_tabs->currentSite());
    m_tray->follow(m_sites.get(), m_tabs);
    // The browser comes first in the tab order, so it starts with the focus: the page, not a
    // blinking cursor in the address field, which would wake the program twice a second.
    WebBrowser1->setFocus();
    FormCreate();
}

TfrmZWebBrowse::~TfrmZWebBrowse()
{
    // Its page goes before the profiles do.
    delete m_helpWindow.data();
    disconnect(m_sites.get(), nullptr, this, nullptr);
    // Controls that lose the focus as the window goes tell no site any more.
    for (QObject* control :
        std::initializer_list<QObject*> { edtAddress, edtBtnName, divSecond, chkStart, m_tabs })
        disconnect(control, nullptr, this, nullptr);
    // Each view goes before its page; then the sites go, then their profiles.
    delete m_tabs;
}

void TfrmZWebBrowse::createControls()
{
    setFont(ui::windowFont());
    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(client);

    m_tabs = new ui::SiteTabs(m_sites.get(), kDefaultSiteAddress, client);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(kStatusBarHeight);
    StatusBar1->setAccessibleName(QStringLiteral("状态栏"));
    setStatusBar(StatusBar1);
    for (int i = 0; i < 2; ++i) {
        m_statusPanels[i] = new QLabel(StatusBar1);
        m_statusPanels[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        m_statusPanels[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    m_statusPanels[0]->setFixedWidth(230);
    // Who made it, and where its help is.
    m_statusPanels[0]->setText(
        QStringLiteral("%1 · 按 F1 查看帮助").arg(QGuiApplication::applicationDisplayName()));
    m_statusPanels[0]->setToolTip(QStringLiteral("使用帮助：按“查看帮助”或 F1"));
    m_statusPanels[1]->setMinimumWidth(50);
    StatusBar1->addWidget(m_statusPanels[0]);
    StatusBar1->addWidget(m_statusPanels[1], 1);

    Panel1 = new ui::AnchoredPanel(kClientWidth, client);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kPanelHeight);
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setAccessibleName(QStringLiteral("工具栏"));
    layout->addWidget(Panel1);
    layout->addWidget(m_tabs, 1);

    Label4 = make<QLabel>(Panel1, "Label4", { 6, 14, 48, 13 });
    Label4->setText(QStringLiteral("网站地址"));
    edtAddress = make<QLineEdit>(Panel1, "edtAddress", { 81, 11, 371, 21 });
    edtAddress->setText(kDefaultSiteAddress);
    btnGo = make<QPushButton>(Panel1, "btnGo", { 458, 8, 63, 25 });
    btnGo->setText(QStringLiteral("进入网站"));
    btnHelp = make<QPushButton>(Panel1, "btnHelp", { 527, 8, 63, 25 });
    btnHelp->setText(QStringLiteral("查看帮助"));
    Label1 = make<QLabel>(Panel1, "Label1", { 5, 41, 70, 13 });
    Label1->setText(QStringLiteral("按钮name或id"));
    edtBtnName = make<QLineEdit>(Panel1, "edtBtnName", { 81, 38, 121, 21 });
    edtBtnName->setText(QStringLiteral("Update2"));
    chkStart = make<QCheckBox>(Panel1, "chkStart", { 224, 40, 49, 17 });
    chkStart->setText(QStringLiteral("每隔"));
    divSecond = make<ui::SpinEdit>(Panel1, "divSecond", { 279, 38, 44, 22 });
    divSecond->setRange(0, refresh::kMaxIntervalSeconds);
    divSecond->setValue(60);
    Label3 = make<QLabel>(Panel1, "Label3", { 335, 41, 84, 13 });
    Label3->setText(QStringLiteral("秒自动更新简历"));
    btnFresh = make<QPushButton>(Panel1, "btnFresh", { 458, 38, 132, 25 });
    btnFresh->setText(QStringLiteral("手动更新简历"));

    Panel1->stretchRight(edtAddress);
    Panel1->anchorRight(btnGo);
    Panel1->anchorRight(btnHelp);
    Panel1->anchorRight(btnFresh);

    Label4->setBuddy(edtAddress);
    Label1->setBuddy(edtBtnName);
    Label3->setBuddy(divSecond);
    for (QLabel* label : { Label4, Label1, Label3 })
        label->buddy()->setAccessibleName(label->text());
    for (QAbstractButton* button :
        std::initializer_list<QAbstractButton*> { btnGo, btnHelp, chkStart, btnFresh })
        button->setAccessibleName(button->text());

    // Keys the pages do not take: the refresh from anywhere in the window, and the help.
    btnFresh->setToolTip(QStringLiteral("快捷键 F9 或 Ctrl+Enter"));
    auto* refreshKey = new QAction(this);
    refreshKey->setShortcuts({ QKeySequence(Qt::Key_F9), QKeySequence(Qt::CTRL | Qt::Key_Return),
        QKeySequence(Qt::CTRL | Qt::Key_Enter) });
    connect(refreshKey, &QAction::triggered, btnFresh, &QPushButton::click);
    addAction(refreshKey);
    auto* helpKey = new QAction(this);
    helpKey->setShortcut(QKeySequence(Qt::Key_F1));
    connect(helpKey, &QAction::triggered, btnHelp, &QPushButton::click);
    addAction(helpKey);

    btnMore = new ui::MoreButton([this] { return currentSite()->nextRefreshText(); }, StatusBar1);
    btnMore->setFixedHeight(kStatusBarHeight - 4); // the bar keeps a margin above its widgets
    StatusBar1->addPermanentWidget(btnMore);

    // The handlers.
    edtAddress->installEventFilter(this);
    connect(btnGo, &QPushButton::clicked, this, &TfrmZWebBrowse::btnGoClick);
    connect(btnHelp, &QPushButton::clicked, this, &TfrmZWebBrowse::btnHelpClick);
    connect(btnFresh, &QPushButton::clicked, this, &TfrmZWebBrowse::btnFreshClick);
    // Any change of the box, by the user or by divSecondChange, switches the timer.
    connect(chkStart, &QCheckBox::toggled, this, &TfrmZWebBrowse::chkStartClick);
    // Every change of the text, typed or stepped; the initial value was set before this.
    connect(divSecond, &ui::SpinEdit::textEdited, this, &TfrmZWebBrowse::divSecondChange);
    // An emptied field is 0 seconds for the site; when the focus leaves, the spin box would put
    // its last number back without telling. The field shows what the site has instead.
    connect(divSecond, &QAbstractSpinBox::editingFinished, this, [this] {
        if (divSecond->value() != currentSite()->seconds()) {
            const QSignalBlocker block(divSecond);
            divSecond->setValue(currentSite()->seconds());
        }
    });
    connect(edtBtnName, &QLineEdit::textChanged, this,
        [this](const QString& key) { currentSite()->setKey(key); });
    m_statusPanels[1]->installEventFilter(this);
    edtBtnName->installEventFilter(this);
}

void TfrmZWebBrowse::createMenus()
{
    QMenu* menu = btnMore->moreMenu();
    menu->setToolTipsVisible(true);
    QAction* first = menu->actions().value(0);
    const auto add = [&](const char* name, const QString& text, QKeySequence key, auto slot) {
        auto* action = new QAction(text, menu);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, slot);
        menu->insertAction(first, action);
        addAction(action); // the shortcut works anywhere in the window
        return action;
    };
    m_addSite = add(
        "actAddSite", QStringLiteral("添加网站(&N)"), QKeySequence(Qt::CTRL | Qt::Key_T), [this] {
            if (site::SiteSession* site = m_sites->add({})) {
                ShowHelpPage(site);
                m_tabs->setCurrentSite(site);
                emit keptChanged(m_sites->indexOf(currentSite()));
            }
        });
    m_closeSite = add("actCloseSite", QStringLiteral("关闭网站(&C)"),
        QKeySequence(Qt::CTRL | Qt::Key_W), [this] { closeSite(currentSite(), true); });
    m_siteOptions = add("actSiteOptions", QStringLiteral("网站设置(&S)…"),
        QKeySequence(Qt::CTRL | Qt::Key_Comma),
        [this] { ui::SiteOptionsDialog::edit(m_sites.get(), currentSite(), this); });
    menu->insertSeparator(first);
    const auto updateSiteActions = [this] {
        m_addSite->setEnabled(!m_sites->full());
        m_addSite->setToolTip(m_sites->full()
                ? QStringLiteral("最多可以同时刷新 %1 个网站，请先关闭一个网站。")
                      .arg(site::Sites::kMaxSites)
                : QString());
        m_closeSite->setEnabled(m_sites->count() > 1);
    };
    updateSiteActions();
    connect(m_sites.get(), &site::Sites::added, this, updateSiteActions);
    connect(m_sites.get(), &site::Sites::removed, this, updateSiteActions);
    connect(m_tabs, &ui::SiteTabs::menuRequested, this, [this](site::SiteSession*, QPoint at) {
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("siteTabMenu"));
        menu.addAction(m_siteOptions);
        menu.addAction(m_closeSite);
        menu.exec(at);
    });

    // From one site to the next, as in a browser.
    const auto addStep = [this](QList<QKeySequence> keys, int by) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, [this, by] { m_tabs->step(by); });
        addAction(action);
    };
    addStep(
        { QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown) }, +1);
    addStep({ QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                QKeySequence(Qt::CTRL | Qt::Key_PageUp) },
        -1);

    QAction* before = btnMore->historyAction();
    connect(btnMore, &ui::MoreButton::historyRequested, this, &TfrmZWebBrowse::showHistory);
    addAction(before); // Ctrl+H anywhere in the window
    m_resume = new QAction(QStringLiteral("启动时继续上次的自动更新(&R)"), menu);
    m_resume->setObjectName(QStringLiteral("actResume"));
    m_resume->setCheckable(true);
    auto* autostart = new QAction(QStringLiteral("登录系统后自动启动(&L)"), menu);
    autostart->setObjectName(QStringLiteral("actAutostart"));
    autostart->setCheckable(true);
    autostart->setChecked(m_autostart->enabled());
    auto* record = new QAction(QStringLiteral("保存刷新记录(&K)"), menu);
    record->setObjectName(QStringLiteral("actKeepRecord"));
    record->setCheckable(true);
    record->setChecked(m_options->get(desktop::options::kRecord));
    record->setToolTip(QStringLiteral("把每次刷新写进 %1，重新启动后还在")
                           .arg(QDir::toNativeSeparators(desktop::HistoryStore::defaultPath())));
    auto* alerts = new QAction(QStringLiteral("通知到手机(&P)…"), menu);
    alerts->setObjectName(QStringLiteral("actAlerts"));
    for (QAction* action : { m_resume, autostart, record, alerts })
        menu->insertAction(before, action);
    menu->insertSeparator(before);

    connect(m_resume, &QAction::toggled, this, &TfrmZWebBrowse::keepingToggled);
    connect(autostart, &QAction::toggled, this, [this, autostart](bool on) {
        if (!m_autostart->setEnabled(on, QCoreApplication::applicationFilePath())) {
            const QSignalBlocker block(autostart);
            autostart->setChecked(m_autostart->enabled());
        }
    });
    connect(record, &QAction::toggled, this, [this](bool on) {
        if (on || !m_record) {
            emit keepRecordRequested(on, false);
            return;
        }
        const auto answer = QMessageBox::question(this, QStringLiteral("保存刷新记录"),
            QStringLiteral("不再保存刷新记录。同时删除已保存的记录吗？\n%1")
                .arg(QDir::toNativeSeparators(m_record->path())),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        emit keepRecordRequested(false, answer == QMessageBox::Yes);
    });
    connect(alerts, &QAction::triggered, this, [this] {
        auto* dialog = new ui::AlertsDialog(m_alerts->settings(), this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::accepted, this, [this, dialog] {
            if (const std::optional<desktop::Alerts::Settings> edited = dialog->settings())
                emit alertsEdited(*edited);
        });
        dialog->open();
    });
}

void TfrmZWebBrowse::resumeKept(int current, const std::vector<site::SiteSession*>& automatic)
{
    {
        const QSignalBlocker block(m_resume);
        m_resume->setChecked(true);
    }
    m_resumeOnShow = true;
    m_resumeAutomatic.assign(automatic.begin(), automatic.end());
    if (site::SiteSession* site = m_sites->at(current))
        m_tabs->setCurrentSite(site);
    WebBrowser1->setFocus();
}

site::SiteSession* TfrmZWebBrowse::currentSite() const { return m_shown; }

// The controls show the site without a change of their own: nothing starts, stops or restarts.
void TfrmZWebBrowse::showSite(site::SiteSession* site)
{
    if (m_shown && m_shown != site)
        m_tabs->setAddressText(m_shown, edtAddress->text());
    m_shown = site;
    WebBrowser1 = m_tabs->currentView();
    {
        const QSignalBlocker blockKey(edtBtnName);
        const QSignalBlocker blockBox(chkStart);
        edtAddress->setText(m_tabs->addressText(site));
        edtBtnName->setText(site->key());
        edtBtnName->setToolTip(QString());
        divSecond->setValue(site->seconds());
        chkStart->setChecked(site->automatic());
    }
    m_statusPanels[1]->setText(site->reportText());
    m_statusPanels[1]->setToolTip(ui::plainTip(site->reportTip()));
    // The page first, then the panel's controls as they read, "更多" and the sites' tabs.
    QWidget::setTabOrder(WebBrowser1, edtAddress);
    QWidget::setTabOrder(edtAddress, btnGo);
    QWidget::setTabOrder(btnGo, edtBtnName);
    QWidget::setTabOrder(edtBtnName, divSecond);
    QWidget::setTabOrder(divSecond, chkStart);
    QWidget::setTabOrder(chkStart, btnFresh);
    QWidget::setTabOrder(btnFresh, btnHelp);
    QWidget::setTabOrder(btnHelp, btnMore);
    QWidget::setTabOrder(btnMore, m_tabs->tabBar()); // then round to the page again
}

void TfrmZWebBrowse::closeSite(site::SiteSession* site, bool ask)
{
    if (!site || m_sites->count() < 2)
        return;
    if (!ask || !site->automatic()) {
        m_sites->remove(site);
        return;
    }
    QPointer<site::SiteSession> session(site);
    // The site may have gone meanwhile.
    ui::askToCloseSite(this, site->title(), [this, session] {
        if (session)
            closeSite(session, false);
    });
}

void TfrmZWebBrowse::setRecord(desktop::HistoryStore* record)
{
    // The window may be in one of its own slots (a file dialog open for the export): it goes
    // once that has returned, and shows nothing of the record meanwhile.
    if (m_recordWindow && record != m_record) {
        m_recordWindow->close();
        m_recordWindow->deleteLater();
        m_recordWindow = nullptr;
    }
    m_record = record;
}

void TfrmZWebBrowse::showHistory()
{
    if (m_record) {
        // Kept up to date by the record as rows are written; it reads on a thread of its own.
        if (!m_recordWindow)
            m_recordWindow = new ui::RecordWindow(m_record, this);
        m_recordWindow->show();
        m_recordWindow->raise();
        m_recordWindow->activateWindow();
        return;
    }
    if (!m_historyWindow)
        m_historyWindow = ui::HistoryWindow::of(m_sites.get(), this);
    m_historyWindow->refill();
    m_historyWindow->show();
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
}

void TfrmZWebBrowse::bringToFront()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

QString TfrmZWebBrowse::statusPanelText(int panel) const { return m_statusPanels[panel]->text(); }

void TfrmZWebBrowse::FormCreate() { setWindowTitle(QGuiApplication::applicationDisplayName()); }

// Written only when the window moved or changed size: a run that changed nothing writes nothing.
void TfrmZWebBrowse::keepGeometry()
{
    const QByteArray now = saveGeometry();
    if (!m_shownGeometry.isEmpty() && now != std::exchange(m_shownGeometry, now))
        m_options->set(desktop::options::kWindowGeometry, now);
}

// Closing the window ends every site's refreshing: while any refreshes by itself, the person
// chooses between the tray, quitting and staying; the choice may be kept.
void TfrmZWebBrowse::closeEvent(QCloseEvent* event)
{
    const QString kept = m_options->get(desktop::options::kCloseChoice);
    const bool tray = m_tray->shown();
    if (std::exchange(m_closeDecided, false) || !m_sites->anyRefreshesByItself()
        || kept == QLatin1String("quit")) {
        keepGeometry();
        QMainWindow::closeEvent(event);
        // The help beside it goes too, or the program would go on for it alone.
        if (m_helpWindow)
            m_helpWindow->close();
        return;
    }
    event->ignore();
    if (kept == QLatin1String("tray") && tray) {
        hide();
        return;
    }
    if (m_closeQuestion)
        return;
    m_closeQuestion = ui::askToClose(this, tray, [this](ui::CloseChoice choice, bool keep) {
        if (keep && choice != ui::CloseChoice::Stay)
            m_options->set(desktop::options::kCloseChoice,
                choice == ui::CloseChoice::Tray ? QStringLiteral("tray") : QStringLiteral("quit"));
        if (choice == ui::CloseChoice::Tray) {
            hide();
        } else if (choice == ui::CloseChoice::Quit) {
            m_closeDecided = true;
            // Once the question has gone.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
    });
}

void TfrmZWebBrowse::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        m_tabs->takePendingPictures();
}

void TfrmZWebBrowse::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Where the window first shows, once the desktop has placed it: the place to compare with.
    if (m_shownGeometry.isEmpty())
        QTimer::singleShot(0, this, [this] {
            if (m_shownGeometry.isEmpty())
                m_shownGeometry = saveGeometry();
        });
    m_tabs->takePendingPictures();
    // Only the first showing: the window brought back from the tray or restored from minimized
    // shows the pages as the person left them.
    if (!event->spontaneous() && !std::exchange(m_formShown, true))
        FormShow();
    if (!m_storageProblem.isEmpty()) {
        // Said once, without holding up the start.
        ui::sayStorageProblem(this, m_storageProblem);
        m_storageProblem.clear();
    }
}

bool TfrmZWebBrowse::eventFilter(QObject* watched, QEvent* event)
{
    const int key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event)->key() : 0;
    if (watched == edtAddress && key)
        edtAddressKeyPress(key);
    // Enter in the key field outlines the element the key finds, and says when there is none.
    if (watched == edtBtnName && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        const QString wanted = QString::fromStdU16String(
            refresh::trimElementKey(edtBtnName->text().toStdU16String()));
        QPointer<QLineEdit> field(edtBtnName);
        QPointer<site::SiteSession> asking(currentSite());
        if (!wanted.isEmpty())
            asking->showElement(wanted, [this, field, asking, wanted](bool found) {
                if (!field || asking != currentSite())
                    return; // the field shows another site now
                field->setToolTip(
                    found ? QString() : QStringLiteral("网页上没有找到“%1”").arg(wanted));
                if (!found)
                    QToolTip::showText(
                        field->mapToGlobal(QPoint(0, field->height())), field->toolTip(), field);
            });
    }
    if (watched == m_statusPanels[1]) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            showHistory();
            return true;
        }
        if (event->type() == QEvent::ToolTip) {
            // Made when asked for, so that nothing wakes the program to keep it current: why the
            // last refresh failed and when, the page's dialog, then the next refresh.
            QString tip = currentSite()->nextRefreshText();
            if (!currentSite()->reportTip().isEmpty())
                tip = currentSite()->reportTip() + QLatin1Char('\n') + tip;
            QToolTip::showText(
                static_cast<QHelpEvent*>(event)->globalPos(), ui::plainTip(tip), m_statusPanels[1]);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmZWebBrowse::FormShow()
{
    const bool resuming = std::exchange(m_resumeOnShow, false);
    // Resuming: the kept pages instead of the help page, and automatic refresh once a page has
    // loaded, its first refresh one full period after that.
    for (int i = 0; i < m_sites->count(); ++i) {
        site::SiteSession* site = m_sites->at(i);
        const QString address = site->settings().address;
        if (!resuming || address.isEmpty()) {
            ShowHelpPage(site);
            continue;
        }
        if (std::find(m_resumeAutomatic.begin(), m_resumeAutomatic.end(), site)
            != m_resumeAutomatic.end())
            site->setAutomaticOnceLoaded();
        m_tabs->viewOf(site)->Navigate(address);
    }
    m_resumeAutomatic.clear();
}

void TfrmZWebBrowse::btnGoClick() { WebBrowser1->Navigate(edtAddress->text()); }

void TfrmZWebBrowse::edtAddressKeyPress(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        btnGoClick();
}

void TfrmZWebBrowse::btnHelpClick()
{
    // A site that refreshes by itself keeps its page, which its refreshes click on: the help
    // shows in a window of its own beside it.
    if (!currentSite()->refreshesByItself()) {
        ShowHelpPage();
        return;
    }
    if (!m_helpWindow)
        m_helpWindow = browser::WebBrowser::helpWindow(
            m_sites->profiles().shared(), QStringLiteral("帮助 · %1").arg(windowTitle()), this);
    m_helpWindow->show();
    m_helpWindow->raise();
    m_helpWindow->activateWindow();
}

void TfrmZWebBrowse::WebBrowser1BeforeNavigate2(const QUrl& url)
{
    edtAddress->setText(url.toString());
}

void TfrmZWebBrowse::ShowHelpPage(site::SiteSession* site)
{
    if (!site)
        site = currentSite();
    browser::WebBrowser* view = m_tabs->viewOf(site);
    // The program leaves the page here, not the person: a page's "leave this page?" is not asked.
    view->webPage()->leaveWithoutAsking();
    view->Navigate(browser::helpPageUrl().toString());
    if (site == currentSite())
        edtAddress->setText(kDefaultSiteAddress);
    else
        m_tabs->setAddressText(site, kDefaultSiteAddress);
}

void TfrmZWebBrowse::btnFreshClick() { RefreshResume(); }

void TfrmZWebBrowse::RefreshResume() { currentSite()->refresh(false); }

void TfrmZWebBrowse::chkStartClick() { currentSite()->setAutomatic(chkStart->isChecked()); }

void TfrmZWebBrowse::divSecondChange()
{
    currentSite()->setSeconds(refresh::secondsFromText(divSecond->cleanText().toStdU16String()));
    chkStart->setChecked(true);
}
