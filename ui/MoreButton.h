#pragma once

#include <QToolButton>
#include <functional>

class QAction;
class QMenu;

namespace ui {

/// "更多": the small button at the right end of the status bar, with a menu for what the window
/// has no room for. The line about the next automatic refresh is written when the menu opens, so
/// nothing wakes the program to keep it current.
class MoreButton : public QToolButton {
    Q_OBJECT
public:
    explicit MoreButton(std::function<QString()> nextRefreshText, QWidget* parent = nullptr);

    QAction* historyAction() const { return m_history; }
    /// For later entries of the menu.
    QMenu* moreMenu() const { return m_menu; }

signals:
    void historyRequested();

private:
    QMenu* m_menu;
    QAction* m_history;
    QAction* m_nextRefresh;
};

} // namespace ui
