#pragma once

#include "browser/WebPageAutomation.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QImage;
class QStackedWidget;
class QTabBar;
class QUrl;

namespace browser {
class WebBrowser;
}

namespace site {
class SiteSession;
class Sites;
}

namespace ui {

class SiteTabBar;

/// The sites as a browser shows its tabs: a tab bar (shown from the second site on) above one
/// SiteTab a site, which owns the view of the site's page. It follows the sites as they come,
/// go, move and change their login, and passes on only the current site's signals, once more
/// for the new one when the current site changes: whoever shows the current site never asks
/// which site a signal is for.
class SiteTabs : public QWidget {
    Q_OBJECT
public:
    /// `sites` must outlive the tabs; `addressText` is what a site's address field says at first.
    SiteTabs(site::Sites* sites, const QString& addressText, QWidget* parent = nullptr);
    ~SiteTabs() override;

    site::Sites* sites() const { return m_sites; }
    site::SiteSession* currentSite() const;
    browser::WebBrowser* currentView() const;
    browser::WebBrowser* viewOf(const site::SiteSession* site) const;
    QTabBar* tabBar() const;
    void setCurrentSite(site::SiteSession* site);
    /// To the next (+1) or the previous (-1) site, round.
    void step(int by);

    /// What the address field says for a site while another is shown.
    QString addressText(const site::SiteSession* site) const;
    void setAddressText(const site::SiteSession* site, const QString& text);

    /// A picture of the site's view as it is drawn, given to `taken`; a view that is hidden or
    /// in a minimized window draws nothing, so its picture is taken once it shows again. An empty
    /// `taken` forgets the picture that waits.
    /// While `wanted` says no, the picture waits.
    void takePicture(site::SiteSession* site, std::function<void(const QImage&)> taken,
        std::function<bool()> wanted);
    /// The window showed or came back from minimized: the pictures that wait are taken.
    void takePendingPictures();
    static constexpr int kPictureLook = 250; // ms between looks at a view shown again
    static constexpr int kPictureLooks = 20;

signals:
    void currentSiteChanged(site::SiteSession* site);
    // The current site's.
    void reported(const QString& text);
    void refreshFinished(bool success);
    void dialogTipChanged();
    void automaticChanged(bool on);
    /// The current site's view is about to go to `url`.
    void beforeNavigate(const QUrl& url);
    /// The element the person picked on the current site's page.
    void picked(const browser::WebPageAutomation::Picked& picked);
    // Any site's.
    /// Its title, address, outcome or automatic refresh changed.
    void siteChanged(site::SiteSession* site);
    /// Something kept of it changed, or the sites' order.
    void keptChanged();
    void closeRequested(site::SiteSession* site);
    void menuRequested(site::SiteSession* site, QPoint global);

private:
    struct SiteTab;
    SiteTab* tabOf(const site::SiteSession* site) const;
    int indexOf(const SiteTab* tab) const;
    void add(site::SiteSession* site, int index);
    void remove(site::SiteSession* site);
    void attachView(SiteTab* tab);
    void updateTab(SiteTab* tab);
    void showTab(SiteTab* tab);
    bool viewShown(const SiteTab* tab) const;

    site::Sites* m_sites;
    SiteTabBar* m_bar;
    QStackedWidget* m_pages;
    std::vector<std::unique_ptr<SiteTab>> m_tabs;
    SiteTab* m_current = nullptr;
    QString m_addressText;
};

} // namespace ui
