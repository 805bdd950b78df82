#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

namespace ui {

/// Stops the text cursors blinking after a spell without keys or clicks, as GTK desktops do
/// (after 10 s); the next key, click or change of focus brings the blinking back. Each blink
/// repaints the window, and with the web view in it every repaint composites the whole window:
/// a cursor left blinking in the address field cost 1 % of a core, for days, with nobody there.
/// Installed on the application; where the desktop turned blinking off, it stays off.
class QuietCursor : public QObject {
    Q_OBJECT
public:
    explicit QuietCursor(
        QObject* parent = nullptr, std::chrono::milliseconds after = std::chrono::seconds(10));
    ~QuietCursor() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    /// True while this has the cursors standing still.
    bool quiet() const { return m_quiet; }

private:
    void wake();
    void rest();

    QTimer m_rest;
    int m_flashTime = 0; // the desktop's, while quiet
    bool m_quiet = false;
};

} // namespace ui
