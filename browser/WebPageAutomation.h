#pragma once

#include "refresh/PageAutomation.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class QJsonObject;

namespace browser {

class WebPage;

/// Finds and clicks elements on a page of the embedded browser. The lookup runs in a script world
/// of its own, which the page's scripts cannot see or tamper with and which works even where the
/// page has scripts switched off. The key reaches the script as a JSON string, never as code.
///
/// The engine answers asynchronously and may never answer (a hung page, an open dialog, a dead
/// render process, a navigation that swallows the answer). So each attempt gets exactly one
/// answer: the page's, or NoAnswer when the time limit passes or the render process dies first.
/// A late answer to an earlier attempt is ignored, and a script that starts after its attempt's
/// time limit clicks nothing. An attempt left without an answer has the page checked: a page that
/// answers nothing at all has its render process ended, and the page recovers.
///
/// Dialogs the page opens while an attempt is under way and after its click are answered by the
/// page (WebPage::programClickStarted), until the person uses the page.
class WebPageAutomation : public QObject, public refresh::PageAutomation {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit { 10000 };
    /// A script that has not started by this long before the limit clicks nothing.
    static constexpr std::chrono::milliseconds kAnswerMargin { 1000 };

    explicit WebPageAutomation(WebPage* page, QObject* parent = nullptr,
        std::chrono::milliseconds timeLimit = kDefaultTimeLimit);
    ~WebPageAutomation() override;

    void clickThroughAll(const std::u16string& key, Done done) override;
    void clickById(const std::u16string& key, Done done) override;

    /// Outlines for a moment the element the next refresh would click with `key`, without
    /// clicking it; `found` tells whether there is one.
    void show(const QString& key, std::function<void(bool found)> found);
    /// The key of the element at `at` (page coordinates), or of the nearest element around it
    /// that takes clicks: the most stable key that finds exactly it. The element is outlined for
    /// a moment. `picked` is not called when there is nothing there.
    struct Picked {
        QString key;
        bool inForeignFrame = false; ///< the point is in a frame of another site: no key
    };
    void pick(QPointF at, std::function<void(const Picked&)> picked);

private:
    void start(const std::u16string& key, bool byId, Done done);
    void answer(quint64 attempt, refresh::ClickOutcome outcome);
    /// Runs the lookup with `args`; a click's deadline (on steadyMs()) goes in as the page's clock
    /// reads it. `done` gets the lookup's answer, or an empty one when the run was lost.
    void runLookup(const QJsonObject& args, std::optional<double> steadyDeadline,
        std::function<void(QString)> done);

    QPointer<WebPage> m_page;
    std::chrono::milliseconds m_timeLimit;
    QTimer m_deadline;
    quint64 m_attempt = 0;
    Done m_done; // of the attempt under way; empty when none is
    // The page's clock minus ours, for the document shown; empty until the page has answered.
    std::optional<double> m_pageClockOffset;
};

} // namespace browser
