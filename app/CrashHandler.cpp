#include "app/CrashHandler.h"

#include <elfutils/libdwfl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

// What runs inside the signal handler may not allocate, lock or format with stdio: the crash may
// have happened inside the allocator, holding its lock. So everything is prepared at install time,
// the handler writes only the signal and raw frame addresses with write(2), and the names of the
// frames are found by a child process (this executable again, started with a raw fork system call
// and execve, which run no fork handlers), that reads the crashed process's memory map from /proc
// while the crashed process waits for it.

namespace app {

namespace {

    constexpr int kFatalSignals[] = { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL };
    constexpr int kMaxFrames = 64;
    constexpr int kSymbolizeWithinMs = 3000;
    constexpr char kSymbolizePidVar[] = "DRAVIK_CRASH_SYMBOLIZE_PID";
    constexpr char kSymbolizeReportVar[] = "DRAVIK_CRASH_SYMBOLIZE_REPORT";

    int g_dirFd = -1;
    char g_reportDir[3072];

    // --- async-signal-safe helpers ---

    void put(int fd, const char* text)
    {
        if (fd < 0)
            return;
        std::size_t left = std::strlen(text);
        while (left > 0) {
            const ssize_t n = ::write(fd, text, left);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return;
            }
            text += n;
            left -= std::size_t(n);
        }
    }

