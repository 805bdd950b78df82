#include "ui/fmMain.h"

#include "browser/Downloads.h"
#include "browser/HelpScheme.h"
#include "browser/Profile.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "browser/WebPageAutomation.h"
#include "desktop/KeptSettings.h"
#include "desktop/Notifier.h"
#include "refresh/ElementKey.h"
#include "refresh/RefreshAction.h"
#include "ui/AnchoredPanel.h"
#include "ui/HistoryWindow.h"
#include "ui/LocaleClock.h"
#include "ui/MoreButton.h"
#include "ui/QuietCursor.h"
#include "ui/SpinEdit.h"
#include "ui/Timer.h"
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
#include <QStatusBar>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>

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

TfrmZWebBrowse::TfrmZWebBrowse(QWidget* parent)
    : TfrmZWebBrowse(ui::localeClock(), parent)
{
}

TfrmZWebBrowse::TfrmZWebBrowse(refresh::Clock clock, QWidget* parent)
    : QMainWindow(parent)
    , m_profile(browser::createPersistentProfile())
{
    setObjectName(QStringLiteral("frmZWebBrowse"));
    createControls();
    m_automation = new browser::WebPageAutomation(WebBrowser1->webPage(), this);
    m_refresh = std::make_unique<refresh::RefreshAction>(
        *m_automation, [this] { return edtBtnName->text().toStdU16String(); },
        [this](const std::u16string& text) {
            m_statusPanels[1]->setText(QString::fromStdU16String(text));
            emit refreshReported(m_statusPanels[1]->text());
        },
        clock);
    m_clock = std::move(clock);
    m_refresh->onFinished([this](bool success) { refreshEnded(success); });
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
    // Every page must be gone before its profile, and the profile before the application, or the
    // profile's last writes (cookies of a fresh login) are lost.
    m_refresh.reset();
    delete m_automation;
    delete WebBrowser1;
    delete m_profile;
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

    WebBrowser1 = new browser::WebBrowser(m_profile, client);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setAccessibleName(QStringLiteral("网页"));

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
    layout->addWidget(WebBrowser1, 1);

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

    QWidget::setTabOrder(WebBrowser1, edtAddress);
    QWidget::setTabOrder(edtAddress, btnGo);
    QWidget::setTabOrder(btnGo, edtBtnName);
    QWidget::setTabOrder(edtBtnName, divSecond);
    QWidget::setTabOrder(divSecond, chkStart);
    QWidget::setTabOrder(chkStart, btnFresh);
    QWidget::setTabOrder(btnFresh, btnHelp);

    btnMore = new ui::MoreButton([this] { return nextRefreshText(); }, StatusBar1);
    btnMore->setFixedHeight(kStatusBarHeight - 4); // the bar keeps a margin above its widgets
    StatusBar1->addPermanentWidget(btnMore);
    QWidget::setTabOrder(btnHelp, btnMore);

    // The browser comes first in the tab order, so it starts with the focus: the page, not a
    // blinking cursor in the address field, which would wake the program twice a second.
    WebBrowser1->setFocus();

    Timer1 = new ui::Timer(60000, this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
}

void TfrmZWebBrowse::wireEvents()
{
    connect(WebBrowser1, &browser::WebBrowser::BeforeNavigate2, this,
        &TfrmZWebBrowse::WebBrowser1BeforeNavigate2);
    edtAddress->installEventFilter(this);
    connect(btnGo, &QPushButton::clicked, this, &TfrmZWebBrowse::btnGoClick);
    connect(btnHelp, &QPushButton::clicked, this, &TfrmZWebBrowse::btnHelpClick);
    connect(btnFresh, &QPushButton::clicked, this, &TfrmZWebBrowse::btnFreshClick);
    // Any change of the box, by the user or by divSecondChange, switches the timer.
    connect(chkStart, &QCheckBox::toggled, this, &TfrmZWebBrowse::chkStartClick);
    // Every change of the text, typed or stepped; the initial value was set before this.
    connect(divSecond, &ui::SpinEdit::textEdited, this, &TfrmZWebBrowse::divSecondChange);
    connect(Timer1, &ui::Timer::timeout, this, &TfrmZWebBrowse::Timer1Timer);
    // The page's answer to a click keeps its words where the refresh message stays untouched.
    connect(WebBrowser1->webPage(), &browser::WebPage::dialogAnswered, this,
        [this](const QString& message) {
            m_dialogTip
                = QStringLiteral("网页提示：%1（%2）").arg(message, timestamp(m_clock.now()));
            m_statusPanels[1]->setToolTip(plainTip(m_dialogTip));
            if (m_refresh->pending())
                m_dialogDuringRun = message;
            else
                m_history.attachDialogMessage(message.toStdU16String());
        });
    m_statusPanels[1]->installEventFilter(this);
    // Picking the button on the page fills the key; like typing it, that starts nothing.
    connect(WebBrowser1, &browser::WebBrowser::pickRequested, this, [this](QPointF at) {
        m_automation->pick(at, [this](const browser::WebPageAutomation::Picked& picked) {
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
    edtBtnName->installEventFilter(this);
}

void TfrmZWebBrowse::createUnattendedParts()
{
    m_loadRetry = new QTimer(this);
    m_loadRetry->setSingleShot(true);
    connect(m_loadRetry, &QTimer::timeout, this, [this] {
        if (m_failedLoad.isEmpty() || !chkStart->isChecked())
            return;
        ++m_loadRetries;
        WebBrowser1->load(m_failedLoad);
    });
    connect(WebBrowser1->page(), &QWebEnginePage::loadingChanged, this,
        [this](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                const QUrl ended = browser::endedPageOrigin(info.url());
                m_failedLoad = ended;
                if (ended.isEmpty())
                    m_loadRetries = 0;
            } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                m_failedLoad = info.url();
            } else if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus
                && info.url() != m_failedLoad) {
                m_failedLoad.clear(); // the person went elsewhere: no retry takes that back
            } else {
                return;
            }
            retryFailedLoad();
        });
    connect(chkStart, &QCheckBox::toggled, this, &TfrmZWebBrowse::retryFailedLoad);

    m_storageProblem = browser::profileStorageProblem();
    m_notifier = new desktop::Notifier(this);
    connect(m_notifier, &desktop::Notifier::activated, this, &TfrmZWebBrowse::bringToFront);
    m_downloads = new browser::Downloads(m_profile, {}, this);
    // One notice for the files that came together.
    connect(m_downloads, &browser::Downloads::allFinished, this,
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
    connect(chkStart, &QCheckBox::toggled, this, [this](bool on) {
        m_tray->setAutomatic(on);
        updateTray();
    });
    updateTray();
    createResumeOptions();
}

void TfrmZWebBrowse::showElementOfKey()
{
    const QString key
        = QString::fromStdU16String(refresh::trimElementKey(edtBtnName->text().toStdU16String()));
    if (key.isEmpty())
        return;
    QPointer<QLineEdit> field(edtBtnName);
    m_automation->show(key, [field, key](bool found) {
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

    if (const std::optional<desktop::KeptSettings::State> state = m_kept->load()) {
        // Back where the user left off: the page, the fields, and the schedule once it has loaded.
        m_keeping = true;
        resume->setChecked(true);
        m_resumeAddress = state->address;
        m_resumeOnShow = !state->address.isEmpty();
        m_resumeAutomatic = state->automatic;
        edtBtnName->setText(state->key);
        divSecond->setValue(state->seconds); // before the field's handler is wired: no event
        Timer1->setInterval(refresh::intervalForSeconds(state->seconds));
    }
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
    // Each change is written as it happens: a killed program or a power cut loses nothing shown.
    connect(WebBrowser1->page(), &QWebEnginePage::urlChanged, this, [this] { keepState(); });
    connect(edtBtnName, &QLineEdit::textChanged, this, [this] { keepState(); });
    connect(divSecond, &ui::SpinEdit::textEdited, this, [this] { keepState(); });
    connect(chkStart, &QCheckBox::toggled, this, [this] { keepState(); });
}

void TfrmZWebBrowse::keepState()
{
    if (!m_keeping)
        return;
    const QUrl shown = WebBrowser1->page()->url();
    desktop::KeptSettings::State state;
    // The help page is the program's own start; keep the page of the site instead.
    state.address = shown.scheme() == QLatin1String(browser::kAppScheme) || shown.isEmpty()
        ? m_resumeAddress
        : shown.toString().left(int(refresh::kMaxAddressLength));
    m_resumeAddress = state.address;
    state.key = edtBtnName->text();
    state.seconds = refresh::secondsFromText(divSecond->cleanText().toStdU16String());
    state.automatic = chkStart->isChecked();
    m_keptWriter->keep(state);
}

QString TfrmZWebBrowse::timestamp(const refresh::LocalDateTime& when) const
{
    return QString::fromStdU16String(refresh::timestampText(m_clock, when));
}

void TfrmZWebBrowse::refreshEnded(bool success)
{
    refresh::HistoryEntry entry;
    entry.when = m_clock.now();
    entry.steady = m_clock.steady();
    entry.success = success;
    entry.automatic = m_automaticRun;
    entry.address = WebBrowser1->url().toString().toStdU16String();
    entry.dialogMessage = std::exchange(m_dialogDuringRun, QString()).toStdU16String();
    const refresh::Notice notice = m_history.add(entry);
    if (notice == refresh::Notice::Failing) {
        const auto& last = m_history.lastSuccess();
        m_notifier->notify(QStringLiteral("简历刷新失败"),
            QStringLiteral("刷新时间：%1\n上次成功：%2\n可能已退出登录，或网页已经改变。")
                .arg(timestamp(entry.when),
                    last ? timestamp(*last) : QStringLiteral("还没有成功过")),
            kRefreshTopic);
    } else if (notice == refresh::Notice::Recovered) {
        m_notifier->notify(QStringLiteral("简历刷新已恢复"),
            QStringLiteral("刷新时间：%1").arg(timestamp(entry.when)), kRefreshTopic);
    }
    if (m_historyWindow && m_historyWindow->isVisible())
        m_historyWindow->refill();
    updateTray();
    emit refreshFinished(success);
}

void TfrmZWebBrowse::updateTray()
{
    if (!m_tray->shown())
        return;
    const std::optional<bool> last = m_history.lastOutcome();
    m_tray->setFailed(last && !*last);
    m_tray->setToolTip(QStringLiteral("%1\n%2").arg(
        last ? statusPanelText(1) : QStringLiteral("还没有刷新过"), nextRefreshText()));
}

void TfrmZWebBrowse::retryFailedLoad()
{
    const std::uint32_t period = Timer1->interval();
    if (m_failedLoad.isEmpty() || !chkStart->isChecked() || period == 0) {
        m_loadRetry->stop();
        return;
    }
    if (m_loadRetry->isActive())
        return;
    // 5 s, 10 s, 20 s ... up to the period, never more often than the refreshes come.
    const qint64 pause = std::min<qint64>(5000LL << std::min(m_loadRetries, 20), period);
    m_loadRetry->start(int(pause));
}

QString TfrmZWebBrowse::nextRefreshText() const
{
    const int remaining = Timer1->remainingTime();
    if (!Timer1->isActive() || remaining < 0)
        return QStringLiteral("自动更新未开启");
    return QStringLiteral("下次自动刷新：%1")
        .arg(QTime::currentTime().addMSecs(remaining).toString(QStringLiteral("HH:mm:ss")));
}

void TfrmZWebBrowse::showHistory()
{
    if (!m_historyWindow)
        m_historyWindow = new ui::HistoryWindow(
            m_history, [this](const refresh::LocalDateTime& when) { return timestamp(when); },
            this);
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

bool TfrmZWebBrowse::refreshPending() const { return m_refresh->pending(); }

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
            if (!m_dialogTip.isEmpty())
                tip = m_dialogTip + QLatin1Char('\n') + tip;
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
    // Resuming: the kept page instead of the help page, and automatic refresh once it has loaded,
    // its first refresh one full period after that.
    if (m_resumeAutomatic) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(WebBrowser1->page(), &QWebEnginePage::loadFinished, this, [this, once] {
            disconnect(*once);
            chkStart->setChecked(true);
        });
    }
    WebBrowser1->Navigate(m_resumeAddress);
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

void TfrmZWebBrowse::btnFreshClick()
{
    if (!m_refresh->pending())
        m_automaticRun = false;
    RefreshResume();
}

void TfrmZWebBrowse::RefreshResume() { m_refresh->run(); }

void TfrmZWebBrowse::chkStartClick() { Timer1->setEnabled(chkStart->isChecked()); }

void TfrmZWebBrowse::divSecondChange()
{
    const std::int32_t seconds = refresh::secondsFromText(divSecond->cleanText().toStdU16String());
    Timer1->setInterval(refresh::intervalForSeconds(seconds));
    chkStart->setChecked(true);
}

// A tick while a refresh is still waiting for the page is dropped by the refresh itself.
void TfrmZWebBrowse::Timer1Timer()
{
    if (!m_refresh->pending())
        m_automaticRun = true;
    RefreshResume();
}
