/*
 * Shows a tray icon, where the desktop has one, with three icons made once at construction (plain,
 * red dot, amber dot) and a menu whose entries only emit signals for the window to act on. Without
 * a tray nothing is built; every setter checks the pointer it needs, so all of them then do
 * nothing. showSites reads every site to choose the icon and the tooltip. follow reruns it
 * whenever a site is added or removed, or the current site changes.
 */
#include "ui/TrayIcon.h"

#include "site/SiteSession.h"
#include "site/Sites.h"
#include "ui/SiteTabs.h"
#include "ui/Texts.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace ui {

namespace {
    // The program's icon with a dot of `colour` in its lower right corner.
    QIcon markedIcon(const QIcon& icon, const QColor& colour)
    {
        QPixmap pixmap = icon.pixmap(64, 64);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 4));
        painter.setBrush(colour);
        // The circle spans 34 to 62; the 4-pixel white pen straddles that edge and so reaches 64,
        // the pixmap's border.
        painter.drawEllipse(QRectF(34, 34, 28, 28));
        return QIcon(pixmap);
    }
}

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
{
    // The early return leaves m_tray, m_refresh, m_refreshAll and m_automatic null, which is what
    // shown() and the setters test.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_normal = QGuiApplication::windowIcon();
    m_failed = markedIcon(m_normal, QColor(0xd0, 0x20, 0x20));
    m_waiting = markedIcon(m_normal, QColor(0xef, 0x8c, 0x00));
    m_tray = new QSystemTrayIcon(m_normal, this);
    // The menu gets no parent, and the tray icon does not take ownership of it, so it is deleted
    // when this object is destroyed.
    auto* menu = new QMenu;
    connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
    connect(menu->addAction(QStringLiteral("显示窗口(&S)")), &QAction::triggered, this,
        &TrayIcon::showWindowRequested);
    m_refresh = menu->addAction(QStringLiteral("手动更新简历(&R)"));
    connect(m_refresh, &QAction::triggered, this, &TrayIcon::refreshRequested);
    m_refreshAll = menu->addAction(QStringLiteral("全部刷新(&L)"));
    m_refreshAll->setVisible(false);
    connect(m_refreshAll, &QAction::triggered, this, &TrayIcon::refreshAllRequested);
    m_automatic = menu->addAction(QStringLiteral("自动更新(&A)"));
    m_automatic->setCheckable(true);
    // A click on the entry is a click on the box; the box then sets the entry's check.
    connect(m_automatic, &QAction::triggered, this, [this](bool checked) {
        // Triggering has already flipped the check. Putting it back leaves the change to the box:
        // e.g. an unchecked entry yields checked=true, is reset to false, the box's click follows,
        // and its automaticChanged comes back through setAutomatic(true).
        m_automatic->setChecked(!checked);
        emit automaticToggled();
    });
    connect(menu->addAction(QStringLiteral("刷新记录(&H)")), &QAction::triggered, this,
        &TrayIcon::historyRequested);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("退出(&Q)")), &QAction::triggered, this,
        &TrayIcon::quitRequested);
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // Only a single or double click shows the window; a right click opens the context menu
        // instead.
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            emit showWindowRequested();
    });
    m_tray->show();
}

void TrayIcon::setState(bool failed, bool waiting)
{
    if (m_tray)
        m_tray->setIcon(waiting ? m_waiting : failed ? m_failed : m_normal);
}

void TrayIcon::setToolTip(const QString& text)
{
    if (m_tray)
        m_tray->setToolTip(text);
}

void TrayIcon::setSite(const QString& name, int sites)
{
    if (!m_refresh)
        return;
    // Named only where there is a choice of site: with one, the entries are plainly its.
    const QString of = sites > 1
        ? QStringLiteral("：%1").arg(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")))
        : QString();
    m_refresh->setText(QStringLiteral("手动更新简历%1(&R)").arg(of));
    m_automatic->setText(QStringLiteral("自动更新%1(&A)").arg(of));
    m_refreshAll->setVisible(sites > 1);
}

void TrayIcon::setAutomatic(bool on)
{
    if (m_automatic)
        m_automatic->setChecked(on);
}

void TrayIcon::showSites(const site::Sites& sites, const site::SiteSession* current)
{
    if (!shown() || !current)
        return;
    setSite(current->title(), sites.count());
    bool failed = false;
    bool waiting = false;
    for (int i = 0; i < sites.count(); ++i) {
        const std::optional<bool> last = sites.at(i)->history().lastOutcome();
        // An empty lastOutcome means the site has never refreshed, which does not count as a
        // failure.
        failed = failed || (last && !*last);
        waiting = waiting || sites.at(i)->waitingForLogin();
    }
    setState(failed, waiting);
    // With one site the tooltip is two lines: its state, then its next refresh.
    if (sites.count() == 1) {
        const std::optional<bool> last = current->history().lastOutcome();
        setToolTip(QStringLiteral("%1\n%2").arg(current->waitingForLogin()
                ? QStringLiteral("等待登录：%1").arg(current->waitingReason())
                : last ? current->reportText()
                       : QStringLiteral("还没有刷新过"),
            current->nextRefreshText()));
        return;
    }
    QStringList lines;
    for (int i = 0; i < sites.count(); ++i)
        lines << QStringLiteral("%1：%2").arg(sites.at(i)->title(),
            stateWord(sites.at(i)->waitingForLogin(), sites.at(i)->history().lastOutcome()));
    setToolTip(lines.join(QLatin1Char('\n')));
}

void TrayIcon::follow(const site::Sites* sites, const SiteTabs* tabs)
{
    // The lambda keeps the raw pointers, which is why both must outlive this object.
    const auto show = [this, sites, tabs] { showSites(*sites, tabs->currentSite()); };
    connect(tabs, &SiteTabs::siteChanged, this, show);
    connect(sites, &site::Sites::added, this, show);
    connect(sites, &site::Sites::removed, this, show);
    connect(tabs, &SiteTabs::automaticChanged, this, &TrayIcon::setAutomatic);
    connect(tabs, &SiteTabs::currentSiteChanged, this, [this, show](site::SiteSession* site) {
        // The check state is set before showing, so the menu matches the newly current site.
        setAutomatic(site->automatic());
        show();
    });
    // Shows the present state at once, rather than waiting for the first change.
    if (tabs->currentSite()) {
        setAutomatic(tabs->currentSite()->automatic());
        show();
    }
}

} // namespace ui
