/*
 * A status-bar tool button whose menu opens at once when pressed. The menu has a history entry,
 * triggered by Ctrl+H, that is passed on as historyRequested, and a disabled line about the next
 * automatic refresh.
 */
#include "ui/MoreButton.h"

#include <QAction>
#include <QMenu>

namespace ui {

MoreButton::MoreButton(std::function<QString()> nextRefreshText, QWidget* parent)
    : QToolButton(parent)
    , m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("btnMore"));
    setText(QStringLiteral("更多"));
    setAccessibleName(QStringLiteral("更多"));
    setToolTip(QStringLiteral("刷新记录、下次自动刷新的时间"));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setFocusPolicy(Qt::StrongFocus);
    m_menu->setObjectName(QStringLiteral("moreMenu"));
    m_history = m_menu->addAction(QStringLiteral("刷新记录(&H)"));
    m_history->setObjectName(QStringLiteral("actHistory"));
    m_history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(m_history, &QAction::triggered, this, &MoreButton::historyRequested);
    m_menu->addSeparator();
    m_nextRefresh = m_menu->addAction(QString());
    m_nextRefresh->setObjectName(QStringLiteral("actNextRefresh"));
    m_nextRefresh->setEnabled(false);
    // The line's text is asked of nextRefreshText each time the menu is about to show. Being
    // disabled, it can be read but not chosen.
    connect(m_menu, &QMenu::aboutToShow, this,
        [this, nextRefreshText] { m_nextRefresh->setText(nextRefreshText()); });
    setMenu(m_menu);
}

} // namespace ui