    // Writes `value` in `base` into `out` (at least 24 bytes); returns out.
    char* number(char* out, unsigned long long value, unsigned base = 10)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        int i = 0;
        if (base == 16) {
            out[i++] = '0';
            out[i++] = 'x';
        }
        while (n > 0)
            out[i++] = digits[--n];
        out[i] = '\0';
        return out;
    }

    void append(char* buffer, std::size_t size, const char* text)
    {
        const std::size_t used = std::strlen(buffer);
        std::size_t i = 0;
        while (text[i] != '\0' && used + i + 1 < size) {
            buffer[used + i] = text[i];
            ++i;
        }
        buffer[used + i] = '\0';
    }

    const char* signalName(int sig)
    {
        switch (sig) {
        case SIGSEGV:
            return "SIGSEGV (segmentation fault)";
        case SIGABRT:
            return "SIGABRT (aborted)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGFPE:
            return "SIGFPE (arithmetic error)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        default:
            return "signal";
        }
    }

    void putBoth(int fd, const char* text)
    {
        put(STDERR_FILENO, text);
        put(fd, text);
    }

    // Starts this executable to name the frames in `reportPath`, and waits for it a while.
    void symbolizeOutside(const char* reportPath)
    {
        static char pidVar[64], reportVar[sizeof g_reportDir + 128];
        char digits[24];
        pidVar[0] = '\0';
        append(pidVar, sizeof pidVar, kSymbolizePidVar);
        append(pidVar, sizeof pidVar, "=");
        append(pidVar, sizeof pidVar, number(digits, (unsigned long long)::getpid()));
        reportVar[0] = '\0';
        append(reportVar, sizeof reportVar, kSymbolizeReportVar);
        append(reportVar, sizeof reportVar, "=");
        append(reportVar, sizeof reportVar, reportPath);
        char* const argv[] = { const_cast<char*>("dravik-crash-symbolizer"), nullptr };
        char* const envp[] = { pidVar, reportVar, nullptr };

        // The raw system call: glibc's fork() would run the allocator's fork handlers, which take
        // the very lock a crash inside the allocator may hold. The child only calls execve.
        const pid_t child = pid_t(::syscall(SYS_fork));
        if (child == 0) {
            ::execve("/proc/self/exe", argv, envp);
            ::_exit(127);
        }
        if (child < 0)
            return;
        for (int waited = 0; waited < kSymbolizeWithinMs; waited += 10) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) != 0)
                return;
            const timespec tenMs { 0, 10 * 1000 * 1000 };
            ::nanosleep(&tenMs, nullptr);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }

    // The whole report, from inside a signal handler or std::terminate.
    [[noreturn]] void report(const char* what, int sig, void* faultAt)
    {
        // A second fault while reporting ends the process at once.
        for (int s : kFatalSignals)
            std::signal(s, SIG_DFL);

        char name[96] = "crash-", digits[24];
        append(name, sizeof name, number(digits, (unsigned long long)std::time(nullptr)));
        append(name, sizeof name, "-");
        append(name, sizeof name, number(digits, (unsigned long long)::getpid()));
        append(name, sizeof name, ".txt");
        const int fd = g_dirFd < 0
            ? -1
            : ::openat(g_dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

        putBoth(fd, "dravik-resume-refresher crashed: ");
        putBoth(fd, what);
        putBoth(fd, "\nRaw frames:\n");
        void* frames[kMaxFrames];
        const int count = ::backtrace(frames, kMaxFrames);
        // The frames of this handler come first; the one that faulted is marked.
        if (faultAt) {
            putBoth(fd, "  fault ");
            putBoth(fd, number(digits, (unsigned long long)faultAt, 16));
            putBoth(fd, "\n");
        }
        for (int i = 0; i < count; ++i) {
            putBoth(fd, "  frame ");
            putBoth(fd, number(digits, (unsigned long long)frames[i], 16));
            putBoth(fd, "\n");
        }
        if (fd >= 0) {
            ::close(fd);
            char path[sizeof g_reportDir + sizeof name + 2] = "";
            append(path, sizeof path, g_reportDir);
            append(path, sizeof path, "/");
            append(path, sizeof path, name);
            symbolizeOutside(path);
            put(STDERR_FILENO, "crash report written to ");
            put(STDERR_FILENO, path);
            put(STDERR_FILENO, "\n");
        }

        // End the way the signal would have ended us, so the exit status tells the truth.
        std::signal(sig, SIG_DFL);
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }

    void onSignal(int sig, siginfo_t*, void* context)
    {
        auto* uc = static_cast<ucontext_t*>(context);
        report(signalName(sig), sig,
            uc ? reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]) : nullptr);
    }

    void onTerminate()
    {
        // Not a signal handler: the heap is sound, and the exception's text can be had.
        static char what[1024];
        std::snprintf(what, sizeof what, "std::terminate");
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                std::snprintf(
                    what, sizeof what, "std::terminate: uncaught exception: %s", e.what());
            } catch (...) {
                std::snprintf(
                    what, sizeof what, "std::terminate: uncaught exception of unknown type");
            }
        }
        report(what, SIGABRT, nullptr);
    }

    // --- the symbolizing child ---

    void makeDirs(const std::string& path)
    {
        for (std::size_t i = 1; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/')
                ::mkdir(path.substr(0, i).c_str(), 0700);
        }
    }

    std::string describe(Dwfl* dwfl, unsigned long long address, bool returnAddress)
    {
        // A return address points after its call; the call's line is the one before it.
        const Dwarf_Addr at = returnAddress ? address - 1 : address;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "0x%llx", address);
        std::string line = buffer;
        Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, at) : nullptr;
        if (!module)
            return line + " ??";
        const char* moduleName = dwfl_module_info(
            module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (const char* symbol = dwfl_module_addrname(module, at)) {
            int status = -1;
            char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
            line += std::string(" in ") + (status == 0 && demangled ? demangled : symbol);
            std::free(demangled);
        } else {
            line += " in ??";
        }
        if (Dwfl_Line* source = dwfl_module_getsrc(module, at)) {
            int lineNumber = 0;
            if (const char* file
                = dwfl_lineinfo(source, nullptr, &lineNumber, nullptr, nullptr, nullptr))
                line += std::string(" at ") + file + ":" + std::to_string(lineNumber);
        }
        if (moduleName)
            line += std::string(" (") + moduleName + ")";
        return line;
    }

    [[noreturn]] void symbolizeReport(const char* pidText, const char* reportPath)
    {
        const pid_t pid = pid_t(std::atoi(pidText));
        static char* debuginfoPath = nullptr;
        static const Dwfl_Callbacks callbacks
            = { dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, &debuginfoPath };
        Dwfl* dwfl = dwfl_begin(&callbacks);
        if (dwfl
            && (dwfl_linux_proc_report(dwfl, pid) != 0
                || dwfl_report_end(dwfl, nullptr, nullptr) != 0)) {
            dwfl_end(dwfl);
            dwfl = nullptr;
        }
        std::string trace = "Stack trace (most recent call first):\n";
        if (std::FILE* in = std::fopen(reportPath, "r")) {
            char text[512];
            int n = 0;
            while (std::fgets(text, sizeof text, in)) {
                unsigned long long address = 0;
                if (std::sscanf(text, "  fault %llx", &address) == 1)
                    trace += "  fault " + describe(dwfl, address, false) + "\n";
                else if (std::sscanf(text, "  frame %llx", &address) == 1)
                    trace
                        += "  #" + std::to_string(n++) + " " + describe(dwfl, address, true) + "\n";
            }
            std::fclose(in);
        }
        if (dwfl)
            dwfl_end(dwfl);
        std::fputs(trace.c_str(), stderr);
        if (std::FILE* out = std::fopen(reportPath, "a")) {
            std::fputs(trace.c_str(), out);
            std::fclose(out);
        }
        std::_Exit(0);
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

// Started by a crashing process of ours to name its frames: do that and nothing else, before
// main() and whatever it would start.
[[gnu::constructor]] static void symbolizeIfAsked()
{
    const char* pid = std::getenv(kSymbolizePidVar);
    const char* reportPath = std::getenv(kSymbolizeReportVar);
    if (pid && reportPath)
        symbolizeReport(pid, reportPath);
}

void installCrashHandler(const std::string& reportDir)
{
    std::snprintf(g_reportDir, sizeof g_reportDir, "%s", reportDir.c_str());
    makeDirs(reportDir);
    g_dirFd = ::open(reportDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    // backtrace() loads the unwinder on its first call, which allocates: do it now.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    // The handler is small, so a small stack of its own is enough for a stack overflow on the main
    // thread; other threads run it on their own stacks.
    static char altStack[64 * 1024];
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
