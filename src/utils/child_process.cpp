/*
 * Starts programs with posix_spawnp and looks after them until they are reaped.
 * ChildProcess::spawn sets up pipes, signals and environment, then hands the parent's pipe ends to
 * the object; polling, waiting and the destructor all go through reap, which stores the exit
 * status once. Signals are sent only while no status is stored, because until then the pid still
 * belongs to the child. run_process builds on this: it feeds and drains all pipes in one poll loop
 * until they close or time runs out, then collects the status. The last two functions locate
 * programs on disk.
 */
#include "utils/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace zentavo::utils {

namespace {

// Resetting the variable to -1 makes a repeated close harmless; otherwise the second call could
// close an unrelated file that was given the same number.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// An exit with code 3 gives 3, and a death by SIGKILL gives -9, so the sign tells the two apart.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
    return -1;
}

// The name ends at the first equals sign, so "A=b=c" gives "A". An entry without one is taken
// whole.
std::string env_name(const std::string& entry) {
    const auto eq = entry.find('=');
    return eq == std::string::npos ? entry : entry.substr(0, eq);
}

/// The child's environment: the parent's, less the unset names, with the extra entries applied.
std::vector<std::string> build_environment(const ChildOptions& options) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        const std::string name = env_name(text);
        bool drop = false;
        for (const auto& unset : options.unset_env) drop = drop || unset == name;
        // The parent's value is dropped when an extra entry has the same name, so the child does
        // not get both.
        for (const auto& extra : options.extra_env) drop = drop || env_name(extra) == name;
        if (!drop) result.push_back(std::move(text));
    }
    // Extras are added after the filter, so a name that is both unset and extra ends up set: unset
    // LANG with extra LANG=C gives LANG=C.
    for (const auto& extra : options.extra_env) result.push_back(extra);
    return result;
}

