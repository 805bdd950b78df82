#include "browser/WebBrowser.h"

#include "browser/HelpScheme.h"
#include "browser/WebPage.h"

#include <QAction>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWebEngineContextMenuRequest>
#include <QWheelEvent>
#include <algorithm>
#include <array>

namespace {
// The zoom steps of common browsers, in percent.
constexpr std::array kZoomSteps { 25, 33, 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250,
    300, 400, 500 };
}

namespace browser {

WebBrowser::WebBrowser(QWebEngineProfile* profile, QWidget* parent)
    : WebBrowser(new WebPage(profile), parent)
{
    m_page->setParent(this);
    m_ownsPage = true;
}

WebBrowser::WebBrowser(WebPage* page, QWidget* parent)
    : QWebEngineView(parent)
    , m_page(page)
{
    setPage(m_page);
    connect(m_page, &WebPage::beforeNavigate, this, [this](const QUrl& url, bool isMainFrame) {
        if (isMainFrame && url == m_announcedByNavigate) {
            m_announcedByNavigate.clear();
            return;
        }
        emit BeforeNavigate2(url);
    });
    addShortcuts();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->installEventFilter(this);
}

void WebBrowser::addShortcuts()
{
    const auto add = [this](QList<QKeySequence> keys, auto slot) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    add({ QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Back) }, [this] { back(); });
    add({ QKeySequence(Qt::ALT | Qt::Key_Right), QKeySequence(Qt::Key_Forward) },
        [this] { forward(); });
    add({ QKeySequence(Qt::Key_F5), QKeySequence(Qt::Key_Refresh) }, [this] { reload(); });
    add({ QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal) },
        [this] { zoomStep(+1); });
    add({ QKeySequence(Qt::CTRL | Qt::Key_Minus) }, [this] { zoomStep(-1); });
    add({ QKeySequence(Qt::CTRL | Qt::Key_0) }, [this] { zoomStep(0); });
}

void WebBrowser::zoomStep(int direction)
{
    const int now = qRound(zoomFactor() * 100);
    int next = 100;
    if (direction > 0) {
        auto it = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), now);
        next = it == kZoomSteps.end() ? kZoomSteps.back() : *it;
    } else if (direction < 0) {
        auto it = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), now);
        next = it == kZoomSteps.begin() ? kZoomSteps.front() : *std::prev(it);
    }
    setZoomFactor(next / 100.0);
}

// The engine shows pages in a child widget that it replaces now and then; keys, mouse buttons,
// touch and the wheel reach it, not the view, so they are watched there.
bool WebBrowser::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: // a key the window's shortcuts take (F5, Alt+Left)
    case QEvent::InputMethod: // text typed through an input method
    case QEvent::TouchBegin:
        // The person at the screen uses the page: what it asks now is for them to answer.
        if (!m_page->programTyping())
            m_page->personActed();
        break;
    case QEvent::MouseButtonRelease: {
        const auto button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::BackButton || button == Qt::ForwardButton) {
            triggerPageAction(
                button == Qt::BackButton ? QWebEnginePage::Back : QWebEnginePage::Forward);
            return true;
        }
        break;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            if (const int dy = wheel->angleDelta().y(); dy != 0)
                zoomStep(dy > 0 ? +1 : -1);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

WebBrowser::~WebBrowser()
{
    // A page of the view's own goes before the view, and so before the profile it belongs to.
    if (m_ownsPage)
        delete m_page;
}

QUrl WebBrowser::urlForAddress(const QString& address)
{
    if (address.trimmed().isEmpty())
        return QUrl(QStringLiteral("about:blank"));
    return QUrl::fromUserInput(address);
}

void WebBrowser::Navigate(const QString& address)
{
    // The engine announces a navigation only once it has started, after this returns. Callers
    // count on the announcement coming before Navigate returns (so that what they write
    // afterwards stands), so it is made here and the engine's own is passed over.
    const QUrl url = urlForAddress(address);
    m_announcedByNavigate = url;
    emit BeforeNavigate2(url);
    m_page->navigationAsked(url);
    load(url);
    // A page of the same site goes to the same render process: if that one is stuck in a script,
    // the new page would never show. End it then, and load what was asked for.
    m_page->endIfUnresponsive(url);
}

void WebBrowser::contextMenuEvent(QContextMenuEvent* event)
{
    // The page's usual menu, with one more entry on top.
    QMenu* menu = createStandardContextMenu();
    menu->setObjectName(QStringLiteral("pageContextMenu"));
    const QPointF at = QPointF(lastContextMenuRequest()->position()) / zoomFactor();
    auto* pick = new QAction(QStringLiteral("设为刷新按钮"), menu);
    pick->setObjectName(QStringLiteral("actPickButton"));
    connect(pick, &QAction::triggered, this, [this, at] { emit pickRequested(at); });
    const QList<QAction*> actions = menu->actions();
    QAction* first = actions.isEmpty() ? nullptr : actions.first();
    menu->insertAction(first, pick);
    if (first)
        menu->insertSeparator(first);
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    menu->popup(event->globalPos());
}

bool WebBrowser::event(QEvent* event)
{
    if (event->type() == QEvent::ChildAdded) {
        if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
            child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

WebBrowser* WebBrowser::helpWindow(
    QWebEngineProfile* profile, const QString& title, QWidget* parent)
{
    auto* window = new WebBrowser(profile, parent);
    window->setWindowFlag(Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("helpWindow"));
    window->setAccessibleName(QStringLiteral("帮助"));
    window->setWindowTitle(title);
    window->resize(760, 560);
    window->Navigate(helpPageUrl().toString());
    return window;
}

} // namespace browser
