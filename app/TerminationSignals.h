#pragma once

class QObject;

namespace app {

/// Turns SIGTERM (desktop logout, `kill`, a service manager), SIGHUP (the terminal closed), SIGINT
/// and SIGQUIT (Ctrl+C, Ctrl+Backslash in a terminal) into a normal quit of the event loop, so
/// that the usual teardown runs and the browser profile writes what it has not written yet. The
/// signal handler only writes a byte to a pipe; the event loop reads it.
void quitOnTerminationSignals(QObject* parent);

} // namespace app