// Owns both ends of a pipe until spawn takes one out. An end of -1 is skipped on destruction, so
// early returns and streams without a pipe need no special handling.
struct PipePair {
    int fds[2] = {-1, -1};
    ~PipePair() {
        close_fd(fds[0]);
        close_fd(fds[1]);
    }
    // Close-on-exec is set as the pipe is made, so a program started by another thread at that
    // moment does not inherit the ends.
    bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, const ChildOptions& options,
                                                  std::string* error) {
    auto fail = [&](const std::string& message) -> std::unique_ptr<ChildProcess> {
        if (error) *error = message;
        return nullptr;
    };
    if (argv.empty() || argv[0].empty()) return fail("no program given");

    PipePair in_pipe, out_pipe, err_pipe;
    if ((options.stdin_mode == ChildStream::Pipe && !in_pipe.open()) ||
        (options.stdout_mode == ChildStream::Pipe && !out_pipe.open()) ||
        (options.stderr_mode == ChildStream::Pipe && !err_pipe.open()))
        return fail(std::string("cannot create pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Records what one standard stream of the child becomes. dup2 gives the target descriptor
    // without the close-on-exec flag, so the copy survives the exec while the original pipe ends
    // close.
    auto route = [&](ChildStream mode, int target, int pipe_child_end, int open_flags) {
        switch (mode) {
            case ChildStream::Inherit: break;
            case ChildStream::Null: posix_spawn_file_actions_addopen(&actions, target, "/dev/null", open_flags, 0); break;
            case ChildStream::Pipe: posix_spawn_file_actions_adddup2(&actions, pipe_child_end, target); break;
        }
    };
    route(options.stdin_mode, STDIN_FILENO, in_pipe.fds[0], O_RDONLY);
    route(options.stdout_mode, STDOUT_FILENO, out_pipe.fds[1], O_WRONLY);
    route(options.stderr_mode, STDERR_FILENO, err_pipe.fds[1], O_WRONLY);
    if (options.working_directory)
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty_mask, default_signals;
    sigemptyset(&empty_mask);
    // Signals the parent ignores would stay ignored across exec, so they are reset to their
    // default action. SIGKILL and SIGSTOP are left out because their action cannot be changed.
    sigfillset(&default_signals);
    sigdelset(&default_signals, SIGKILL);
    sigdelset(&default_signals, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    // Group 0 means a new group numbered like the child's pid, which is what lets send_signal
    // reach the child's own children through -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);  // a process group of its own
    // The attributes set above take effect only when their flags are named here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers borrow the text of argv and environment, so both must stay alive and unchanged
    // until posix_spawnp returns. Each list ends with a null pointer.
    std::vector<char*> arg_pointers;
    for (const auto& arg : argv) arg_pointers.push_back(const_cast<char*>(arg.c_str()));
    arg_pointers.push_back(nullptr);
    const std::vector<std::string> environment = build_environment(options);
    std::vector<char*> env_pointers;
    for (const auto& entry : environment) env_pointers.push_back(const_cast<char*>(entry.c_str()));
    env_pointers.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself, so rc is used here and not errno.
    if (rc != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(rc));

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    // Keep the parent's ends; the child's ends close with the PipePairs.
    std::swap(child->stdin_fd_, in_pipe.fds[1]);
    // The swaps leave -1 in the pairs, so their destructors close just the child's ends. If the
    // parent kept a write end of the child's output open, it would never see the end of that
    // stream.
    std::swap(child->stdout_fd_, out_pipe.fds[0]);
    std::swap(child->stderr_fd_, err_pipe.fds[0]);
    return child;
}

ChildProcess::~ChildProcess() {
    close_fd(stdin_fd_);
    // A child that has already ended is reaped by this poll; one still running is killed first, so
    // the blocking reap that follows has an end to wait for and no zombie stays behind.
    if (!poll().has_value()) {
        send_signal(SIGKILL);
        reap(true);
    }
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
}

bool ChildProcess::write_stdin(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (stdin_fd_ < 0) return false;
        const ssize_t n = ::write(stdin_fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full pipe in nonblocking mode is waited on in steps of up to 100 ms, then the
            // write is tried again.
            if (errno == EAGAIN) {
                pollfd pfd{stdin_fd_, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
                continue;
            }
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }
void ChildProcess::close_stdout() { close_fd(stdout_fd_); }
void ChildProcess::close_stderr() { close_fd(stderr_fd_); }

long ChildProcess::read_stdout(void* data, std::size_t size, std::chrono::milliseconds timeout) {
    if (stdout_fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    pollfd pfd{stdout_fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    // A poll result of 0 means the time ran out. It is reported as -1 with ETIMEDOUT, since 0 is
    // reserved for the end of the stream.
    if (ready == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (ready < 0) return -1;
    ssize_t n;
    do {
        n = ::read(stdout_fd_, data, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

// The one place that calls waitpid. The lock is shared with send_signal, so a signal cannot slip
// in between the reaping of the pid and the storing of the status.
std::optional<int> ChildProcess::reap(bool block) {
    std::lock_guard lock(mutex_);
    // A child can be reaped only once, so later calls get the stored status.
    if (status_) return status_;
    if (pid_ <= 0) return -1;
    int raw = 0;
    pid_t rc;
    do {
        // With WNOHANG a running child gives 0, which matches neither branch below and leaves the
        // status empty.
        rc = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == pid_) {
        status_ = decode_status(raw);
    } else if (rc < 0) {
        status_ = -1;  // already reaped elsewhere (ECHILD): treat as ended
    }
    return status_;
}

std::optional<int> ChildProcess::poll() { return reap(false); }

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        // The status is tested before the deadline, so a timeout of zero still polls once.
        if (auto status = poll()) return status;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // Pauses grow as 1, 2, 4, 8, 16 and then 20 ms: a quick exit is noticed soon, and a long
        // wait costs little.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

int ChildProcess::wait() { return reap(true).value_or(-1); }

void ChildProcess::send_signal(int signal_number) {
    std::lock_guard lock(mutex_);
    // Once reaped, the pid may belong to another process: never signal it then.
    if (status_ || pid_ <= 0) return;
    // The negative pid addresses the whole group; if that fails, the child alone is tried.
    if (::kill(-pid_, signal_number) != 0) ::kill(pid_, signal_number);
}

int ChildProcess::terminate_and_wait(std::chrono::milliseconds grace) {
    if (auto status = poll()) return *status;
    send_signal(SIGTERM);
    if (auto status = wait_for(grace)) return *status;
    send_signal(SIGKILL);
    return wait();
}

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::size_t max_output, const std::string* stdin_data, const ChildOptions& base_options,
                          const std::function<bool()>& cancelled) {
    ProcessResult result;
    ChildOptions options = base_options;
    // The stream modes of base_options are overridden, while its environment and working directory
    // are kept.
    options.stdin_mode = stdin_data ? ChildStream::Pipe : ChildStream::Null;
    options.stdout_mode = ChildStream::Pipe;
    options.stderr_mode = ChildStream::Pipe;
    auto child = ChildProcess::spawn(argv, options, &result.error);
    if (!child) return result;
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t written = 0;
    int in_fd = child->stdin_fd();
    // Input must not block: a child stuck on writing its own full output pipe would stop reading,
    // and both sides would wait for each other.
    if (in_fd >= 0) {
        ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
        // With nothing to send, the pipe is closed at once so the child sees the end of its input.
        if (stdin_data->empty()) {
            child->close_stdin();
            in_fd = -1;
        }
    }
    int out_fd = child->stdout_fd();
    int err_fd = child->stderr_fd();
    char buffer[65536];

    auto collect = [&](int fd, std::string& sink) -> bool {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) return false;
        // Bytes past the limit are read and dropped, so the child does not stall on a full pipe.
        // With a limit of 10, 8 bytes held and 5 arriving, room is 2: two are kept and the output
        // is marked truncated.
        const std::size_t room = sink.size() < max_output ? max_output - sink.size() : 0;
        if (static_cast<std::size_t>(n) > room) result.output_truncated = true;
        sink.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        return true;
    };

    // Runs until every pipe is closed, not until the child ends. A descendant that holds the
    // output open therefore keeps it going, up to the deadline.
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timed_out = true;
            break;
        }
        if (cancelled && cancelled()) {
            result.cancelled = true;
            break;
        }
        pollfd fds[3];
        int count = 0;
        int out_index = -1, err_index = -1, in_index = -1;
        if (out_fd >= 0) { out_index = count; fds[count++] = {out_fd, POLLIN, 0}; }
        if (err_fd >= 0) { err_index = count; fds[count++] = {err_fd, POLLIN, 0}; }
        if (in_fd >= 0) { in_index = count; fds[count++] = {in_fd, POLLOUT, 0}; }
        // The cast drops fractions, so 0.4 ms left would become 0 and make poll spin; adding 1
        // rounds it up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left, cancelled ? 50 : 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // Tests any event, not just POLLIN, because a closed pipe may report only a hang-up; the
        // read then returns 0 and the stream is closed.
        if (out_index >= 0 && fds[out_index].revents && !collect(out_fd, result.stdout_text)) {
            child->close_stdout();
            out_fd = -1;
        }
        if (err_index >= 0 && fds[err_index].revents && !collect(err_fd, result.stderr_text)) {
            child->close_stderr();
            err_fd = -1;
        }
        if (in_index >= 0 && fds[in_index].revents) {
            const ssize_t n = (fds[in_index].revents & POLLOUT)
                                  ? ::write(in_fd, stdin_data->data() + written, stdin_data->size() - written)
                                  : -1;
            // A write may take only part of the data: of 100000 bytes with 65536 accepted, the
            // next round offers the remaining 34464.
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= stdin_data->size()) {
                child->close_stdin();
                in_fd = -1;
            }
        }
    }

    if (result.timed_out || result.cancelled) {
        // The child has not been polled yet, so its pid is still held and the signal can reach the
        // group even if the child itself has ended.
        child->kill();
        result.exit_status = child->wait();
        return result;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A child may close its output and keep running, so the rest of the time limit applies here
    // too. Negative time left becomes 0, which still allows one poll.
    if (auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)))) {
        result.exit_status = *status;
    } else {
        result.timed_out = true;
        child->kill();
        result.exit_status = child->wait();
    }
    return result;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    // A name with a slash is tested as it stands and PATH is not searched.
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty PATH entry means the current directory, so "/usr/bin::/bin" looks there second.
        if (dir.empty()) dir = ".";
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        struct stat info {};
        // The regular-file test is needed because folders usually carry the execute bit as well.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable link the working directory stands in; passing ec again makes a failure
    // there give an empty path instead of an exception.
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

}  // namespace zentavo::utils
