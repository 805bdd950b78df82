/*
 * Each anchored child's gap to the right edge is taken from its geometry when it is anchored, so
 * children must be placed first. Every resize then moves or widens each anchored child to keep
 * that gap.
 */
#include "ui/AnchoredPanel.h"

namespace ui {

AnchoredPanel::AnchoredPanel(int designWidth, QWidget* parent)
    : QFrame(parent)
    , m_designWidth(designWidth)
{
    resize(designWidth, height());
}

void AnchoredPanel::anchorRight(QWidget* child)
{
    // With a design width of 400 and a child covering columns 300 to 379, the gap is 400 − 379 − 1
    // = 20.
    m_anchors.append({ child, m_designWidth - child->geometry().right() - 1, false });
}

void AnchoredPanel::stretchRight(QWidget* child)
{
    m_anchors.append({ child, m_designWidth - child->geometry().right() - 1, true });
}

void AnchoredPanel::place(const Anchor& anchor)
{
    QRect r = anchor.child->geometry();
    const int right = width() - anchor.rightGap; // one past the child's last column
    if (anchor.stretch)
        r.setWidth(qMax(0, right - r.left()));
    else
        r.moveLeft(right - r.width());
    anchor.child->setGeometry(r);
}

void AnchoredPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    for (const Anchor& anchor : m_anchors)
        place(anchor);
}

} // namespace ui
