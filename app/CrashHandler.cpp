#include "app/CrashHandler.h"

#define BACKWARD_HAS_DW 1
#include <backward.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <pthread.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

namespace app {

namespace {

    constexpr int kFatalSignals[] = { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL };
    std::string g_reportDir;

    void makeDirs(const std::string& path)
    {
        for (std::size_t i = 1; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/')
                ::mkdir(path.substr(0, i).c_str(), 0700);
        }
    }

    void writeTrace(std::FILE* out, const char* what, backward::StackTrace& trace)
    {
        std::fprintf(out, "dravik-resume-refresher crashed: %s\n", what);
        backward::Printer printer;
        printer.snippet = false;
        printer.address = true;
        printer.print(trace, out);
        std::fflush(out);
    }

    // `context` is the signal's machine context: the trace then starts where the fault happened
    // rather than in this handler, which runs on a stack of its own.
    [[noreturn]] void report(const char* what, int sig, ucontext_t* context = nullptr)
    {
        backward::StackTrace trace;
        if (context) {
            void* faultAt = reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_RIP]);
            trace.load_from(faultAt, 64, context);
        } else {
            trace.load_here(64);
            trace.skip_n_firsts(2);
        }
        writeTrace(stderr, what, trace);

        char path[4096];
        std::snprintf(path, sizeof path, "%s/crash-%ld-%d.txt", g_reportDir.c_str(),
            static_cast<long>(std::time(nullptr)), static_cast<int>(::getpid()));
        makeDirs(g_reportDir);
        if (std::FILE* file = std::fopen(path, "w")) {
            writeTrace(file, what, trace);
            std::fclose(file);
            std::fprintf(stderr, "crash report written to %s\n", path);
        }
        // End the way the signal would have ended us, so the exit status tells the truth.
        std::signal(sig, SIG_DFL);
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
        ::raise(sig);
        std::_Exit(128 + sig);
    }

    void onSignal(int sig, siginfo_t*, void* context)
    {
        // A second fault while reporting ends the process at once.
        for (int s : kFatalSignals)
            std::signal(s, SIG_DFL);
        report(strsignal(sig), sig, static_cast<ucontext_t*>(context));
    }

    void onTerminate()
    {
        std::string what = "std::terminate";
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                what += std::string(": uncaught exception: ") + e.what();
            } catch (...) {
                what += ": uncaught exception of unknown type";
            }
        }
        for (int s : kFatalSignals)
            std::signal(s, SIG_DFL);
        report(what.c_str(), SIGABRT);
    }

} // namespace

std::string defaultCrashReportDir()
{
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/state";
    else
        base = "/tmp";
    return base + "/dravik-resume-refresher";
}

void installCrashHandler(const std::string& reportDir)
{
    g_reportDir = reportDir;

    // Resolving symbols takes far more stack than a signal stack usually gets.
    static char altStack[1024 * 1024];
    stack_t ss {};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);

    struct sigaction action { };
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : kFatalSignals)
        ::sigaction(s, &action, nullptr);

    std::set_terminate(onTerminate);
}

} // namespace app
