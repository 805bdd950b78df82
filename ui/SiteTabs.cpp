/*
 * Keeps one tab and one stacked page per site, in Sites' order, so that m_tabs, the tab bar's
 * indices and Sites' indices match. Sites' added, removing, moved and page-replacing signals drive
 * add, remove, the reordering and attachView, and the bar's own moves go back to Sites through
 * move. Each site's signals are passed on only while it is m_current, but every site's tab is
 * relabelled through updateTab. A picture asked for while a view is hidden waits in its tab until
 * takePendingPictures finds the view shown.
 */
#include "ui/SiteTabs.h"

#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "site/SiteSession.h"
#include "site/Sites.h"
#include "ui/SiteTabBar.h"
#include "ui/Texts.h"

#include <QImage>
#include <QPainter>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>

namespace ui {

namespace {

    // The longest tab text in characters: a 20-character title shows its first 15 characters and
    // an ellipsis, while one of 16 stays whole.
    constexpr int kTabTextLength = 16;

    // The mark of a site's last refresh on its tab: a green or a red dot.
    // Green after a success, red after a failure, amber while the site waits for a login.
    QIcon stateIcon(const QColor& colour)
    {
        QPixmap dot(12, 12);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // A 9-pixel circle centred in the 12-pixel pixmap; the 1.5 offset keeps its antialiased
        // edge inside.
        painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        return QIcon(dot);
    }

