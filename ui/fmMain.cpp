#include "ui/fmMain.h"

#include "browser/Downloads.h"
#include "browser/HelpScheme.h"
#include "browser/Profile.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "desktop/Alerts.h"
#include "desktop/KeptSettings.h"
#include "desktop/Notifier.h"
#include "desktop/SleepWatcher.h"
#include "refresh/ElementKey.h"
#include "refresh/Schedule.h"
#include "refresh/TimeOfDay.h"
#include "site/Profiles.h"
#include "site/SiteSession.h"
#include "site/Timer.h"
#include "ui/AlertsDialog.h"
#include "ui/AnchoredPanel.h"
#include "ui/HistoryWindow.h"
#include "ui/LocaleClock.h"
#include "ui/MoreButton.h"
#include "ui/QuietCursor.h"
#include "ui/RecordWindow.h"
#include "ui/SiteOptionsDialog.h"
#include "ui/SiteTabBar.h"
#include "ui/SpinEdit.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <cstdio>

namespace {

constexpr int kClientWidth = 596;
constexpr int kClientHeight = 400;
constexpr int kPanelHeight = 69;
constexpr int kStatusBarHeight = 19;

// Tahoma 8 pt (11 px at 96 dpi) where it is installed, else the desktop's sans-serif at that size.
// Wine's free Tahoma is installed outside the fonts directories the desktop scans.
QFont windowFont()
{
    const QString tahoma = QStringLiteral("Tahoma");
    if (!QFontDatabase::hasFamily(tahoma))
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    QFont font;
    if (QFontDatabase::hasFamily(tahoma))
        font.setFamily(tahoma);
    else
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// How refreshing goes is one notice on the screen, replaced as it changes.
const QString kRefreshTopic = QStringLiteral("refresh");
const QString kDownloadsTopic = QStringLiteral("downloads");

// A page's words shown in a tooltip: always as text, never as markup.
QString plainTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

constexpr int kTabTextLength = 16;

// The mark of a site's last refresh on its tab: a green or a red dot.
QIcon outcomeIcon(bool success)
{
    QPixmap dot(12, 12);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(success ? QColor(0x2e, 0x7d, 0x32) : QColor(0xc6, 0x28, 0x28));
    painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    return QIcon(dot);
}

QString outcomeWord(std::optional<bool> last)
{
    if (!last)
        return QStringLiteral("还没有刷新");
    return *last ? QStringLiteral("刷新成功") : QStringLiteral("刷新失败");
}

// Hears the application's quit, which closes the windows before it ends the program.
class QuitWatcher : public QObject {
public:
    QuitWatcher(std::function<void()> quitting, QObject* parent)
        : QObject(parent)
        , m_quitting(std::move(quitting))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
            m_quitting();
        return false;
    }

private:
    std::function<void()> m_quitting;
};

template <typename W> W* make(QWidget* parent, const char* name, QRect geometry)
{
    auto* widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

} // namespace

// A site and the view that shows its page. The view goes first: a view must not outlive its page.
struct TfrmZWebBrowse::SiteTab {
    std::unique_ptr<site::SiteSession> session;
    std::unique_ptr<browser::WebBrowser> view;
    QString addressText; // what the address field says for the site while another is shown
    bool resumeAutomatic = false; // switch automatic refresh on once the kept page has loaded
    int id = 0; // for the site's notices
    // A failure's picture still to take (the record's site and time): the engine draws nothing
    // while the view is hidden or the window minimized, so it is taken when the view shows.
    std::optional<std::pair<QString, qint64>> pendingPicture;
    // The record's row of the site's last refresh (its site and time), for the page's dialog
    // that comes after it was written.
    std::optional<std::pair<QString, qint64>> lastRecorded;
    QPointer<QTimer> pictureLook; // while the view shown again is looked at
};

TfrmZWebBrowse::TfrmZWebBrowse(QWidget* parent)
    : TfrmZWebBrowse(ui::localeClock(), parent)
{
}

TfrmZWebBrowse::TfrmZWebBrowse(refresh::Clock clock, QWidget* parent)
    : QMainWindow(parent)
    , m_profiles(std::make_unique<site::Profiles>())
    , m_clock(std::move(clock))
{
    setObjectName(QStringLiteral("frmZWebBrowse"));
    createControls();
    // Where the person left it; the first start keeps the size the window is described with.
    restoreGeometry(programOptions().value(kWindowGeometry).toByteArray());
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TfrmZWebBrowse::keepGeometry);
    // The desktop's session ends, or the program is told to quit: the window closes without
    // asking.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { m_closeDecided = true; });
    qApp->installEventFilter(new QuitWatcher([this] { m_closeDecided = true; }, this));
    createUnattendedParts();
    QCoreApplication::instance()->installEventFilter(new ui::QuietCursor(this));
    wireEvents();
    FormCreate();
}

TfrmZWebBrowse::~TfrmZWebBrowse()
{
    // Its page goes before the profiles do.
    delete m_helpWindow.data();
    // What the kept settings still wait to write is written now; nothing more follows.
    m_keeping = false;
    delete std::exchange(m_keptWriter, nullptr);
    for (const auto& tab : m_sites)
        disconnect(tab->session.get(), nullptr, this, nullptr);
    // Controls that lose the focus or their tab as the window goes tell no site any more.
    for (QObject* control :
        std::initializer_list<QObject*> { edtAddress, edtBtnName, divSecond, chkStart, m_siteTabs })
        disconnect(control, nullptr, this, nullptr);
    // The sites go next (each view before its page), then the profiles: the members' order.
}

void TfrmZWebBrowse::createControls()
{
    setFont(windowFont());
    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(client);

    m_pages = new QStackedWidget(client);
    m_pages->setObjectName(QStringLiteral("sitePages"));
    // A tab a site, shown from the second site on.
    m_siteTabs = new ui::SiteTabBar(client);
    m_siteTabs->setObjectName(QStringLiteral("siteTabs"));
    m_siteTabs->setAccessibleName(QStringLiteral("网站"));
    m_siteTabs->setTabsClosable(true);
    m_siteTabs->setMovable(true);
    m_siteTabs->setExpanding(false);
    m_siteTabs->setDocumentMode(true);
    m_siteTabs->setElideMode(Qt::ElideRight);
    m_siteTabs->setContextMenuPolicy(Qt::CustomContextMenu);
    m_siteTabs->hide();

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
    layout->addWidget(m_siteTabs);
    layout->addWidget(m_pages, 1);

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

    btnMore = new ui::MoreButton([this] { return nextRefreshText(); }, StatusBar1);
    btnMore->setFixedHeight(kStatusBarHeight - 4); // the bar keeps a margin above its widgets
    StatusBar1->addPermanentWidget(btnMore);
}

