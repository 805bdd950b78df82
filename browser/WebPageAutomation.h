#pragma once

#include "refresh/PageAutomation.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

class QWebEnginePage;

namespace browser {

/// Finds and clicks elements on a page of the embedded browser. The lookup runs in a script world
/// of its own, which the page's scripts cannot see or tamper with and which works even where the
/// page has scripts switched off. The key reaches the script as a JSON string, never as code.
///
/// The engine answers asynchronously and may never answer (a hung page, an open dialog, a dead
/// render process, a navigation that swallows the answer). So each attempt gets exactly one
/// answer: the page's, or NoAnswer when the time limit passes or the render process dies first.
/// A late answer to an earlier attempt is ignored.
class WebPageAutomation : public QObject, public refresh::PageAutomation {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit { 10000 };

    explicit WebPageAutomation(QWebEnginePage* page, QObject* parent = nullptr,
        std::chrono::milliseconds timeLimit = kDefaultTimeLimit);
    ~WebPageAutomation() override;

    void clickThroughAll(const std::u16string& key, Done done) override;
    void clickById(const std::u16string& key, Done done) override;

private:
    void start(const std::u16string& key, bool byId, Done done);
    void answer(quint64 attempt, refresh::ClickOutcome outcome);

    QPointer<QWebEnginePage> m_page;
    std::chrono::milliseconds m_timeLimit;
    QTimer m_deadline;
    quint64 m_attempt = 0;
    Done m_done; // of the attempt under way; empty when none is
};

} // namespace browser
