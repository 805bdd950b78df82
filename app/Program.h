#pragma once

#include "refresh/Timestamp.h"

#include <functional>
#include <memory>

class QObject;
class TfrmZWebBrowse;

namespace site {
struct Passwords;
}

namespace app {

class Application;

/// The application object, with what must be settled before it exists (the program's identity,
/// the built-in pages' scheme) and what needs it (title, icon). `argc` must outlive it.
std::unique_ptr<Application> startApplication(int& argc, char** argv);

/// The desktop's keyring, asked only when a secret is kept, read or forgotten.
site::Passwords keyring(QObject* owner);

/// The window with its sites, as kept when the person asked for it, and with what follows their
/// refreshes (the record, the alerts, the notifications); they all go with the window. `clock`
/// renders the refresh times; by default the system clock in the user's locale.
std::unique_ptr<TfrmZWebBrowse> makeWindow();
std::unique_ptr<TfrmZWebBrowse> makeWindow(refresh::Clock clock);

/// The program's start-up, run and shut-down. `created` (for measurements) sees the window
/// right after it is created, before it is shown.
int runProgram(int argc, char** argv, const std::function<void(TfrmZWebBrowse&)>& created = {});

} // namespace app
