#pragma once

#include <string>

namespace app {

/// Installs the process-wide handler of fatal failures: on a fatal signal (SIGSEGV, SIGABRT,
/// SIGBUS, SIGFPE, SIGILL) or std::terminate it writes a report with a symbolized stack trace to
/// stderr and to a file in `reportDir`, then ends the process with the signal's default action.
/// Install it first, before anything else can fail.
void installCrashHandler(const std::string& reportDir);

/// The directory reports go to: $XDG_STATE_HOME (or ~/.local/state), then the program's name.
std::string defaultCrashReportDir();

} // namespace app
