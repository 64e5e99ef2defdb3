// Child processes started from an argument vector (never a shell), with close-on-exec pipes,
// a process group of their own, a reset signal mask and reaping that cannot race PID reuse.
// Threads: a ChildProcess object is used by one thread at a time; run_process() is reentrant.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentavo::utils {

enum class ChildStream {
    Inherit,  ///< the parent's descriptor
    Null,     ///< /dev/null
    Pipe,     ///< a pipe the parent reads or writes
};

struct ChildOptions {
    ChildStream stdin_mode = ChildStream::Null;
    ChildStream stdout_mode = ChildStream::Null;
    ChildStream stderr_mode = ChildStream::Null;
    /// Extra "NAME=value" entries added to (or replacing in) the parent's environment.
    std::vector<std::string> extra_env;
    /// Names removed from the child's environment.
    std::vector<std::string> unset_env;
    std::optional<std::filesystem::path> working_directory;
};

class ChildProcess {
public:
    /// Starts argv[0] (looked up on PATH when it has no slash). Returns null and sets *error on failure.
    static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv, const ChildOptions& options,
                                               std::string* error = nullptr);

    ~ChildProcess();  ///< Kills the process group and reaps the child if it still runs.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// Pipe descriptors (-1 when that stream is not a pipe or was closed).
    int stdin_fd() const { return stdin_fd_; }
    int stdout_fd() const { return stdout_fd_; }
    int stderr_fd() const { return stderr_fd_; }

    /// Writes everything to the child's stdin; false when the pipe is closed (EPIPE) or fails.
    bool write_stdin(const void* data, std::size_t size);
    void close_stdin();
    void close_stdout();
    void close_stderr();

    /// Reads up to size bytes from stdout, waiting at most timeout. Returns bytes read,
    /// 0 at end of stream, -1 on time-out or error (errno set, ETIMEDOUT for the time-out).
    long read_stdout(void* data, std::size_t size, std::chrono::milliseconds timeout);

    /// Exit status without waiting: the exit code, or minus the signal number; empty while running.
    std::optional<int> poll();
    /// Waits up to timeout for the child to end.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    int wait();
    bool running() { return !poll().has_value(); }

    /// Sends a signal to the child's process group; does nothing once the child has been reaped.
    void send_signal(int signal_number);
    void terminate() { send_signal(15); }
    void kill() { send_signal(9); }
    /// SIGTERM, wait up to grace, then SIGKILL and wait. Returns the exit status.
    int terminate_and_wait(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

private:
    ChildProcess() = default;
    std::optional<int> reap(bool block);

    std::mutex mutex_;  // guards pid_/status_ between poll, signal and reap
    pid_t pid_ = -1;
    std::optional<int> status_;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
};

struct ProcessResult {
    bool started = false;       ///< false when the program could not be run at all
    bool timed_out = false;     ///< the time limit ran out and the child was killed
    bool output_truncated = false;
    bool cancelled = false;     ///< the caller's cancel test said so and the child was killed
    int exit_status = -1;       ///< exit code, or minus the signal number
    std::string stdout_text;
    std::string stderr_text;
    std::string error;          ///< why it could not start
};

/// Runs a program to its end with a time limit, collecting at most max_output bytes of each stream.
/// stdin_data (if any) is written to its standard input, which is then closed. `cancelled`, when
/// given, is asked about every 50 ms; once it gives true the child is killed and reaped at once.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::size_t max_output = 1 << 20, const std::string* stdin_data = nullptr,
                          const ChildOptions& base_options = {}, const std::function<bool()>& cancelled = {});

/// Full path of a program found on PATH (or the name itself when it holds a slash and exists).
std::optional<std::filesystem::path> find_program(const std::string& name);

/// The folder holding the running executable.
std::filesystem::path executable_dir();

}  // namespace zentavo::utils
