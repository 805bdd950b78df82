#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <functional>

namespace ui {

/// The program's title: the window caption and its task-bar entry.
inline const QString kApplicationTitle = QStringLiteral("Dravik简历刷新器 V1.0");

/// What must be settled before the QApplication object exists: the program's identity (which
/// names its data directories) and the browser engine's scheme for built-in pages.
void prepareBeforeApplication();

/// What follows once the QApplication object exists: the title, the window icon and Qt's own
/// texts in Chinese.
void prepareApplication();

/// The window's font: Tahoma 8 pt (11 px at 96 dpi) where it is installed, else the desktop's
/// sans-serif at that size.
QFont windowFont();

/// Calls `quitting` when the application is told to quit, before it closes its windows (as Qt
/// does first), while `context` lives.
void whenQuitting(QObject* context, std::function<void()> quitting);

} // namespace ui
