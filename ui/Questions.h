#pragma once

#include <QMessageBox>
#include <functional>

namespace ui {

/// What the person chose when asked whether to close a window while sites refresh by themselves.
enum class CloseChoice { Tray, Quit, Stay };

/// Asks, over `parent`, whether to put the window in the tray (where there is one: `tray`), quit,
/// or stay, with a box "不再询问"; `chosen` gets the answer and whether the box was ticked. The
/// question is open (not modal to the program) when this returns, and deletes itself.
QMessageBox* askToClose(
    QWidget* parent, bool tray, std::function<void(CloseChoice, bool dontAskAgain)> chosen);

/// Asks over `parent` whether to close the site titled `title`, which refreshes by itself; `yes`
/// is called when the person says so.
void askToCloseSite(QWidget* parent, const QString& title, std::function<void()> yes);

/// Says over `parent`, once it shows, that the record at `path` cannot be used, and why: the
/// refreshes of this run are kept in memory only.
void sayRecordUnusable(QWidget* parent, const QString& path, const QString& reason);

/// Says once over `parent` that the logins cannot be kept, and why (`problem`).
void sayStorageProblem(QWidget* parent, const QString& problem);

} // namespace ui
