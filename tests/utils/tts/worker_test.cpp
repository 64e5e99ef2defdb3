// The speech worker program run as a child: command line, list output, the spd-say fallback, the
// Linux backend choice, speech through the private speech server, and silencing on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "tts_test_env.h"
#include "utils/child_process.h"

using namespace zentavo::utils;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tts_test::eventually;
using tts_test::WORKER;

namespace {

// The argument list is the worker's path followed by args, run with a limit of 90 s. The env
// entries are added to the environment the tests run in, so a case that passes none still reaches
// the server named by an inherited SPEECHD_ADDRESS.
ProcessResult run_worker(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         const fs::path& worker = WORKER) {
    std::vector<std::string> argv{worker.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.extra_env = env;
    return run_process(argv, 90s, 1 << 20, nullptr, options);
}

/// A fake spd-say that logs each argument in brackets, one call per line, and exits with $FAKE_SPD_EXIT.
struct FakeSpdSay {
    // Holds the script along with the "pid" and "calls" files it writes. The script finds this
    // folder through its own $0, so it needs no path baked in.
    TestDir dir;
    // The body is spliced in after the call is logged and before the exit line, so it must end
    // with a newline. The script writes its pid first, which lets a test find the process while
    // the body is still running.
    explicit FakeSpdSay(const std::string& body = "") {
        spit(dir / "spd-say", "#!/bin/sh\n"
                              "echo $$ > \"$(dirname \"$0\")/pid\"\n"
                              "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$(dirname \"$0\")/calls\"\n"
                              "echo >> \"$(dirname \"$0\")/calls\"\n" +
                                  body + "exit ${FAKE_SPD_EXIT:-0}\n");
        ::chmod((dir / "spd-say").c_str(), 0755);
    }
    // The fake's folder comes first so that it hides an installed spd-say. The system folders stay
    // on the path because the script itself needs dirname and, in one test, sleep.
    std::string path_env() const { return "PATH=" + dir.path.string() + ":/usr/bin:/bin"; }
    std::string calls() const { return slurp(dir / "calls"); }
};

/// Running, not merely an unreaped zombie.
bool process_alive(pid_t pid) {
    // The program name stands in parentheses and may itself hold spaces or ')', so the last ')'
    // marks its end. The state letter follows one blank later: in "123 (spd-say) S 1" it is the
    // 'S'. Text without a ')' counts as not running.
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// An address where nobody listens, so that a speech server already running on the machine can't
// answer and change the expected results.
const std::string NO_SERVER = "SPEECHD_ADDRESS=unix_socket:/nonexistent/speechd.sock";

}  // namespace

// Status 2 stands for a command line that can't be understood, status 1 for a speak request that
// can't be carried out. Speak without --config is of the second kind: the command is known, but
// its configuration is empty.
TEST(SpeechWorkerTest, CommandLineAndExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error_part;
    } cases[] = {
        {{}, 2, "command is required"},
        {{"bogus"}, 2, "bogus"},
        {{"list-engines", "--nope"}, 2, "--nope"},
        {{"speak"}, 1, "the speak configuration is empty"},
        {{"speak", "--config", "{\"text\": "}, 1, "not valid JSON"},
        {{"speak", "--config", "[\"text\"]"}, 1, "not a JSON object"},
        {{"speak", "--config", "{\"text\": \"x\", \"rate\": \"fast\"}"}, 1, "'rate' is not a whole number"},
        {{"--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto result = run_worker(c.args, {NO_SERVER});
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exit_status, c.status);
        // The empty error_part of the --help row is found at position 0 of any text, so that row
        // makes no demand on stderr.
        EXPECT_NE(result.stderr_text.find(c.error_part), std::string::npos) << result.stderr_text;
        // Standard output must stay empty on failure, with the message on stderr, so that a reader
        // of the output never takes an error for a result. The --help row is left out because it
        // may print there.
        if (c.status != 0) {
            EXPECT_EQ(result.stdout_text, "");
        }
    }
}

// Listing voices without an engine needs no binding and still succeeds, while listing engines and
// speaking need it and end with status 1.
TEST(SpeechWorkerTest, WithoutTheNativeCore) {
    // A copy of the worker in a folder without vocel/_native, and no search path.
    TestDir dir;
    const fs::path lonely = dir / "vocel_tts_worker";
    fs::copy_file(WORKER, lonely);
    ChildOptions options;
    // The module path names the same folder, which holds nothing but the copied worker, so a
    // search there comes up empty too.
    const std::vector<std::string> env{NO_SERVER, "ZENTAVO_MODULE_PATH=" + dir.path.string()};
    const auto voices = run_worker({"list-voices"}, env, lonely);
    EXPECT_EQ(voices.exit_status, 0);
    EXPECT_EQ(voices.stdout_text, "[]\n");  // without touching the binding
    const auto engines = run_worker({"list-engines"}, env, lonely);
    EXPECT_EQ(engines.exit_status, 1);
    EXPECT_NE(engines.stderr_text.find("could not be loaded"), std::string::npos) << engines.stderr_text;
    EXPECT_EQ(run_worker({"speak", "--config", "{\"text\": \"x\"}"}, env, lonely).exit_status, 1);
}

// With neither a reachable server nor a spd-say on PATH, the worker's own account of the failure
// is what reaches stderr. It names the candidates in the order ORCA, SPIEL, SPEECH_DISPATCHER and
// then the registry.
TEST(SpeechWorkerTest, NoLinuxBackendAndNoFallback) {
    const auto result = run_worker({"speak", "--config", R"({"text": "hello"})"}, {NO_SERVER, "PATH=/nonexistent"});
    EXPECT_EQ(result.exit_status, 1);
    const std::string& e = result.stderr_text;
    // Calling rfind with position 0 can match at the start only, so this tests for a prefix. The
    // checks after it accept their parts anywhere, since the reasons between them depend on the
    // machine.
    EXPECT_EQ(e.rfind("No supported Linux Vocel backend found: ORCA: ", 0), 0u) << e;
    EXPECT_NE(e.find("; SPIEL: "), std::string::npos) << e;
    EXPECT_NE(e.find("; SPEECH_DISPATCHER: "), std::string::npos) << e;
    EXPECT_NE(e.find("; Vocel registry contains: "), std::string::npos) << e;
    EXPECT_NE(e.find("SpeechDispatcher"), std::string::npos) << e;  // the registry's names
    // An engine the registry lacks: the lookup error and the snapshot.
    const auto unknown = run_worker({"speak", "--config", R"({"text": "hello", "engine_name": "NoSuch"})"},
                                    {NO_SERVER, "PATH=/nonexistent"});
    EXPECT_EQ(unknown.exit_status, 1);
    // For a named engine the lookup error opens the message, without the list of Linux candidates
    // that a request with no engine name gets.
    EXPECT_EQ(unknown.stderr_text.rfind("No backend matching 'NoSuch'; Vocel registry contains: ", 0), 0u)
        << unknown.stderr_text;
    // list-engines without any backend: an empty list, success.
    const auto engines = run_worker({"list-engines"}, {NO_SERVER});
    // Finding no engine is an answer, not an error, so the status differs from that of speak under
    // the same conditions.
    EXPECT_EQ(engines.exit_status, 0);
    EXPECT_EQ(engines.stdout_text, "[]\n");
}

// An unknown engine name drives the worker to spd-say, whose scale runs from -100 to 100 where the
// request's runs from 0 to 100. The value is doubled and lowered by 100: rate 10 becomes -80,
// volume 75 becomes 50, and 50 becomes 0. A rate of 1e300 ends at the limit of 100, and the volume
// "-5" yields no --volume argument at all.
TEST(SpeechWorkerTest, SpdSayFallbackArguments) {
    struct Case {
        // The request holding $(id) needs the delimiter j, because its text contains )" and would
        // end a plain raw string early.
        const char* request;
        // The "--" ahead of the text keeps "-x" from being read as an option. Text with blanks,
        // semicolons or $(id) must arrive as one bracketed argument, which shows that no shell has
        // split or run it.
        const char* call;
    } cases[] = {
        {R"({"text": "-x", "engine_name": "NoSuch", "rate": 10, "volume": 75})", "[--wait][--volume][50][--rate][-80][--][-x]"},
        {R"({"text": "plain words", "engine_name": "NoSuch"})", "[--wait][--][plain words]"},
        {R"j({"text": "a; rm -rf / $(id)", "engine_name": "NoSuch", "rate": 50, "volume": 0})j",
         "[--wait][--volume][-100][--rate][0][--][a; rm -rf / $(id)]"},
        {R"({"text": "big", "engine_name": "NoSuch", "rate": 1e300, "volume": "-5"})", "[--wait][--rate][100][--][big]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // A new fake for each case starts with an empty log, so a call from the case before can't
        // satisfy this one.
        FakeSpdSay fake;
        const auto result = run_worker({"speak", "--config", c.request}, {NO_SERVER, fake.path_env()});
        EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
        // The whole log is compared, so a second call to spd-say would fail the case as well.
        EXPECT_EQ(fake.calls(), std::string(c.call) + "\n");
    }
    // Here the script logs its call as usual and then exits with 3. The worker must turn that into
    // its own status 1 and name the code on stderr.
    FakeSpdSay failing;
    const auto result = run_worker({"speak", "--config", R"({"text": "x", "engine_name": "NoSuch"})"},
                                   {NO_SERVER, failing.path_env(), "FAKE_SPD_EXIT=3"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.stderr_text.find("spd-say failed with exit code 3"), std::string::npos) << result.stderr_text;
}

// Ending the worker must not leave spd-say talking on its own, so both processes are checked after
// the signal.
TEST(SpeechWorkerTest, TerminationEndsTheSpdSayChild) {
    // The shell whose pid was written stays alive waiting for the sleep, so the fake would run for
    // about 30 s if nobody ended it.
    FakeSpdSay fake("sleep 30 & wait $!\n");
    ChildOptions options;
    options.extra_env = {NO_SERVER, fake.path_env()};
    auto worker = ChildProcess::spawn(
        {WORKER.string(), "speak", "--config", R"({"text": "long", "engine_name": "NoSuch"})"}, options);
    ASSERT_TRUE(worker);
    // The signal may go out only once spd-say runs, otherwise there would be no child to end. The
    // check is for content, because the shell creates the pid file before it writes the number
    // into it.
    ASSERT_TRUE(eventually([&] { return !slurp(fake.dir / "pid").empty(); }));
    const pid_t spd_pid = std::stoi(slurp(fake.dir / "pid"));
    worker->terminate();
    const auto status = worker->wait_for(20s);
    ASSERT_TRUE(status);
    // A negative status stands for death by that signal, here -15. A worker that cleaned up and
    // then called exit would show a status of zero or more.
    EXPECT_EQ(*status, -SIGTERM);  // still ends by the signal, as the manager's reaper expects
    // A child that has ended but has not been reaped still has its /proc entry, which is why
    // process_alive looks at the state letter.
    EXPECT_TRUE(eventually([&] { return !process_alive(spd_pid); })) << "spd-say outlived its worker";
}

// ---- against a speech server --------------------------------------------------------------------

TEST(SpeechWorkerTest, SpeaksThroughTheSpeechServer) {
    // The variable names the file to which the private server's capture module writes. Without
    // both variables there is no server to speak to and the test is skipped.
    const char* capture = std::getenv("ZENTAVO_TEST_SPEECH_CAPTURE");
    if (!capture || !std::getenv("SPEECHD_ADDRESS")) GTEST_SKIP() << "private speech server not running";
    // The pid makes the text differ from run to run, so lines left in the capture file by an
    // earlier run don't match.
    const std::string text = "Deck 2, Morning Show " + std::to_string(::getpid());
    const auto result = run_worker(
        {"speak", "--config",
         "{\"text\": \"" + text + "\", \"engine_name\": \"\", \"voice_name\": \"\", \"rate\": 10, \"volume\": 75}"});
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, "");
    // Percentages reach the server on a scale from -1 to 1: 10 / 50 - 1 is -0.80 and 75 / 50 - 1
    // is 0.50. The newline in the search text pins the last number, so that 0.505 would not pass
    // for 0.50.
    EXPECT_TRUE(eventually([&] {
        return slurp(capture).find("text=" + text + " rate=-0.80 volume=0.50\n") != std::string::npos;
    }));
    // A voice that does not exist still speaks, in the default voice.
    const auto voiceless =
        run_worker({"speak", "--config", "{\"text\": \"no voice " + text + "\", \"voice_name\": \"NoSuchVoice\"}"});
    EXPECT_EQ(voiceless.exit_status, 0) << voiceless.stderr_text;
    EXPECT_TRUE(eventually([&] { return slurp(capture).find("text=no voice " + text) != std::string::npos; }));

    // The backend rejects an empty text: the binding's error, status 1.
    const auto empty = run_worker({"speak", "--config", R"({"text": ""})"});
    EXPECT_EQ(empty.exit_status, 1);
    EXPECT_FALSE(empty.stderr_text.empty());

    const auto engines = run_worker({"list-engines"});
    EXPECT_EQ(engines.exit_status, 0);
    const auto list = nlohmann::json::parse(engines.stdout_text);
    ASSERT_EQ(list.size(), 1u) << engines.stdout_text;
    EXPECT_EQ(list[0][1], "");
    // Comparing the raw text also pins the blank after the comma, which parsing ignores and which
    // the JSON library's default compact output would lack.
    EXPECT_EQ(engines.stdout_text, "[[\"SpeechDispatcher\", \"\"]]\n");
    const auto voices = run_worker({"list-voices", "--engine", "SpeechDispatcher"});
    EXPECT_EQ(voices.exit_status, 0);
    const auto voice_list = nlohmann::json::parse(voices.stdout_text);
    ASSERT_FALSE(voice_list.empty());
    // The second element of each voice is its position in the list written as a string, so the
    // first voice carries "0" and the next "1".
    for (std::size_t i = 0; i < voice_list.size(); ++i) EXPECT_EQ(voice_list[i][1], std::to_string(i));
    // An unknown engine gives an empty list here, whereas speak reports a lookup error for it.
    EXPECT_EQ(run_worker({"list-voices", "--engine", "NoSuch"}).stdout_text, "[]\n");
}

/// A speech server of this test's own whose capture module takes 4 s per utterance and notes the
/// end of each one, so that a cut-off utterance shows as a missing "done=" line.
struct SlowSpeechServer {
    // Declared before dir, which is built from it. It is also destroyed after the destructor's
    // body, so the folder outlasts the server that is stopped there.
    TestDir state;
    fs::path dir = state / "speechd";
    // Stays false when the program is missing or the start script fails. The test then skips, and
    // the destructor has nothing to stop.
    bool started = false;
    SlowSpeechServer() {
        if (!find_program("speech-dispatcher")) return;
        const auto script = fs::path(ZENTAVO_SOURCE_DIR) / "scripts/services/speechd.sh";
        started = run_process({"bash", script.string(), "start", dir.string()}, 60s).exit_status == 0;
        if (!started) return;
        // The "text=" line is written before the sleep and tells the test that speech has begun.
        // The 4 s up to the "done=" line are the window in which its signal must arrive.
        spit(dir / "capture.sh", "#!/bin/sh\n"
                                 "printf 'text=%s\\n' \"$1\" >> '" + (dir / "capture.log").string() + "'\n"
                                 "sleep 4\n"
                                 "printf 'done=%s\\n' \"$1\" >> '" + (dir / "capture.log").string() + "'\n");
    }
    ~SlowSpeechServer() {
        if (started)
            run_process({"bash", (fs::path(ZENTAVO_SOURCE_DIR) / "scripts/services/speechd.sh").string(), "stop",
                         dir.string()},
                        60s);
    }
    std::string address() const { return "SPEECHD_ADDRESS=unix_socket:" + (dir / "speechd.sock").string(); }
    std::string capture() const { return slurp(dir / "capture.log"); }
};

// Two utterances go to the same server, one cut off and one left alone. The second shows that a
// "done=" line does appear in the normal case, so its absence in the first means something.
TEST(SpeechWorkerTest, TerminationSilencesTheAnnouncement) {
    SlowSpeechServer server;
    if (!server.started) GTEST_SKIP() << "speech-dispatcher not available";
    ChildOptions options;
    options.extra_env = {server.address()};
    auto worker = ChildProcess::spawn({WORKER.string(), "speak", "--config", R"({"text": "cut me off"})"}, options);
    ASSERT_TRUE(worker);
    // The signal must wait until the utterance has begun. Sent earlier, it could end a worker that
    // never spoke, and the missing "done=" line would prove nothing.
    ASSERT_TRUE(eventually([&] { return server.capture().find("text=cut me off") != std::string::npos; }));
    worker->terminate();
    const auto status = worker->wait_for(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, -SIGTERM);
    // Left alone, the utterance would end 4 s after it began.
    std::this_thread::sleep_for(6s);
    // By now 6 s have passed since the worker ended, 2 s more than the module takes, so an
    // utterance still going would have written its line.
    EXPECT_EQ(server.capture().find("done=cut me off"), std::string::npos) << server.capture();

    // Undisturbed, the worker waits for the end of its utterance before it exits.
    const auto result = run_worker({"speak", "--config", R"({"text": "let me finish"})"}, {server.address()});
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    // The log is read once, without polling: when the worker has exited, the line must already be
    // there.
    EXPECT_NE(server.capture().find("done=let me finish"), std::string::npos) << server.capture();
}

// ---- a speech server that is gone or hangs ---------------------------------------------------------

namespace {

/// Pids of speech-dispatcher processes whose environment holds `home_entry` ("HOME=...").
std::vector<pid_t> speech_servers_with(const std::string& home_entry) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the folders whose names are all digits belong to processes. This also makes the
        // later stoi on the name valid.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Linux cuts this name to 15 characters, so "speech-dispatcher" appears as
        // "speech-dispatch". The prefix test also passes over the newline that follows it.
        if (slurp(entry.path() / "comm").rfind("speech-dispatch", 0) != 0) continue;
        const std::string environ = slurp(entry.path() / "environ");
        std::size_t at = 0;
        // Entries are separated by zero bytes and compared whole, so HOME=/tmp/a does not match a
        // process with HOME=/tmp/ab.
        for (std::size_t end; (end = environ.find('\0', at)) != std::string::npos; at = end + 1)
            if (environ.compare(at, end - at, home_entry) == 0) found.push_back(std::stoi(name));
    }
    return found;
}

}  // namespace

// A client library may launch a server when it finds none. The worker must fail with status 1
// instead and leave no such process behind.
TEST(SpeechWorkerTest, NoSpeechServerIsStartedWhenItsServerIsGone) {
    // A HOME and runtime folder of this test's own, whose default speech socket had a server that
    // has been stopped: the worker (and its spd-say fallback) find nobody there.
    TestDir home;
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    // The XDG rules ask for a runtime folder that its owner alone can enter.
    fs::permissions(runtime, fs::perms::owner_all);
    const auto script = fs::path(ZENTAVO_SOURCE_DIR) / "scripts/services/speechd.sh";
    const fs::path server_dir = runtime / "speech-dispatcher";  // the default socket lies in it
    // Starting and stopping a real server leaves the folder as a stopped server leaves it. Where
    // speech-dispatcher is missing or won't start, the test goes on with no server ever having run
    // there.
    if (find_program("speech-dispatcher") &&
        run_process({"bash", script.string(), "start", server_dir.string()}, 60s).exit_status == 0) {
        run_process({"bash", script.string(), "stop", server_dir.string()}, 60s);
    }
    // Serves twice: it gives the worker a home of its own, and it marks each process that inherits
    // its environment for the search afterwards.
    const std::string home_entry = "HOME=" + home.path.string();
    ChildOptions options;
    options.extra_env = {home_entry, "XDG_RUNTIME_DIR=" + runtime.string()};
    // With an inherited address the worker would reach the test run's own server instead of
    // looking at the default socket. run_worker can only add variables, so run_process is called
    // directly here.
    options.unset_env = {"SPEECHD_ADDRESS"};
    const auto result = run_process({WORKER.string(), "speak", "--config", R"({"text": "anyone there"})"}, 90s,
                                    1 << 20, nullptr, options);
    EXPECT_EQ(result.exit_status, 1) << result.stderr_text;
    const auto started = speech_servers_with(home_entry);
    // Whatever was found is killed before the verdict, so a failing run leaves no server behind in
    // a folder about to vanish.
    for (const pid_t pid : started) ::kill(pid, SIGKILL);
    EXPECT_TRUE(started.empty()) << "the worker started a speech server of its own";
}

namespace {

/// A speech server on a socket of its own that answers a client's set-up and takes one message,
/// then never answers again, as a server that has hung: the client's next call waits for ever.
class HangingSpeechServer {
public:
    // The socket listens before the constructor returns, so a worker spawned right after can
    // connect even if serve() has not yet reached its accept. When a call fails no thread is
    // started, and listening() reports that.
    explicit HangingSpeechServer(const fs::path& socket_path) : path_(socket_path) {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 4) != 0)
            return;
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loops in serve(), the join waits for them, and only
    // then are the descriptors closed. client_fd_ is a plain int set by the thread, so reading it
    // before the join would be a race.
    ~HangingSpeechServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (client_fd_ >= 0) ::close(client_fd_);
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }
    bool listening() const { return thread_.joinable(); }
    std::string address() const { return "SPEECHD_ADDRESS=unix_socket:" + path_.string(); }
    bool message_taken() const { return taken_.load(); }

private:
    /// Waits up to 50 ms for input on fd.
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }
    void reply(const std::string& text) const {
        [[maybe_unused]] const auto written = ::write(client_fd_, text.data(), text.size());
    }
    // Runs on thread_ and plays the server's side of the protocol for a single client. It answers
    // commands line by line, switches to in_text after SPEAK, and falls silent for good once the
    // text has ended and taken_ is set.
    void serve() {
        while (!stop_ && client_fd_ < 0)
            if (readable(listen_fd_)) client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Keeps what follows the last complete line between reads, since a read may stop in the
        // middle of a command. After "SPEAK\r\nhel" the line SPEAK is handled and "hel" waits for
        // the rest.
        std::string pending;
        bool in_text = false;
        while (!stop_) {
            if (!readable(client_fd_)) continue;
            char buffer[4096];
            const ssize_t got = ::read(client_fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            // One read may bring several commands, so every complete line is taken out before the
            // next wait.
            for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                std::string command = line;  // commands come in either letter case
                std::transform(command.begin(), command.end(), command.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                if (taken_) continue;  // hung: reads, never answers
                if (in_text) {
                    // A line with a single dot ends the message text. Lines before it get no
                    // answer and are dropped.
                    if (line == ".") {
                        in_text = false;
                        reply("225-1\r\n225 OK MESSAGE QUEUED\r\n");
                        // Set only after the reply has gone out, so when the test sees it the
                        // worker has been told that its message is queued and has nothing left to
                        // wait for but the end of speech.
                        taken_ = true;
                    }
                } else if (command.rfind("SPEAK", 0) == 0) {
                    in_text = true;
                    reply("230 OK RECEIVING DATA\r\n");
                } else if (command.rfind("HISTORY GET CLIENT_ID", 0) == 0) {
                    reply("240-1\r\n240 OK CLIENT ID SENT\r\n");
                } else if (command.find("CLIENT_NAME") != std::string::npos) {
                    // This and the next two keywords stand inside a longer command, so they are
                    // looked for anywhere in the line and not just at its start.
                    reply("208 OK CLIENT NAME SET\r\n");
                } else if (command.find("NOTIFICATION") != std::string::npos) {
                    reply("222 OK NOTIFICATION SET\r\n");
                } else if (command.find("PRIORITY") != std::string::npos) {
                    reply("202 OK PRIORITY SET\r\n");
                } else {
                    // Any other command is accepted, so the client's set-up gets through whichever
                    // further settings it sends.
                    reply("200 OK\r\n");
                }
            }
        }
    }

    fs::path path_;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    // Both flags cross between the test's thread and serve(), hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<bool> taken_{false};
    std::thread thread_;
};

}  // namespace

// Covers the case where stopping the speech cannot work: the request to silence gets no answer,
// and the worker must still die by the signal within a second.
TEST(SpeechWorkerTest, TerminationEndsTheWorkerWhileItsServerHangs) {
    TestDir dir;
    HangingSpeechServer server(dir / "ssip.sock");
    ASSERT_TRUE(server.listening());
    ChildOptions options;
    options.extra_env = {server.address()};
    auto worker = ChildProcess::spawn({WORKER.string(), "speak", "--config", R"({"text": "stuck"})"}, options);
    ASSERT_TRUE(worker);
    ASSERT_TRUE(eventually([&] { return server.message_taken(); })) << "the worker never spoke";
    // The worker is waiting for the end of its message; silencing it now waits for a server that
    // never answers.
    const auto sent = std::chrono::steady_clock::now();
    worker->terminate();
    // The limit is far above the 1 s demanded below, so a worker that is merely slow is reported
    // with its measured time and not as one that never ended.
    const auto status = worker->wait_for(10s);
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(status) << "the worker outlived its termination signal";
    EXPECT_EQ(*status, -SIGTERM);
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}