// The page first, then the panel's controls as they read, "更多" and the sites' tabs.
void TfrmZWebBrowse::orderTabs()
{
    QWidget::setTabOrder(WebBrowser1, edtAddress);
    QWidget::setTabOrder(edtAddress, btnGo);
    QWidget::setTabOrder(btnGo, edtBtnName);
    QWidget::setTabOrder(edtBtnName, divSecond);
    QWidget::setTabOrder(divSecond, chkStart);
    QWidget::setTabOrder(chkStart, btnFresh);
    QWidget::setTabOrder(btnFresh, btnHelp);
    QWidget::setTabOrder(btnHelp, btnMore);
    QWidget::setTabOrder(btnMore, m_siteTabs); // then round to the page again
}

TfrmZWebBrowse::SiteTab* TfrmZWebBrowse::addSite(
    const site::SiteSession::Settings& settings, int at)
{
    auto tab = std::make_unique<SiteTab>();
    tab->id = ++m_nextSiteId;
    tab->session = std::make_unique<site::SiteSession>(
        m_profiles->forLogin(settings.login), settings, m_clock, this);
    site::SiteSession* session = tab->session.get();
    tab->addressText = kDefaultSiteAddress;
    attachView(tab.get());

    connect(session, &site::SiteSession::reported, this,
        [this](site::SiteSession* site, const QString& text) {
            if (site != m_current)
                return;
            m_statusPanels[1]->setText(text);
            emit refreshReported(text);
        });
    connect(session, &site::SiteSession::refreshFinished, this, &TfrmZWebBrowse::refreshEnded);
    connect(session, &site::SiteSession::shownChanged, this, [this](site::SiteSession* site) {
        updateTab(tabOf(site));
        updateTray();
    });
    connect(session, &site::SiteSession::dialogTipChanged, this, [this](site::SiteSession* site) {
        if (site == m_current)
            m_statusPanels[1]->setToolTip(plainTip(site->reportTip()));
    });
    connect(session, &site::SiteSession::automaticChanged, this,
        [this](site::SiteSession* site, bool on) {
            if (site == m_current)
                chkStart->setChecked(on);
            updateTray();
        });
    connect(session, &site::SiteSession::settingsChanged, this, [this] { keepState(); });
    // What the history shows, the record keeps: a dialog the page answered late goes with its row.
    connect(session, &site::SiteSession::lateDialogAttached, this, [this](site::SiteSession* site) {
        SiteTab* tab = tabOf(site);
        if (m_historyWindow && m_historyWindow->isVisible())
            m_historyWindow->refill();
        if (!m_record || !tab || !tab->lastRecorded)
            return;
        const auto [name, utcMs] = *tab->lastRecorded;
        // The record window hears of it from the store once it is written.
        m_record->setDialog(
            name, utcMs, QString::fromStdU16String(site->history().at(0).dialogMessage));
    });

    if (at < 0 || at > int(m_sites.size()))
        at = int(m_sites.size());
    SiteTab* made = tab.get();
    m_sites.insert(m_sites.begin() + at, std::move(tab));
    m_siteTabs->insertTab(at, QString());
    updateTab(made);
    updateSiteActions();
    return made;
}

site::SiteSession* TfrmZWebBrowse::siteAt(int index) const
{
    return index >= 0 && index < int(m_sites.size()) ? m_sites[std::size_t(index)]->session.get()
                                                     : nullptr;
}

int TfrmZWebBrowse::indexOf(const SiteTab* tab) const
{
    for (std::size_t i = 0; i < m_sites.size(); ++i)
        if (m_sites[i].get() == tab)
            return int(i);
    return -1;
}

QString TfrmZWebBrowse::topicOf(const SiteTab* tab) const
{
    return QStringLiteral("%1-%2").arg(kRefreshTopic).arg(tab->id);
}

void TfrmZWebBrowse::updateTab(SiteTab* tab)
{
    const int index = indexOf(tab);
    if (index < 0)
        return;
    const QString title = tab->session->title();
    const std::optional<bool> last = tab->session->history().lastOutcome();
    m_siteTabs->setTabText(index,
        title.size() > kTabTextLength ? title.left(kTabTextLength - 1) + QStringLiteral("…")
                                      : title);
    QString tip = title + QLatin1Char('\n') + tab->session->page()->url().toString();
    if (const QString failure = tab->session->failureLine(); !failure.isEmpty())
        tip = failure + QLatin1Char('\n') + tip;
    m_siteTabs->setTabToolTip(index, plainTip(tip));
    m_siteTabs->setTabIcon(index, last ? outcomeIcon(*last) : QIcon());
    m_siteTabs->setAccessibleTabName(index, QStringLiteral("%1，%2").arg(title, outcomeWord(last)));
}

void TfrmZWebBrowse::updateSiteActions()
{
    const int count = int(m_sites.size());
    m_siteTabs->setVisible(count > 1);
    if (!m_addSite)
        return;
    const bool room = count < desktop::KeptSettings::kMaxSites;
    m_addSite->setEnabled(room);
    m_addSite->setToolTip(room ? QString()
                               : QStringLiteral("最多可以同时刷新 %1 个网站，请先关闭一个网站。")
                                     .arg(desktop::KeptSettings::kMaxSites));
    m_closeSite->setEnabled(count > 1);
}

