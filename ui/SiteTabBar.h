#pragma once

#include <QTabBar>

namespace ui {

/// The sites' tabs. With the keyboard's focus on them, the current tab is marked plainly (a bar
/// in the highlight colour along its lower edge): the style's own dotted frame is hard to see.
class SiteTabBar : public QTabBar {
    Q_OBJECT
public:
    using QTabBar::QTabBar;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

} // namespace ui
