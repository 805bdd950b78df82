#pragma once

class QWidget;

namespace ui {

/// Sizes a window whose layout holds wrapped text so that all of it shows at once: `width` wide
/// (or what its controls need, or the screen allows), and as tall as the text needs at that
/// width. A layout alone sizes such a window for a guess of the width, and cuts the text.
void fitToText(QWidget* window, int width);

} // namespace ui
