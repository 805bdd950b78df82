#include "ui/FitToText.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace ui {

namespace {
    int heightForWidth(QWidget* widget, int width)
    {
        QLayout* layout = widget->layout();
        layout->activate();
        return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                           : widget->sizeHint().height();
    }
}

void fitToText(QWidget* window, int width, QScrollArea* scroll)
{
    QLayout* layout = window->layout();
    if (!layout)
        return;
    layout->activate();
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Leave room for the window's frame, which the layout does not count.
    const int frame = 60;
    const int widest = std::max(200, room.width() - frame);
    const int tallest = std::max(200, room.height() - frame);
    width = std::clamp(width, std::min(window->minimumSizeHint().width(), widest), widest);
    int height = 0;
    if (scroll && scroll->widget() && scroll->widget()->layout()) {
        const QMargins margins = layout->contentsMargins();
        const int inner = width - margins.left() - margins.right() - 2 * scroll->frameWidth();
        const int content = heightForWidth(scroll->widget(), inner);
        // The rest of the window as it is, the scrolled part as tall as its content.
        height = layout->totalSizeHint().height() - scroll->sizeHint().height() + content
            + 2 * scroll->frameWidth();
        if (height > tallest) {
            // Cut to the screen: the content scrolls, and gets room for the scroll bar.
            const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            width = std::min(widest, width + bar);
        }
        scroll->setMinimumHeight(std::min(content, tallest / 2));
    } else {
        height = heightForWidth(window, width);
    }
    height = std::clamp(height, std::min(window->minimumSizeHint().height(), tallest), tallest);
    window->resize(width, height);
}

} // namespace ui
