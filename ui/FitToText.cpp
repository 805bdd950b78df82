#include "ui/FitToText.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ui {

void fitToText(QWidget* window, int width)
{
    QLayout* layout = window->layout();
    if (!layout)
        return;
    layout->activate();
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Leave room for the window's frame, which the layout does not count.
    const int frame = 60;
    width
        = std::clamp(width, window->minimumSizeHint().width(), std::max(200, room.width() - frame));
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                             : window->sizeHint().height();
    height = std::min(std::max(height, window->minimumSizeHint().height()), room.height() - frame);
    window->setMinimumHeight(std::min(height, room.height() - frame));
    window->resize(width, height);
}

} // namespace ui
