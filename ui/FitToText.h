#pragma once

class QScrollArea;
class QWidget;

namespace ui {

/// Sizes a window whose layout holds wrapped text so that all of it shows at once: `width` wide
/// (or what its controls need, or the screen allows), and as tall as the text needs at that
/// width. A layout alone sizes such a window for a guess of the width, and cuts the text. Where
/// the window's content is in `scroll`, a window taller than the screen is cut to it and the
/// content scrolls, rather than being squeezed.
void fitToText(QWidget* window, int width, QScrollArea* scroll = nullptr);

} // namespace ui
