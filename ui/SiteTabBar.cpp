/*
 * Paints a 3-pixel bar in the highlight colour, inset 2 pixels, along the current tab's lower edge
 * while the bar has focus; each focus change repaints to add or remove it.
 */
#include "ui/SiteTabBar.h"

#include <QPainter>

namespace ui {

void SiteTabBar::paintEvent(QPaintEvent* event)
{
    QTabBar::paintEvent(event);
    if (!hasFocus() || currentIndex() < 0)
        return;
    const QRect tab = tabRect(currentIndex());
    QPainter painter(this);
    painter.fillRect(QRect(tab.left() + 2, tab.bottom() - 2, tab.width() - 4, 3),
        palette().color(QPalette::Highlight));
}

void SiteTabBar::focusInEvent(QFocusEvent* event)
{
    QTabBar::focusInEvent(event);
    update();
}

void SiteTabBar::focusOutEvent(QFocusEvent* event)
{
    QTabBar::focusOutEvent(event);
    update();
}

} // namespace ui