void TfrmZWebBrowse::createSiteActions()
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
    m_addSite = add("actAddSite", QStringLiteral("添加网站(&N)"),
        QKeySequence(Qt::CTRL | Qt::Key_T), [this] { addSiteRequested(); });
    m_closeSite = add("actCloseSite", QStringLiteral("关闭网站(&C)"),
        QKeySequence(Qt::CTRL | Qt::Key_W), [this] { closeSite(m_currentTab, true); });
    m_siteOptions = add("actSiteOptions", QStringLiteral("网站设置(&S)…"),
        QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { showSiteOptions(); });
    menu->insertSeparator(first);
    updateSiteActions();

    // From one site to the next, as in a browser.
    const auto step = [this](int by) {
        const int count = int(m_sites.size());
        m_siteTabs->setCurrentIndex((m_siteTabs->currentIndex() + by + count) % count);
    };
    const auto addStep = [this, step](QList<QKeySequence> keys, int by) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, [step, by] { step(by); });
        addAction(action);
    };
    addStep(
        { QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown) }, +1);
    addStep({ QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                QKeySequence(Qt::CTRL | Qt::Key_PageUp) },
        -1);

    connect(m_siteTabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < int(m_sites.size()))
            showSite(m_sites[std::size_t(index)].get());
        keepState();
    });
    connect(m_siteTabs, &QTabBar::tabMoved, this, [this](int from, int to) {
        auto moved = std::move(m_sites[std::size_t(from)]);
        m_sites.erase(m_sites.begin() + from);
        m_sites.insert(m_sites.begin() + to, std::move(moved));
        keepState();
    });
    connect(m_siteTabs, &QTabBar::tabCloseRequested, this,
        [this](int index) { closeSite(m_sites[std::size_t(index)].get(), true); });
    connect(m_siteTabs, &QTabBar::customContextMenuRequested, this, [this](QPoint at) {
        const int index = m_siteTabs->tabAt(at);
        if (index < 0)
            return;
        m_siteTabs->setCurrentIndex(index);
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("siteTabMenu"));
        menu.addAction(m_siteOptions);
        menu.addAction(m_closeSite);
        menu.exec(m_siteTabs->mapToGlobal(at));
    });
}

void TfrmZWebBrowse::addSiteRequested()
{
    if (int(m_sites.size()) >= desktop::KeptSettings::kMaxSites)
        return;
    SiteTab* tab = addSite({});
    showHelpPage(tab);
    m_siteTabs->setCurrentIndex(indexOf(tab));
    keepState();
}

void TfrmZWebBrowse::closeSite(SiteTab* tab, bool ask)
{
    if (!tab || m_sites.size() < 2)
        return;
    if (!ask || !tab->session->automatic()) {
        removeSite(tab);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("关闭网站(&C)"),
        QStringLiteral("“%1”正在自动更新简历，关闭后就不再刷新它。要关闭这个网站吗？")
            .arg(tab->session->title()),
        QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("closeSiteDialog"));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<site::SiteSession> session(tab->session.get());
    connect(box, &QMessageBox::finished, this, [this, box, session] {
        // The site may have gone meanwhile.
        if (session && box->clickedButton() == box->button(QMessageBox::Yes))
            closeSite(tabOf(session), false);
    });
    box->open();
}

void TfrmZWebBrowse::removeSite(SiteTab* tab)
{
    const int index = indexOf(tab);
    if (index < 0 || m_sites.size() < 2)
        return;
    // The tab bar is quiet meanwhile: what is kept is written once, when the site has gone.
    {
        const QSignalBlocker block(m_siteTabs);
        if (tab == m_currentTab)
            showSite(m_sites[std::size_t(index > 0 ? index - 1 : index + 1)].get());
        std::unique_ptr<SiteTab> gone = std::move(m_sites[std::size_t(index)]);
        m_sites.erase(m_sites.begin() + index);
        m_siteTabs->removeTab(index);
        m_siteTabs->setCurrentIndex(indexOf(m_currentTab));
        disconnect(gone->session.get(), nullptr, this, nullptr);
        // Its schedule ends here: the view goes, then the page with its timer. A login of its
        // own stays until the next start, which removes what no kept site uses.
        gone.reset();
    }
    updateSiteActions();
    updateTray();
    if (m_historyWindow && m_historyWindow->isVisible())
        m_historyWindow->refill();
    keepState();
}

// Another profile is another page; the site keeps its schedule and its record.
void TfrmZWebBrowse::changeLogin(SiteTab* tab, const QString& login)
{
    tab->view.reset(); // the view goes before its page
    tab->session->changeLogin(m_profiles->forLogin(login), login);
    attachView(tab);
    if (tab == m_currentTab) {
        WebBrowser1 = tab->view.get();
        m_pages->setCurrentWidget(WebBrowser1);
        takePendingPictures();
        orderTabs();
    }
    const QString address = tab->session->settings().address;
    if (address.isEmpty())
        showHelpPage(tab);
    else
        tab->view->Navigate(address);
}