    // A view the engine has not drawn again yet shows one colour.
    bool drawn(const QImage& picture)
    {
        if (picture.isNull())
            return false;
        // Every eighth pixel of every eighth row is compared with the top-left one, and any
        // difference counts as drawn; a 100×100 picture costs 13×13 = 169 reads.
        const QRgb first = picture.pixel(0, 0);
        for (int y = 0; y < picture.height(); y += 8)
            for (int x = 0; x < picture.width(); x += 8)
                if (picture.pixel(x, y) != first)
                    return true;
        return false;
    }

} // namespace

// A site's place among the tabs: the widget that holds the view of its page. The view goes
// before the page: a view must not outlive its page.
struct SiteTabs::SiteTab : QWidget {
    // The session is not owned here; Sites keeps it.
    explicit SiteTab(site::SiteSession* site)
        : session(site)
    {
        // This layout is where attachView puts each view, so the view of a replaced page takes the
        // same place.
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    site::SiteSession* session;
    // Destroyed with the members, before the QWidget base deletes the remaining children. It is
    // also reset on its own when the site's page is replaced.
    std::unique_ptr<browser::WebBrowser> view;
    // What the address field should say when this site is shown again; it starts as the
    // constructor's addressText.
    QString addressText;
    // A picture still to take, once the view shows.
    std::function<void(const QImage&)> pendingPicture;
    // Asked before each attempt. While it returns false, the waiting picture is neither taken nor
    // dropped.
    std::function<bool()> pictureWanted;
    // Null while no look runs, so takePendingPictures starts at most one timer per tab; the
    // QPointer clears itself when the timer is deleted.
    QPointer<QTimer> pictureLook; // while the view shown again is looked at
};

SiteTabs::SiteTabs(site::Sites* sites, const QString& addressText, QWidget* parent)
    : QWidget(parent)
    , m_sites(sites)
    , m_bar(new SiteTabBar(this))
    , m_pages(new QStackedWidget(this))
    , m_addressText(addressText)
{
    setObjectName(QStringLiteral("sites"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_bar);
    layout->addWidget(m_pages, 1);
    m_pages->setObjectName(QStringLiteral("sitePages"));
    // A tab a site, shown from the second site on.
    m_bar->setObjectName(QStringLiteral("siteTabs"));
    m_bar->setAccessibleName(QStringLiteral("网站"));
    m_bar->setTabsClosable(true);
    m_bar->setMovable(true);
    m_bar->setExpanding(false);
    m_bar->setDocumentMode(true);
    m_bar->setElideMode(Qt::ElideRight);
    m_bar->setContextMenuPolicy(Qt::CustomContextMenu);
    // Hidden until add finds more than one tab.
    m_bar->hide();

    // Existing sites are added in order, so tab i is Sites' site i.
    for (int i = 0; i < sites->count(); ++i)
        add(sites->at(i), i);
    connect(sites, &site::Sites::added, this, &SiteTabs::add);
    connect(sites, &site::Sites::removing, this, &SiteTabs::remove);
    // Kept once the site has gone: never a list on its way there.
    connect(sites, &site::Sites::removed, this, &SiteTabs::keptChanged);
    connect(sites, &site::Sites::moved, this, [this](int from, int to) {
        // The tabMoved handler reorders m_tabs before it calls Sites::move, so a match at `to`
        // means this move came from the bar.
        if (m_tabs[std::size_t(to)]->session == m_sites->at(to))
            return; // the tab bar moved it: the tabs are in that order already
        // Blocked so that the bar's tabMoved does not call Sites::move a second time.
        const QSignalBlocker block(m_bar);
        m_bar->moveTab(from, to);
        auto moving = std::move(m_tabs[std::size_t(from)]);
        m_tabs.erase(m_tabs.begin() + from);
        m_tabs.insert(m_tabs.begin() + to, std::move(moving));
        emit keptChanged();
    });
    // The old view is deleted while the old page still exists.
    connect(sites, &site::Sites::pageReplacing, this,
        [this](site::SiteSession* site) { tabOf(site)->view.reset(); });
    connect(sites, &site::Sites::pageReplaced, this, [this](site::SiteSession* site) {
        attachView(tabOf(site));
        // The new view may already be on screen, so the waiting pictures are tried on it.
        takePendingPictures();
    });

    connect(m_bar, &QTabBar::currentChanged, this, [this](int index) {
        // The bar gives -1 when it has no current tab, which has no entry in m_tabs.
        if (index >= 0 && index < int(m_tabs.size()))
            showTab(m_tabs[std::size_t(index)].get());
        emit keptChanged();
    });
    connect(m_bar, &QTabBar::tabMoved, this, [this](int from, int to) {
        // m_tabs is reordered first, matching the bar, so the moved handler above finds the tab
        // already at `to` and returns.
        auto moving = std::move(m_tabs[std::size_t(from)]);
        m_tabs.erase(m_tabs.begin() + from);
        m_tabs.insert(m_tabs.begin() + to, std::move(moving));
        m_sites->move(from, to);
        emit keptChanged();
    });
    connect(m_bar, &QTabBar::tabCloseRequested, this,
        [this](int index) { emit closeRequested(m_tabs[std::size_t(index)]->session); });
    connect(m_bar, &QTabBar::customContextMenuRequested, this, [this](QPoint at) {
        const int index = m_bar->tabAt(at);
        if (index < 0)
            return;
        // Right-clicking a tab makes it current first, so the menu and the signals passed on
        // concern the same site.
        m_bar->setCurrentIndex(index);
        emit menuRequested(m_tabs[std::size_t(index)]->session, m_bar->mapToGlobal(at));
    });
}

SiteTabs::~SiteTabs()
{
    // Disconnecting first means that no handler runs on m_tabs while it is being emptied.
    disconnect(m_sites, nullptr, this, nullptr);
    disconnect(m_bar, nullptr, this, nullptr);
    for (const auto& tab : m_tabs)
        disconnect(tab->session, nullptr, this, nullptr);
    // Each view goes while its page is still there.
    m_tabs.clear();
}

QTabBar* SiteTabs::tabBar() const { return m_bar; }

site::SiteSession* SiteTabs::currentSite() const
{
    // Null before the first tab is shown and after the last one is removed.
    return m_current ? m_current->session : nullptr;
}

browser::WebBrowser* SiteTabs::currentView() const
{
    return m_current ? m_current->view.get() : nullptr;
}

browser::WebBrowser* SiteTabs::viewOf(const site::SiteSession* site) const
{
    const SiteTab* tab = tabOf(site);
    return tab ? tab->view.get() : nullptr;
}

SiteTabs::SiteTab* SiteTabs::tabOf(const site::SiteSession* site) const
{
    // A linear search; a site without a tab gives null.
    for (const auto& tab : m_tabs)
        if (tab->session == site)
            return tab.get();
    return nullptr;
}

int SiteTabs::indexOf(const SiteTab* tab) const
{
    for (std::size_t i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i].get() == tab)
            return int(i);
    return -1;
}

void SiteTabs::setCurrentSite(site::SiteSession* site)
{
    if (SiteTab* tab = tabOf(site))
        showTab(tab);
}

void SiteTabs::step(int by)
{
    const int count = int(m_tabs.size());
    // Adding count keeps the sum non-negative on a step back: with 3 tabs, -1 from tab 0 gives (0
    // - 1 + 3) % 3 = 2.
    m_bar->setCurrentIndex((m_bar->currentIndex() + by + count) % count);
}

QString SiteTabs::addressText(const site::SiteSession* site) const
{
    const SiteTab* tab = tabOf(site);
    return tab ? tab->addressText : QString();
}

void SiteTabs::setAddressText(const site::SiteSession* site, const QString& text)
{
    if (SiteTab* tab = tabOf(site))
        tab->addressText = text;
}

void SiteTabs::add(site::SiteSession* site, int index)
{
    // The tab joins the stack and gets its view before it enters m_tabs at `index`, the index
    // Sites gave it.
    auto made = std::make_unique<SiteTab>(site);
    SiteTab* tab = made.get();
    tab->addressText = m_addressText;
    m_pages->addWidget(tab);
    attachView(tab);
    m_tabs.insert(m_tabs.begin() + index, std::move(made));

    // The current site's signals go on as the current site's; every site's change shows on its
    // tab.
    connect(site, &site::SiteSession::reported, this,
        [this](site::SiteSession* from, const QString& text) {
            // currentSite is read when the signal arrives, so a site that has stopped being
            // current is no longer passed on.
            if (from == currentSite())
                emit reported(text);
        });
    connect(site, &site::SiteSession::refreshFinished, this,
        [this](site::SiteSession* from, bool success) {
            updateTab(tabOf(from));
            emit siteChanged(from);
            if (from == currentSite())
                emit refreshFinished(success);
        });
    connect(site, &site::SiteSession::dialogTipChanged, this, [this](site::SiteSession* from) {
        if (from == currentSite())
            emit dialogTipChanged();
    });
    connect(
        site, &site::SiteSession::automaticChanged, this, [this](site::SiteSession* from, bool on) {
            if (from == currentSite())
                emit automaticChanged(on);
            emit siteChanged(from);
        });
    // Both signals share one handler, which only relabels the tab and tells listeners.
    for (auto changed : { &site::SiteSession::shownChanged, &site::SiteSession::missedRun })
        connect(site, changed, this, [this](site::SiteSession* from) {
            updateTab(tabOf(from));
            emit siteChanged(from);
        });
    connect(site, &site::SiteSession::waitingChanged, this, [this](site::SiteSession* from) {
        updateTab(tabOf(from));
        emit siteChanged(from);
    });
    connect(site, &site::SiteSession::settingsChanged, this, &SiteTabs::keptChanged);

    {
        // Blocked so that inserting the tab cannot reach the currentChanged handler before
        // updateTab has labelled it; the first tab is shown by showTab below.
        const QSignalBlocker block(m_bar);
        m_bar->insertTab(index, QString());
    }
    updateTab(tab);
    // One site shows no tab bar, only its page.
    m_bar->setVisible(m_tabs.size() > 1);
    if (!m_current)
        showTab(tab);
}

void SiteTabs::remove(site::SiteSession* site)
{
    SiteTab* tab = tabOf(site);
    const int index = indexOf(tab);
    // A site without a tab is ignored.
    if (index < 0)
        return;
    // Its signals are cut before the tab goes, so none reaches a handler that would look the tab
    // up.
    disconnect(site, nullptr, this, nullptr);
    // The tab bar is quiet meanwhile: what is kept is written once, when the site has gone.
    {
        const QSignalBlocker block(m_bar);
        // A neighbour is shown while the tab still stands at `index`: the one to its left, or the
        // one to its right when it is first. With tabs A B C and A removed, B is shown.
        if (tab == m_current) {
            m_current = nullptr;
            if (m_tabs.size() > 1)
                showTab(m_tabs[std::size_t(index > 0 ? index - 1 : index + 1)].get());
        }
        std::unique_ptr<SiteTab> gone = std::move(m_tabs[std::size_t(index)]);
        m_tabs.erase(m_tabs.begin() + index);
        m_bar->removeTab(index);
        // Indices shift after the removal, so the bar is pointed at the current tab's new index,
        // or -1 when no tab remains.
        m_bar->setCurrentIndex(indexOf(m_current));
        gone.reset(); // the view goes before the page
    }
    m_bar->setVisible(m_tabs.size() > 1);
}

// A view of the site's page, in the site's tab.
void SiteTabs::attachView(SiteTab* tab)
{
    site::SiteSession* session = tab->session;
    // A new view on whatever page the session holds now; this runs again for each replaced page.
    tab->view = std::make_unique<browser::WebBrowser>(session->page());
    browser::WebBrowser* view = tab->view.get();
    view->setObjectName(QStringLiteral("WebBrowser1"));
    view->setAccessibleName(QStringLiteral("网页"));
    tab->layout()->addWidget(view);

    connect(view, &browser::WebBrowser::BeforeNavigate2, this, [this, session](const QUrl& url) {
        // Another site's navigation is stored as its address text and shows once that tab becomes
        // current.
        if (session == currentSite())
            emit beforeNavigate(url);
        else
            setAddressText(session, url.toString());
    });
    // Picking the button on the page gives its key; like typing it, that starts nothing.
    connect(view, &browser::WebBrowser::pickRequested, this, [this, session](QPointF at) {
        // The pick answers later. The QPointer drops the answer if the tabs have gone, and the
        // answer is passed on only if the site is still current.
        QPointer<SiteTabs> self(this);
        session->pick(at, [self, session](const browser::WebPageAutomation::Picked& picked) {
            if (self && session == self->currentSite())
                emit self->picked(picked);
        });
    });
}

void SiteTabs::updateTab(SiteTab* tab)
{
    const int index = indexOf(tab);
    if (index < 0)
        return;
    const QString title = tab->session->title();
    const std::optional<bool> last = tab->session->history().lastOutcome();
    m_bar->setTabText(index,
        title.size() > kTabTextLength ? title.left(kTabTextLength - 1) + QStringLiteral("…")
                                      : title);
    // The tooltip reads from the top: waiting reason, failure line, title, address.
    QString tip = title + QLatin1Char('\n') + tab->session->page()->url().toString();
    if (const QString failure = tab->session->failureLine(); !failure.isEmpty())
        tip = failure + QLatin1Char('\n') + tip;
    const bool waiting = tab->session->waitingForLogin();
    if (waiting)
        tip = QStringLiteral("等待登录：%1\n%2").arg(tab->session->waitingReason(), tip);
    m_bar->setTabToolTip(index, plainTip(tip));
    // Waiting for a login outranks the last outcome; a site with no refresh yet has no icon.
    m_bar->setTabIcon(index,
        waiting    ? stateIcon(QColor(0xef, 0x8c, 0x00))
            : last ? stateIcon(*last ? QColor(0x2e, 0x7d, 0x32) : QColor(0xc6, 0x28, 0x28))
                   : QIcon());
    m_bar->setAccessibleTabName(
        index, QStringLiteral("%1，%2").arg(title, stateWord(waiting, last)));
}

void SiteTabs::showTab(SiteTab* tab)
{
    if (m_current == tab)
        return;
    // m_current is set before setCurrentIndex, so the currentChanged that the call raises comes
    // back here and stops at the check above.
    m_current = tab;
    m_bar->setCurrentIndex(indexOf(tab));
    m_pages->setCurrentWidget(tab);
    emit currentSiteChanged(tab->session);
}

bool SiteTabs::viewShown(const SiteTab* tab) const
{
    // A tab behind another in the stack is not visible, and a minimized window counts as hidden
    // too.
    return tab->view && tab->view->isVisible() && !window()->isMinimized();
}

void SiteTabs::takePicture(
    site::SiteSession* site, std::function<void(const QImage&)> taken, std::function<bool()> wanted)
{
    SiteTab* tab = tabOf(site);
    if (!tab)
        return;
    // Any earlier waiting picture for this site is dropped, so at most one waits per tab.
    tab->pendingPicture = nullptr;
    if (!taken)
        return;
    // Taken at once when the view is on screen and the picture is wanted; otherwise it is kept for
    // takePendingPictures.
    if (viewShown(tab) && wanted()) {
        taken(tab->view->grab().toImage());
        return;
    }
    tab->pendingPicture = std::move(taken);
    tab->pictureWanted = std::move(wanted);
}

// Pictures of failures that came while their view was hidden, once the engine has drawn it
// again: looked at until it shows more than one colour, for a few seconds at most (a page that
// is one colour is taken as it is).
void SiteTabs::takePendingPictures()
{
    for (const auto& tab : m_tabs) {
        if (!tab->pendingPicture || !viewShown(tab.get()) || tab->pictureLook
            || !tab->pictureWanted())
            continue;
        auto* look = new QTimer(this);
        tab->pictureLook = look;
        look->setInterval(kPictureLook);
        connect(
            look, &QTimer::timeout, this, [this, look, site = tab->session, tries = 0]() mutable {
                SiteTab* t = tabOf(site);
                // When nothing is left to take, the look stops without calling anything.
                const bool over = !t || !t->pendingPicture || !viewShown(t) || !t->pictureWanted();
                const QImage picture = over ? QImage() : t->view->grab().toImage();
                // Up to kPictureLooks grabs 250 ms apart: a view still one colour at the 20th
                // grab, about five seconds on, is taken as it is.
                if (!over && !drawn(picture) && ++tries < kPictureLooks)
                    return;
                if (!over)
                    std::exchange(t->pendingPicture, nullptr)(picture);
                if (t)
                    t->pictureLook = nullptr;
                // deleteLater, because the timer is inside its own timeout.
                look->deleteLater();
            });
        look->start();
    }
}

} // namespace ui
