#include "ui/fmMain.h"

#include "browser/Downloads.h"
#include "browser/HelpScheme.h"
#include "browser/Profile.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "desktop/KeptSettings.h"
#include "desktop/Notifier.h"
#include "refresh/ElementKey.h"
#include "refresh/Schedule.h"
#include "site/Profiles.h"
#include "site/SiteSession.h"
#include "site/Timer.h"
#include "ui/AnchoredPanel.h"
#include "ui/HistoryWindow.h"
#include "ui/LocaleClock.h"
#include "ui/MoreButton.h"
#include "ui/QuietCursor.h"
#include "ui/SpinEdit.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWebEnginePage>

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
    createUnattendedParts();
    QCoreApplication::instance()->installEventFilter(new ui::QuietCursor(this));
    wireEvents();
    FormCreate();
}

TfrmZWebBrowse::~TfrmZWebBrowse()
{
    // What the kept settings still wait to write is written now; nothing more follows.
    m_keeping = false;
    delete std::exchange(m_keptWriter, nullptr);
    for (const auto& tab : m_sites)
        disconnect(tab->session.get(), nullptr, this, nullptr);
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
    m_statusPanels[0]->setText(QStringLiteral("Dravik · www.example.com · 电话 555-0100"));
    m_statusPanels[1]->setMinimumWidth(50);
    StatusBar1->addWidget(m_statusPanels[0]);
    StatusBar1->addWidget(m_statusPanels[1], 1);

    Panel1 = new ui::AnchoredPanel(kClientWidth, client);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kPanelHeight);
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setAccessibleName(QStringLiteral("工具栏"));
    layout->addWidget(Panel1);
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

    btnMore = new ui::MoreButton([this] { return nextRefreshText(); }, StatusBar1);
    btnMore->setFixedHeight(kStatusBarHeight - 4); // the bar keeps a margin above its widgets
    StatusBar1->addPermanentWidget(btnMore);
}

// The page first, then the panel's controls as they read, then "更多".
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
}

TfrmZWebBrowse::SiteTab* TfrmZWebBrowse::addSite(const site::SiteSession::Settings& settings)
{
    auto tab = std::make_unique<SiteTab>();
    tab->session = std::make_unique<site::SiteSession>(
        m_profiles->forLogin(settings.login), settings, m_clock, this);
    site::SiteSession* session = tab->session.get();
    tab->view = std::make_unique<browser::WebBrowser>(session->page());
    browser::WebBrowser* view = tab->view.get();
    view->setObjectName(QStringLiteral("WebBrowser1"));
    view->setAccessibleName(QStringLiteral("网页"));
    tab->addressText = kDefaultSiteAddress;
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

    connect(session, &site::SiteSession::reported, this,
        [this](site::SiteSession* site, const QString& text) {
            if (site != m_current)
                return;
            m_statusPanels[1]->setText(text);
            emit refreshReported(text);
        });
    connect(session, &site::SiteSession::refreshFinished, this, &TfrmZWebBrowse::refreshEnded);
    connect(session, &site::SiteSession::dialogTipChanged, this, [this](site::SiteSession* site) {
        if (site == m_current)
            m_statusPanels[1]->setToolTip(plainTip(site->dialogTip()));
    });
    connect(session, &site::SiteSession::automaticChanged, this,
        [this](site::SiteSession* site, bool on) {
            if (site == m_current)
                chkStart->setChecked(on);
            updateTray();
        });
    connect(session, &site::SiteSession::settingsChanged, this, [this] { keepState(); });

    m_sites.push_back(std::move(tab));
    return m_sites.back().get();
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
    m_statusPanels[1]->setToolTip(plainTip(m_current->dialogTip()));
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
    connect(edtBtnName, &QLineEdit::textChanged, this,
        [this](const QString& key) { m_current->setKey(key); });
    m_statusPanels[1]->installEventFilter(this);
    edtBtnName->installEventFilter(this);
}

void TfrmZWebBrowse::createUnattendedParts()
{
    m_storageProblem = browser::profileStorageProblem();
    m_notifier = new desktop::Notifier(this);
    connect(m_notifier, &desktop::Notifier::activated, this, &TfrmZWebBrowse::bringToFront);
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

    m_tray = new ui::TrayIcon(this);
    connect(m_tray, &ui::TrayIcon::showWindowRequested, this, &TfrmZWebBrowse::bringToFront);
    connect(m_tray, &ui::TrayIcon::refreshRequested, btnFresh, &QPushButton::click);
    connect(m_tray, &ui::TrayIcon::automaticToggled, chkStart, &QCheckBox::click);
    connect(m_tray, &ui::TrayIcon::historyRequested, this, &TfrmZWebBrowse::showHistory);
    connect(m_tray, &ui::TrayIcon::quitRequested, this, &QWidget::close);
    createResumeOptions();
}

