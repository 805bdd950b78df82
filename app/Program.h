#pragma once

#include <functional>

class TfrmZWebBrowse;

namespace app {

/// The program's start-up, run and shut-down. `created` (for measurements) sees the window
/// right after it is created, before it is shown.
int runProgram(int argc, char** argv, const std::function<void(TfrmZWebBrowse&)>& created = {});

} // namespace app
