// Installs the crash handler and then fails the way the first argument says.
#include "app/CrashHandler.h"

#include <csignal>
#include <cstring>
#include <stdexcept>

namespace {
[[gnu::noinline, gnu::no_sanitize("undefined")]] void faultInDeepFunction(volatile int* p)
{
    *p = 42;
}
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    app::installCrashHandler(argv[2]);
    if (std::strcmp(argv[1], "segv") == 0)
        faultInDeepFunction(nullptr);
    else if (std::strcmp(argv[1], "throw") == 0)
        throw std::runtime_error("nobody caught this");
    else if (std::strcmp(argv[1], "abort") == 0)
        std::abort();
    return 0;
}
