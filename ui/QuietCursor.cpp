/*
 * An event filter for the application that stops text cursors blinking after a spell without
 * input. A single-shot timer, started in the constructor and restarted on every key, click,
 * input-method event, focus change or window activation, calls rest. rest saves the desktop's
 * flash time and sets it to 0; wake puts the saved value back. The destructor wakes, so the flash
 * time is not left at 0 when this object goes away.
 */
#include "ui/QuietCursor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>
#include <utility>

namespace ui {

QuietCursor::QuietCursor(QObject* parent, std::chrono::milliseconds after)
    : QObject(parent)
{
    m_rest.setSingleShot(true);
    m_rest.setInterval(after);
    connect(&m_rest, &QTimer::timeout, this, &QuietCursor::rest);
    m_rest.start();
}

QuietCursor::~QuietCursor() { wake(); }

bool QuietCursor::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        wake();
        m_rest.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void QuietCursor::wake()
{
    // The flash time is restored only when this object was the one that set it to 0.
    if (std::exchange(m_quiet, false))
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

void QuietCursor::rest()
{
    QStyleHints* hints = QGuiApplication::styleHints();
    // A flash time already at 0 or below is the desktop's own choice. Nothing is saved, so wake
    // leaves it off.
    if (m_quiet || hints->cursorFlashTime() <= 0)
        return;
    m_flashTime = hints->cursorFlashTime();
    m_quiet = true;
    hints->setCursorFlashTime(0);
}

} // namespace ui
