// Linked into every test program: one that crashes prints the signal and its stack on standard
// error before it dies of the same signal, so that a crash seen only once on a busy machine can
// still be traced (addresses are module+offset; `addr2line -f -C -e <module> <offset>` names them).
// The sanitizers print their own reports, so their builds leave the signals to them.
#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

void say(const char* text) {
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void on_fatal_signal(int signal_number) {
    say("\n*** fatal signal ");
    say(signal_number == SIGSEGV   ? "SIGSEGV"
        : signal_number == SIGBUS  ? "SIGBUS"
        : signal_number == SIGFPE  ? "SIGFPE"
        : signal_number == SIGILL  ? "SIGILL"
        : signal_number == SIGABRT ? "SIGABRT"
                                   : "?");
    say(" in a test program; stack of the thread that got it:\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

struct InstallCrashTrace {
    InstallCrashTrace() {
        void* warm[1];
        ::backtrace(warm, 1);  // loads the unwinder now, not inside the handler
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal_number, &action, nullptr);
    }
} install_crash_trace;

#endif

}  // namespace