void TfrmZWebBrowse::showElementOfKey()
{
    const QString key
        = QString::fromStdU16String(refresh::trimElementKey(edtBtnName->text().toStdU16String()));
    if (key.isEmpty())
        return;
    QPointer<QLineEdit> field(edtBtnName);
    m_current->showElement(key, [field, key](bool found) {
        if (!field)
            return;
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
    auto* resume = new QAction(QStringLiteral("启动时继续上次的自动更新"), menu);
    resume->setObjectName(QStringLiteral("actResume"));
    resume->setCheckable(true);
    auto* autostart = new QAction(QStringLiteral("登录系统后自动启动"), menu);
    autostart->setObjectName(QStringLiteral("actAutostart"));
    autostart->setCheckable(true);
    autostart->setChecked(m_autostart->enabled());
    menu->insertAction(before, resume);
    menu->insertAction(before, autostart);
    menu->insertSeparator(before);

    site::SiteSession::Settings first;
    const std::optional<desktop::KeptSettings::State> state = m_kept->load();
    if (state) {
        // Back where the user left off: the page, the fields, and the schedule once it has loaded.
        m_keeping = true;
        resume->setChecked(true);
        m_resumeOnShow = !state->address.isEmpty();
        first.address = state->address;
        first.key = state->key;
        first.seconds = state->seconds;
    }
    SiteTab* tab = addSite(first);
    tab->resumeAutomatic = m_keeping && state->automatic;
    showSite(tab);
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
    const site::SiteSession::Settings settings = m_current->settings();
    desktop::KeptSettings::State state;
    state.address = settings.address;
    state.key = settings.key;
    state.seconds = settings.seconds;
    state.automatic = settings.automatic;
    m_keptWriter->keep(state);
}

QString TfrmZWebBrowse::timestamp(const refresh::LocalDateTime& when) const
{
    return QString::fromStdU16String(refresh::timestampText(m_clock, when));
}

void TfrmZWebBrowse::refreshEnded(site::SiteSession* site, bool success, refresh::Notice notice)
{
    const refresh::History& history = site->history();
    const refresh::LocalDateTime when = history.at(0).when;
    if (notice == refresh::Notice::Failing) {
        const auto& last = history.lastSuccess();
        m_notifier->notify(QStringLiteral("简历刷新失败"),
            QStringLiteral("刷新时间：%1\n上次成功：%2\n可能已退出登录，或网页已经改变。")
                .arg(timestamp(when), last ? timestamp(*last) : QStringLiteral("还没有成功过")),
            kRefreshTopic);
    } else if (notice == refresh::Notice::Recovered) {
        m_notifier->notify(QStringLiteral("简历刷新已恢复"),
            QStringLiteral("刷新时间：%1").arg(timestamp(when)), kRefreshTopic);
    }
    if (m_historyWindow && m_historyWindow->isVisible())
        m_historyWindow->refill();
    updateTray();
    if (site == m_current)
        emit refreshFinished(success);
}

void TfrmZWebBrowse::updateTray()
{
    if (!m_tray->shown() || !m_current)
        return;
    const std::optional<bool> last = m_current->history().lastOutcome();
    m_tray->setFailed(last && !*last);
    m_tray->setToolTip(QStringLiteral("%1\n%2").arg(
        last ? m_current->reportText() : QStringLiteral("还没有刷新过"), nextRefreshText()));
}

QString TfrmZWebBrowse::nextRefreshText() const { return m_current->nextRefreshText(); }

const refresh::History& TfrmZWebBrowse::history() const { return m_current->history(); }

browser::Downloads* TfrmZWebBrowse::downloads() const { return m_profiles->downloads(); }

void TfrmZWebBrowse::showHistory()
{
    if (!m_historyWindow)
        m_historyWindow = new ui::HistoryWindow(
            m_current->history(),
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

void TfrmZWebBrowse::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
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
            // Made when asked for, so that nothing wakes the program to keep it current.
            QString tip = nextRefreshText();
            if (!m_current->dialogTip().isEmpty())
                tip = m_current->dialogTip() + QLatin1Char('\n') + tip;
            QToolTip::showText(
                static_cast<QHelpEvent*>(event)->globalPos(), plainTip(tip), m_statusPanels[1]);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmZWebBrowse::FormShow()
{
    if (!std::exchange(m_resumeOnShow, false)) {
        ShowHelpPage();
        return;
    }
    // Resuming: the kept pages instead of the help page, and automatic refresh once a page has
    // loaded, its first refresh one full period after that.
    for (const auto& tab : m_sites) {
        if (std::exchange(tab->resumeAutomatic, false))
            tab->session->setAutomaticOnceLoaded();
        tab->view->Navigate(tab->session->settings().address);
    }
}

void TfrmZWebBrowse::btnGoClick() { WebBrowser1->Navigate(edtAddress->text()); }

void TfrmZWebBrowse::edtAddressKeyPress(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        btnGoClick();
}

void TfrmZWebBrowse::btnHelpClick() { ShowHelpPage(); }

void TfrmZWebBrowse::WebBrowser1BeforeNavigate2(const QUrl& url)
{
    edtAddress->setText(url.toString());
}

void TfrmZWebBrowse::ShowHelpPage()
{
    // The program leaves the page here, not the person: a page's "leave this page?" is not asked.
    WebBrowser1->webPage()->leaveWithoutAsking();
    WebBrowser1->Navigate(browser::helpPageUrl().toString());
    edtAddress->setText(kDefaultSiteAddress);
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