void TfrmZWebBrowse::showSiteOptions()
{
    SiteTab* tab = m_currentTab;
    auto* dialog = new ui::SiteOptionsDialog(tab->session->title(), tab->session->rules(),
        tab->session->clickOptions(), !tab->session->login().isEmpty(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<site::SiteSession> session(tab->session.get());
    connect(dialog, &QDialog::accepted, this, [this, session, dialog] {
        if (!tabOf(session))
            return;
        session->setRules(dialog->rules());
        session->setClickOptions(dialog->clickOptions());
        if (dialog->ownLogin() == !session->login().isEmpty())
            return;
        const QString login = dialog->ownLogin() ? site::Profiles::newLogin() : QString();
        // A refresh under way ends first, and is recorded and reported as every other.
        if (!session->refreshPending()) {
            changeLogin(tabOf(session), login);
            return;
        }
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(
            session, &site::SiteSession::refreshFinished, this, [this, session, login, once] {
                disconnect(*once);
                // After the refresh's own handlers, so that nothing of the old page is in use.
                QMetaObject::invokeMethod(
                    this,
                    [this, session, login] {
                        if (SiteTab* tab = tabOf(session))
                            changeLogin(tab, login);
                    },
                    Qt::QueuedConnection);
            });
    });
    dialog->open();
}

// A view of the site's page, in the stack of pages; the window hears the view, not the page.
void TfrmZWebBrowse::attachView(SiteTab* tab)
{
    site::SiteSession* session = tab->session.get();
    tab->view = std::make_unique<browser::WebBrowser>(session->page());
    browser::WebBrowser* view = tab->view.get();
    view->setObjectName(QStringLiteral("WebBrowser1"));
    view->setAccessibleName(QStringLiteral("网页"));
    m_pages->addWidget(view);

    connect(view, &browser::WebBrowser::BeforeNavigate2, this, [this, session](const QUrl& url) {
        if (session == m_current)
            WebBrowser1BeforeNavigate2(url);
        else
            tabOf(session)->addressText = url.toString();
    });
    // Picking the button on the page fills the key; like typing it, that starts nothing.
    connect(view, &browser::WebBrowser::pickRequested, this, [this, session](QPointF at) {
        session->pick(at, [this, session](const browser::WebPageAutomation::Picked& picked) {
            if (session != m_current)
                return;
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
    });
}

TfrmZWebBrowse::SiteTab* TfrmZWebBrowse::tabOf(const site::SiteSession* site) const
{
    for (const auto& tab : m_sites)
        if (tab->session.get() == site)
            return tab.get();
    return nullptr;
}

// The controls show the site without a change of their own: nothing starts, stops or restarts.
void TfrmZWebBrowse::showSite(SiteTab* tab)
{
    if (m_currentTab == tab)
        return;
    if (m_currentTab)
        m_currentTab->addressText = edtAddress->text();
    m_currentTab = tab;
    m_current = tab->session.get();
    WebBrowser1 = tab->view.get();
    m_siteTabs->setCurrentIndex(indexOf(tab));
    Timer1 = m_current->timer();
    m_pages->setCurrentWidget(WebBrowser1);
    {
        const QSignalBlocker blockKey(edtBtnName);
        const QSignalBlocker blockBox(chkStart);
        edtAddress->setText(tab->addressText);
        edtBtnName->setText(m_current->key());
        edtBtnName->setToolTip(QString());
        divSecond->setValue(m_current->seconds());
        chkStart->setChecked(m_current->automatic());
    }
    m_statusPanels[1]->setText(m_current->reportText());
    m_statusPanels[1]->setToolTip(plainTip(m_current->reportTip()));
    m_tray->setAutomatic(m_current->automatic());
    updateTray();
    orderTabs();
}

void TfrmZWebBrowse::wireEvents()
{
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
        if (divSecond->value() != m_current->seconds()) {
            const QSignalBlocker block(divSecond);
            divSecond->setValue(m_current->seconds());
        }
    });
    connect(edtBtnName, &QLineEdit::textChanged, this,
        [this](const QString& key) { m_current->setKey(key); });
    m_statusPanels[1]->installEventFilter(this);
    edtBtnName->installEventFilter(this);
}

void TfrmZWebBrowse::createUnattendedParts()
{
    m_storageProblem = browser::profileStorageProblem();
    m_notifier = new desktop::Notifier(this);
    connect(m_notifier, &desktop::Notifier::activated, this, [this](const QString& topic) {
        for (const auto& tab : m_sites)
            if (topicOf(tab.get()) == topic)
                showSite(tab.get());
        bringToFront();
    });
    // One notice for the files that came together.
    connect(m_profiles.get(), &site::Profiles::downloadsFinished, this,
        [this](const QStringList& saved, const QStringList& failed) {
            const auto names = [](const QStringList& paths) {
                QStringList list;
                for (const QString& path : paths)
                    list << QFileInfo(path).fileName();
                return list.join(QLatin1Char('\n'));
            };
            if (failed.isEmpty())
                m_notifier->notify(QStringLiteral("文件已下载"), names(saved), kDownloadsTopic);
            else if (saved.isEmpty())
                m_notifier->notify(QStringLiteral("下载失败"), names(failed), kDownloadsTopic);
            else
                m_notifier->notify(QStringLiteral("下载失败"),
                    QStringLiteral("%1\n已保存：\n%2").arg(names(failed), names(saved)),
                    kDownloadsTopic);
        });
    connect(btnMore, &ui::MoreButton::historyRequested, this, &TfrmZWebBrowse::showHistory);
    addAction(btnMore->historyAction()); // Ctrl+H anywhere in the window

    // No automatic refresh while the computer sleeps; each site takes up its schedule on waking.
    auto* sleep = new desktop::SleepWatcher(this);
    connect(sleep, &desktop::SleepWatcher::sleeping, this, [this](qint64 since) {
        for (const auto& tab : m_sites)
            tab->session->sleep(since);
    });
    connect(sleep, &desktop::SleepWatcher::woke, this, [this] {
        for (const auto& tab : m_sites)
            tab->session->wake();
        if (m_historyWindow && m_historyWindow->isVisible())
            m_historyWindow->refill();
    });
    connect(sleep, &desktop::SleepWatcher::clockChanged, this, [this] {
        for (const auto& tab : m_sites)
            tab->session->clockChanged();
    });

    m_tray = new ui::TrayIcon(this);
    connect(m_tray, &ui::TrayIcon::showWindowRequested, this, &TfrmZWebBrowse::bringToFront);
    connect(m_tray, &ui::TrayIcon::refreshRequested, btnFresh, &QPushButton::click);
    connect(m_tray, &ui::TrayIcon::automaticToggled, chkStart, &QCheckBox::click);
    connect(m_tray, &ui::TrayIcon::historyRequested, this, &TfrmZWebBrowse::showHistory);
    // Quitting from the tray is meant: it asks nothing.
    connect(m_tray, &ui::TrayIcon::quitRequested, this, [this] {
        m_closeDecided = true;
        // A window in the tray is hidden: closing it ends nothing by itself.
        if (close())
            QCoreApplication::exit(0);
    });
    connect(m_tray, &ui::TrayIcon::refreshAllRequested, this, [this] {
        // Every site that shows a page of its own, not the help.
        for (const auto& tab : m_sites)
            if (tab->session->page()->url().scheme() != QLatin1String(browser::kAppScheme))
                tab->session->refresh(false);
    });
    createResumeOptions();
}

void TfrmZWebBrowse::showElementOfKey()
{
    const QString key
        = QString::fromStdU16String(refresh::trimElementKey(edtBtnName->text().toStdU16String()));
    if (key.isEmpty())
        return;
    QPointer<QLineEdit> field(edtBtnName);
    QPointer<site::SiteSession> asking(m_current);
    m_current->showElement(key, [this, field, asking, key](bool found) {
        if (!field || asking != m_current)
            return; // the field shows another site now
        field->setToolTip(found ? QString() : QStringLiteral("网页上没有找到“%1”").arg(key));
        if (!found)
            QToolTip::showText(
                field->mapToGlobal(QPoint(0, field->height())), field->toolTip(), field);
    });
}

void TfrmZWebBrowse::createResumeOptions()
{
    m_kept = std::make_unique<desktop::KeptSettings>();
    m_keptWriter = new desktop::KeptStateWriter(*m_kept, this);
    m_autostart = std::make_unique<desktop::Autostart>();
    QMenu* menu = btnMore->moreMenu();
    QAction* before = btnMore->historyAction();
    auto* resume = new QAction(QStringLiteral("启动时继续上次的自动更新(&R)"), menu);
    resume->setObjectName(QStringLiteral("actResume"));
    resume->setCheckable(true);
    auto* autostart = new QAction(QStringLiteral("登录系统后自动启动(&L)"), menu);
    autostart->setObjectName(QStringLiteral("actAutostart"));
    autostart->setCheckable(true);
    autostart->setChecked(m_autostart->enabled());
    auto* record = new QAction(QStringLiteral("保存刷新记录(&K)"), menu);
    record->setObjectName(QStringLiteral("actKeepRecord"));
    record->setCheckable(true);
    record->setToolTip(QStringLiteral("把每次刷新写进 %1，重新启动后还在")
                           .arg(QDir::toNativeSeparators(desktop::HistoryStore::defaultPath())));
    auto* alerts = new QAction(QStringLiteral("通知到手机(&P)…"), menu);
    alerts->setObjectName(QStringLiteral("actAlerts"));
    menu->insertAction(before, resume);
    menu->insertAction(before, autostart);
    menu->insertAction(before, record);
    menu->insertAction(before, alerts);
    menu->insertSeparator(before);
    createAlerts(alerts);
    if (programOptions().value(QStringLiteral("record")).toBool()) {
        record->setChecked(true);
        openRecord();
    }
    connect(record, &QAction::toggled, this, [this](bool on) {
        keepOption(QStringLiteral("record"), on);
        if (on) {
            openRecord();
            return;
        }
        if (!m_record)
            return;
        const auto answer = QMessageBox::question(this, QStringLiteral("保存刷新记录"),
            QStringLiteral("不再保存刷新记录。同时删除已保存的记录吗？\n%1")
                .arg(QDir::toNativeSeparators(m_record->path())),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // The record may have failed and gone while the question was open.
        if (answer == QMessageBox::Yes && m_record)
            m_record->remove();
        closeRecord();
    });

    createSiteActions();
    if (const std::optional<desktop::KeptSettings::State> state = m_kept->load()) {
        // Back where the user left off: the pages, the fields, and each schedule once its page
        // has loaded.
        resume->setChecked(true);
        m_resumeOnShow = true;
        for (const desktop::KeptSettings::Site& kept : state->sites) {
            site::SiteSession::Settings settings;
            settings.address = kept.address;
            settings.key = kept.key;
            settings.seconds = kept.seconds;
            settings.login = kept.login;
            settings.rules = kept.rules;
            settings.click = { kept.confirm, kept.successText, kept.mouse };
            settings.id = kept.id;
            addSite(settings)->resumeAutomatic = kept.automatic;
        }
        showSite(m_sites[std::size_t(state->current)].get());
        // A day's cap counts the automatic refreshes made before the restart too: a site's rows
        // by its id; rows of before the ids by the host only where no other site has it.
        if (m_record) {
            QMap<QString, int> sharing;
            for (const auto& tab : m_sites)
                ++sharing[recordSiteName(
                    tab->session.get(), QUrl(tab->session->settings().address))];
            const qint64 midnight
                = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
            // Counted on the record's thread; each site adds its count when it comes.
            for (const auto& tab : m_sites) {
                const QString host
                    = recordSiteName(tab->session.get(), QUrl(tab->session->settings().address));
                site::SiteSession* session = tab->session.get();
                m_record->automaticSince(session->settings().id,
                    sharing.value(host) == 1 ? host : QString(), midnight, session,
                    [session, day = QDate::currentDate()](int runs) {
                        if (QDate::currentDate() == day)
                            session->addRunsToday(runs);
                    });
            }
        }
        // The file stays as it is, sites left out of it included, until something changes.
        m_keptWriter->written(*state);
        m_keeping = true;
        // Every login the file names stays, also of a site left out of it for now.
        site::Profiles::removeLoginsBut(m_kept->loginsNamed());
    } else {
        showSite(addSite({}));
        // Logins of sites not kept are of no use any more; but while a kept file exists that
        // could not be read, they may still be its sites'.
        if (!m_kept->exists())
            site::Profiles::removeLoginsBut({});
    }
    // The browser comes first in the tab order, so it starts with the focus: the page, not a
    // blinking cursor in the address field, which would wake the program twice a second.
    WebBrowser1->setFocus();

    connect(resume, &QAction::toggled, this, [this](bool on) {
        m_keeping = on;
        if (on)
            keepState();
        else
            m_keptWriter->forget();
    });
    connect(autostart, &QAction::toggled, this, [this, autostart](bool on) {
        if (!m_autostart->setEnabled(on, QCoreApplication::applicationFilePath())) {
            const QSignalBlocker block(autostart);
            autostart->setChecked(m_autostart->enabled());
        }
    });
}

// Each change is written as it happens: a killed program or a power cut loses nothing shown.
void TfrmZWebBrowse::keepState()
{
    if (!m_keeping)
        return;
    desktop::KeptSettings::State state;
    for (const auto& tab : m_sites) {
        const site::SiteSession::Settings settings = tab->session->settings();
        state.sites.push_back({ settings.address, settings.key, settings.seconds,
            settings.automatic, settings.login, settings.rules, settings.click.confirm,
            settings.click.successText, settings.click.mouse, settings.id });
    }
    state.current = std::max(0, indexOf(m_currentTab));
    m_keptWriter->keep(state);
}

QString TfrmZWebBrowse::timestamp(const refresh::LocalDateTime& when) const
{
    return QString::fromStdU16String(refresh::timestampText(m_clock, when));
}

// In the lasting record a site is its host, and a second login on it a site of its own.
QString TfrmZWebBrowse::recordSiteName(site::SiteSession* site, const QUrl& address)
{
    QString name = address.host().isEmpty() ? address.toString() : address.host();
    if (!site->login().isEmpty())
        name += QStringLiteral("（单独登录 %1）").arg(site->login());
    return name;
}

desktop::HistoryStore::Row TfrmZWebBrowse::recordRow(
    site::SiteSession* site, const refresh::HistoryEntry& entry) const
{
    desktop::HistoryStore::Row row;
    row.utcMs = QDateTime::currentMSecsSinceEpoch();
    row.localText = timestamp(entry.when);
    const QUrl address(QString::fromStdU16String(entry.address));
    row.site = recordSiteName(site, address);
    row.siteId = site->settings().id;
    row.siteName = site->title();
    row.outcome = refresh::outcomeOf(entry);
    row.reason = entry.failReason;
    row.automatic = entry.automatic;
    row.rule = entry.reason;
    row.address = address.toString();
    row.dialog = QString::fromStdU16String(entry.dialogMessage);
    row.latencyMs = entry.latencyMs;
    return row;
}

void TfrmZWebBrowse::refreshEnded(site::SiteSession* site, bool success, refresh::Notice notice)
{
    SiteTab* tab = tabOf(site);
    const refresh::History& history = site->history();
    const refresh::LocalDateTime when = history.at(0).when;
    // One notice a site, replaced as its refreshing changes; a click on it shows the site.
    if (notice == refresh::Notice::Failing) {
        const auto& last = history.lastSuccess();
        // Why, where the page showed it; else what it most often is.
        const refresh::FailReason reason = history.at(0).failReason;
        const QString why = reason == refresh::FailReason::LoggedOut
            ? QStringLiteral("网站要求重新登录，请打开窗口登录")
            : reason == refresh::FailReason::NoEffect || reason == refresh::FailReason::Covered
            ? site->failReasonText()
            : QStringLiteral("可能已退出登录，或网页已经改变。");
        m_notifier->notify(QStringLiteral("简历刷新失败 · %1").arg(site->title()),
            QStringLiteral("刷新时间：%1\n上次成功：%2\n%3")
                .arg(
                    timestamp(when), last ? timestamp(*last) : QStringLiteral("还没有成功过"), why),
            topicOf(tab));
        m_alerts->send({ recordSiteName(site, site->page()->url()), QStringLiteral("刷新失败"), why,
            timestamp(when), site->page()->url().toString() });
    } else if (notice == refresh::Notice::Recovered) {
        m_alerts->send({ recordSiteName(site, site->page()->url()), QStringLiteral("刷新已恢复"),
            QString(), timestamp(when), site->page()->url().toString() });
        m_notifier->notify(QStringLiteral("简历刷新已恢复 · %1").arg(site->title()),
            QStringLiteral("刷新时间：%1").arg(timestamp(when)), topicOf(tab));
    }
    updateTab(tab);
    if (m_historyWindow && m_historyWindow->isVisible())
        m_historyWindow->refill();
    if (m_record) {
        const desktop::HistoryStore::Row row = recordRow(site, history.at(0));
        m_record->add(row);
        tab->lastRecorded = std::make_pair(row.site, row.utcMs);
        // What the page looked like: the view as it is drawn; hidden, once it shows again.
        tab->pendingPicture.reset();
        if (!success && viewShown(tab))
            m_record->addPicture(row.site, row.utcMs, tab->view->grab().toImage());
        else if (!success)
            tab->pendingPicture = std::make_pair(row.site, row.utcMs);
    }
    updateTray();
    if (site == m_current) {
        m_statusPanels[1]->setToolTip(plainTip(site->reportTip()));
        emit refreshFinished(success);
    }
}

void TfrmZWebBrowse::updateTray()
{
    if (!m_tray->shown() || !m_current)
        return;
    m_tray->setSite(m_current->title(), int(m_sites.size()));
    bool failed = false;
    for (const auto& tab : m_sites) {
        const std::optional<bool> last = tab->session->history().lastOutcome();
        failed = failed || (last && !*last);
    }
    m_tray->setFailed(failed);
    if (m_sites.size() == 1) {
        const std::optional<bool> last = m_current->history().lastOutcome();
        m_tray->setToolTip(QStringLiteral("%1\n%2").arg(
            last ? m_current->reportText() : QStringLiteral("还没有刷新过"), nextRefreshText()));
        return;
    }
    QStringList lines;
    for (const auto& tab : m_sites)
        lines << QStringLiteral("%1：%2").arg(
            tab->session->title(), outcomeWord(tab->session->history().lastOutcome()));
    m_tray->setToolTip(lines.join(QLatin1Char('\n')));
}

QString TfrmZWebBrowse::nextRefreshText() const { return m_current->nextRefreshText(); }

const refresh::History& TfrmZWebBrowse::history() const { return m_current->history(); }

browser::Downloads* TfrmZWebBrowse::downloads() const { return m_profiles->downloads(); }

QSettings& TfrmZWebBrowse::programOptions()
{
    if (!m_options) {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/dravik-resume-refresher/options.conf");
        m_options = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    return *m_options;
}

namespace {
constexpr const char* kAlertFormats[] = { "wecom", "dingtalk", "feishu", "json" };
}

const QString TfrmZWebBrowse::kCloseChoice = QStringLiteral("window/close");
const QString TfrmZWebBrowse::kWindowGeometry = QStringLiteral("window/geometry");

// Written at once, readable by the user only: it may hold the address of a group chat's robot.
void TfrmZWebBrowse::keepOption(const QString& key, const QVariant& value)
{
    QSettings& options = programOptions();
    // Made private before anything is in it; later writes keep the file's mode.
    if (!QFileInfo::exists(options.fileName())) {
        QDir().mkpath(QFileInfo(options.fileName()).absolutePath());
        QFile file(options.fileName());
        if (file.open(QIODevice::WriteOnly))
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    options.setValue(key, value);
    options.sync();
    QFile::setPermissions(options.fileName(), QFile::ReadOwner | QFile::WriteOwner);
}

// Messages to a phone's group chat when a site starts failing and when it works again; kept in
// the options file, which only the user can read (the address is a secret).
void TfrmZWebBrowse::createAlerts(QAction* action)
{
    m_alerts = new desktop::Alerts(this);
    QSettings& options = programOptions();
    desktop::Alerts::Settings settings;
    settings.address = options.value(QStringLiteral("alerts/address")).toUrl();
    const QString format = options.value(QStringLiteral("alerts/format")).toString();
    for (int i = 0; i < 4; ++i)
        if (format == QLatin1String(kAlertFormats[i]))
            settings.format = desktop::Alerts::Format(i);
    // Kept as "20:00"; read also as written by hand ("20点", "20：00").
    if (const std::optional<int> summary = refresh::minutesFromText(
            options.value(QStringLiteral("alerts/summary")).toString().toStdU16String()))
        settings.summaryAt = QTime(*summary / 60, *summary % 60);
    settings.heartbeat = options.value(QStringLiteral("alerts/heartbeat")).toUrl();
    settings.heartbeatMinutes
        = std::max(1, options.value(QStringLiteral("alerts/minutes"), 5).toInt());
    m_alerts->setSettings(settings);
    m_alerts->setSummary([this] {
        const refresh::LocalDateTime today = m_clock.now();
        int successes = 0, failures = 0;
        for (const auto& tab : m_sites) {
            const refresh::History& history = tab->session->history();
            for (std::size_t i = 0; i < history.size(); ++i) {
                const refresh::HistoryEntry& e = history.at(i);
                if (e.skipped || e.when.year != today.year || e.when.month != today.month
                    || e.when.day != today.day)
                    continue;
                (e.success ? successes : failures) += 1;
            }
        }
        return QStringLiteral("今天：成功 %1 次，失败 %2 次").arg(successes).arg(failures);
    });
    // Noted where the person looks later: the lasting record, and stderr (never the address).
    connect(m_alerts, &desktop::Alerts::undelivered, this, [this](const QString& what) {
        std::fprintf(stderr,
            "dravik-resume-refresher: a message to the phone did not get through: %s\n",
            qPrintable(what));
        if (!m_record)
            return;
        desktop::HistoryStore::Row row;
        row.utcMs = QDateTime::currentMSecsSinceEpoch();
        row.localText = timestamp(m_clock.now());
        row.site = QStringLiteral("通知到手机");
        row.outcome = refresh::Outcome::Undelivered;
        row.reasonWords = what;
        row.automatic = true;
        m_record->add(row);
    });
    connect(action, &QAction::triggered, this, [this] {
        auto* dialog = new ui::AlertsDialog(m_alerts->settings(), this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::accepted, this, [this, dialog] {
            const std::optional<desktop::Alerts::Settings> edited = dialog->settings();
            if (!edited)
                return;
            keepOption(QStringLiteral("alerts/address"), edited->address.toString());
            keepOption(
                QStringLiteral("alerts/format"), QLatin1String(kAlertFormats[int(edited->format)]));
            keepOption(QStringLiteral("alerts/summary"),
                edited->summaryAt ? edited->summaryAt->toString(QStringLiteral("HH:mm"))
                                  : QString());
            keepOption(QStringLiteral("alerts/heartbeat"), edited->heartbeat.toString());
            keepOption(QStringLiteral("alerts/minutes"), edited->heartbeatMinutes);
            m_alerts->setSettings(*edited);
        });
        dialog->open();
    });
}

// The lasting record; one that cannot be used is said once, and the history stays in memory.
void TfrmZWebBrowse::openRecord()
{
    m_record = std::make_unique<desktop::HistoryStore>();
    const auto unusable = [this](const QString& path, const QString& reason) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("刷新记录"),
            QStringLiteral("无法使用刷新记录数据库：\n%1\n%2\n本次运行的刷新记录只保存在内存中。")
                .arg(QDir::toNativeSeparators(path), reason),
            QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("recordUnusable"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Over the window once it shows; an absent person's refreshes go on meanwhile.
        QTimer::singleShot(0, box, [box] { box->open(); });
    };
    if (!m_record->open()) {
        unusable(m_record->path(), m_record->error());
        m_record.reset();
        return;
    }
    connect(m_record.get(), &desktop::HistoryStore::failed, this,
        [this, unusable](const QString& reason) {
            unusable(m_record->path(), reason);
            // Not from within the store's own signal.
            QMetaObject::invokeMethod(this, &TfrmZWebBrowse::closeRecord, Qt::QueuedConnection);
        });
}

void TfrmZWebBrowse::closeRecord()
{
    // The window may be in one of its own slots (a file dialog open for the export): it goes
    // once that has returned, and shows nothing of the record meanwhile.
    if (m_recordWindow) {
        m_recordWindow->close();
        m_recordWindow->deleteLater();
        m_recordWindow = nullptr;
    }
    m_record.reset();
}

void TfrmZWebBrowse::showHistory()
{
    if (m_record) {
        // Kept up to date by the record as rows are written; it reads on a thread of its own.
        if (!m_recordWindow)
            m_recordWindow = new ui::RecordWindow(m_record.get(), this);
        m_recordWindow->show();
        m_recordWindow->raise();
        m_recordWindow->activateWindow();
        return;
    }
    if (!m_historyWindow)
        m_historyWindow = new ui::HistoryWindow(
            [this] {
                std::vector<ui::HistoryWindow::Site> sites;
                for (const auto& tab : m_sites)
                    sites.push_back({ tab->id, tab->session->title(), &tab->session->history() });
                return sites;
            },
            [this](const refresh::LocalDateTime& when) { return timestamp(when); }, this);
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

bool TfrmZWebBrowse::refreshPending() const { return m_current->refreshPending(); }

QString TfrmZWebBrowse::statusPanelText(int panel) const { return m_statusPanels[panel]->text(); }

void TfrmZWebBrowse::FormCreate() { setWindowTitle(QGuiApplication::applicationDisplayName()); }

bool TfrmZWebBrowse::viewShown(const SiteTab* tab) const
{
    return tab->view->isVisible() && !isMinimized();
}

namespace {
// A view the engine has not drawn again yet shows one colour.
bool drawn(const QImage& picture)
{
    if (picture.isNull())
        return false;
    const QRgb first = picture.pixel(0, 0);
    for (int y = 0; y < picture.height(); y += 8)
        for (int x = 0; x < picture.width(); x += 8)
            if (picture.pixel(x, y) != first)
                return true;
    return false;
}
}

// Pictures of failures that came while their view was hidden, once the engine has drawn it
// again: looked at until it shows more than one colour, for a few seconds at most (a page that
// is one colour is taken as it is).
void TfrmZWebBrowse::takePendingPictures()
{
    for (const auto& tab : m_sites) {
        if (!tab->pendingPicture || !viewShown(tab.get()) || tab->pictureLook)
            continue;
        auto* look = new QTimer(this);
        tab->pictureLook = look;
        look->setInterval(kPictureLook);
        connect(look, &QTimer::timeout, this, [this, look, id = tab->id, tries = 0]() mutable {
            SiteTab* t = nullptr;
            for (const auto& each : m_sites)
                if (each->id == id)
                    t = each.get();
            const bool over = !t || !t->pendingPicture || !viewShown(t) || !m_record;
            const QImage picture = over ? QImage() : t->view->grab().toImage();
            if (!over && !drawn(picture) && ++tries < kPictureLooks)
                return;
            if (!over) {
                const auto [site, utcMs] = *std::exchange(t->pendingPicture, std::nullopt);
                m_record->addPicture(site, utcMs, picture);
            }
            if (t)
                t->pictureLook = nullptr;
            look->deleteLater();
        });
        look->start();
    }
}

// Written only when the window moved or changed size: a run that changed nothing writes nothing.
void TfrmZWebBrowse::keepGeometry()
{
    const QByteArray now = saveGeometry();
    if (!m_shownGeometry.isEmpty() && now != std::exchange(m_shownGeometry, now))
        keepOption(kWindowGeometry, now);
}

bool TfrmZWebBrowse::anyAutomatic() const
{
    for (const auto& tab : m_sites)
        if (tab->session->refreshesByItself())
            return true;
    return false;
}

// Closing the window ends every site's refreshing: while any refreshes by itself, the person
// chooses between the tray, quitting and staying; the choice may be kept.
void TfrmZWebBrowse::closeEvent(QCloseEvent* event)
{
    const QString kept = programOptions().value(kCloseChoice).toString();
    const bool tray = m_tray->shown();
    if (std::exchange(m_closeDecided, false) || !anyAutomatic() || kept == QLatin1String("quit")) {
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
    auto* box = new QMessageBox(QMessageBox::Question, windowTitle(),
        QStringLiteral("还有网站在自动更新简历，关闭窗口后就不再刷新。"), QMessageBox::NoButton,
        this);
    box->setObjectName(QStringLiteral("closeQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* toTray = nullptr;
    if (tray) {
        toTray = box->addButton(QStringLiteral("最小化到托盘(&M)"), QMessageBox::AcceptRole);
        box->setInformativeText(QStringLiteral("最小化到托盘：窗口收起，网站照常刷新。"));
    }
    QPushButton* quit = box->addButton(QStringLiteral("退出(&Q)"), QMessageBox::DestructiveRole);
    QPushButton* stay = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    for (QPushButton* button : { toTray, quit, stay })
        if (button) {
            button->setObjectName(button == toTray ? QStringLiteral("btnToTray")
                    : button == quit               ? QStringLiteral("btnQuit")
                                                   : QStringLiteral("btnStay"));
            button->setAccessibleName(QString(button->text())
                                          .remove(QStringLiteral("(&M)"))
                                          .remove(QStringLiteral("(&Q)")));
        }
    box->setDefaultButton(toTray ? toTray : stay);
    box->setEscapeButton(stay);
    auto* never = new QCheckBox(QStringLiteral("不再询问(&N)"), box);
    never->setAccessibleName(QStringLiteral("不再询问"));
    box->setCheckBox(never);
    m_closeQuestion = box;
    connect(box, &QMessageBox::finished, this, [this, box, toTray, quit, never] {
        QAbstractButton* chosen = box->clickedButton();
        const bool toTheTray = toTray && chosen == toTray;
        if (never->isChecked() && (toTheTray || chosen == quit))
            keepOption(kCloseChoice, toTheTray ? QStringLiteral("tray") : QStringLiteral("quit"));
        if (toTheTray) {
            hide();
        } else if (chosen == quit) {
            m_closeDecided = true;
            // Once the question has gone.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
    });
    box->open();
}

void TfrmZWebBrowse::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        takePendingPictures();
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
    takePendingPictures();
    // Restoring a minimized window is a spontaneous show: it must not leave the user's page.
    if (!event->spontaneous())
        FormShow();
    if (!m_storageProblem.isEmpty()) {
        // Said once, without holding up the start.
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
            QStringLiteral("无法保存登录状态：%1\n登录状态只保留到程序关闭。")
                .arg(m_storageProblem),
            QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("storageProblemDialog"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        m_storageProblem.clear();
    }
}

bool TfrmZWebBrowse::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtAddress && event->type() == QEvent::KeyPress)
        edtAddressKeyPress(static_cast<QKeyEvent*>(event)->key());
    if (watched == edtBtnName && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            showElementOfKey();
    }
    if (watched == m_statusPanels[1]) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            showHistory();
            return true;
        }
        if (event->type() == QEvent::ToolTip) {
            // Made when asked for, so that nothing wakes the program to keep it current: why the
            // last refresh failed and when, the page's dialog, then the next refresh.
            QString tip = nextRefreshText();
            if (!m_current->reportTip().isEmpty())
                tip = m_current->reportTip() + QLatin1Char('\n') + tip;
            QToolTip::showText(
                static_cast<QHelpEvent*>(event)->globalPos(), plainTip(tip), m_statusPanels[1]);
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
    for (const auto& tab : m_sites) {
        const QString address = tab->session->settings().address;
        if (!resuming || address.isEmpty()) {
            showHelpPage(tab.get());
            continue;
        }
        if (std::exchange(tab->resumeAutomatic, false))
            tab->session->setAutomaticOnceLoaded();
        tab->view->Navigate(address);
    }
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
    if (m_current->refreshesByItself())
        showHelpWindow();
    else
        ShowHelpPage();
}

void TfrmZWebBrowse::showHelpWindow()
{
    if (!m_helpWindow) {
        m_helpWindow = new browser::WebBrowser(m_profiles->shared(), this);
        m_helpWindow->setWindowFlag(Qt::Window);
        m_helpWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_helpWindow->setObjectName(QStringLiteral("helpWindow"));
        m_helpWindow->setAccessibleName(QStringLiteral("帮助"));
        m_helpWindow->setWindowTitle(QStringLiteral("帮助 · %1").arg(windowTitle()));
        m_helpWindow->resize(760, 560);
        m_helpWindow->Navigate(browser::helpPageUrl().toString());
    }
    m_helpWindow->show();
    m_helpWindow->raise();
    m_helpWindow->activateWindow();
}

void TfrmZWebBrowse::WebBrowser1BeforeNavigate2(const QUrl& url)
{
    edtAddress->setText(url.toString());
}

void TfrmZWebBrowse::ShowHelpPage() { showHelpPage(m_currentTab); }

void TfrmZWebBrowse::showHelpPage(SiteTab* tab)
{
    // The program leaves the page here, not the person: a page's "leave this page?" is not asked.
    tab->view->webPage()->leaveWithoutAsking();
    tab->view->Navigate(browser::helpPageUrl().toString());
    if (tab == m_currentTab)
        edtAddress->setText(kDefaultSiteAddress);
    else
        tab->addressText = kDefaultSiteAddress;
}

void TfrmZWebBrowse::btnFreshClick() { RefreshResume(); }

void TfrmZWebBrowse::RefreshResume() { m_current->refresh(false); }

void TfrmZWebBrowse::chkStartClick()
{
    m_current->setAutomatic(chkStart->isChecked());
    m_tray->setAutomatic(chkStart->isChecked());
    updateTray();
}

void TfrmZWebBrowse::divSecondChange()
{
    m_current->setSeconds(refresh::secondsFromText(divSecond->cleanText().toStdU16String()));
    chkStart->setChecked(true);
}
