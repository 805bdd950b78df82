// Installs the crash handler and then fails the way the first argument says, each in a function
// of its own that only this helper has, so a report can be checked for naming it.
#include "app/CrashHandler.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {
[[gnu::noinline, gnu::no_sanitize("undefined")]] void faultInDeepFunction(volatile int* p)
{
    *p = 42;
}
[[gnu::noinline]] void throwFromHelper() { throw std::runtime_error("nobody caught this"); }
[[gnu::noinline]] void abortFromHelper() { std::abort(); }
// glibc finds the second free inside the allocator and aborts there, holding its lock.
[[gnu::noinline]] void freeTwiceInHelper()
{
    char* volatile block = static_cast<char*>(std::malloc(48));
    std::free(block);
    std::free(block);
    __asm__ volatile("" ::: "memory"); // keeps this frame: no tail call into free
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
        throwFromHelper();
    else if (std::strcmp(argv[1], "abort") == 0)
        abortFromHelper();
    else if (std::strcmp(argv[1], "double-free") == 0)
        freeTwiceInHelper();
    return 0;
}
