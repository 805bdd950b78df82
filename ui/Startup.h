#pragma once

#include <QString>

namespace ui {

/// The program's title: the window caption and its task-bar entry.
inline const QString kApplicationTitle = QStringLiteral("Dravik简历刷新器 V1.0");

/// What must be settled before the QApplication object exists: the program's identity (which
/// names its data directories) and the browser engine's scheme for built-in pages.
void prepareBeforeApplication();

/// What follows once the QApplication object exists: the title, the window icon and Qt's own
/// texts in Chinese.
void prepareApplication();

} // namespace ui
