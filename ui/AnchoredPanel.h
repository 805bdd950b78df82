#pragma once

#include <QFrame>
#include <QList>

namespace ui {

/// A panel whose children sit at fixed positions from its left edge, except those anchored to
/// its right edge: they keep their distance to it when the panel is resized, either moving
/// (buttons) or stretching (a field anchored left and right).
class AnchoredPanel : public QFrame {
    Q_OBJECT
public:
    /// `designWidth` is the width the children's positions were laid out for.
    AnchoredPanel(int designWidth, QWidget* parent = nullptr);

    /// Keeps `child`'s distance to the right edge by moving it.
    void anchorRight(QWidget* child);
    /// Keeps `child`'s distance to the right edge by stretching it.
    void stretchRight(QWidget* child);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Anchor {
        QWidget* child;
        int rightGap;
        bool stretch;
    };
    void place(const Anchor& anchor);

    int m_designWidth;
    QList<Anchor> m_anchors;
};

} // namespace ui
