// Recording and the tools inside the real main window on the null device, with the session's
// speech capture: a master recording written and announced, the folder dialog left with Escape,
// the question before recording a paused deck answered with Return (No), the sleep timer on a
// fake clock, the shutdown action with a systemctl stub first on PATH, Help with a slow
// desktop-opener stub, and one effects dialog at a time.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "audio/recording/recorder.h"
#include "config/config_manager.h"
#include "gui/dialogs/effects_dialog.h"
#include "gui/folder_chooser.h"
#include "gui/frame_menus.h"
#include "gui/frame_recording.h"
#include "gui/frame_tools.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/mixer_panel.h"
#include "gui/project_commands.h"
#include "gui/core/project_lifecycle.h"
#include "gui/support/wx_test_support.h"
#include "support/audio_fixtures.h"
#include "support/files.h"
#include "utils/child_process.h"
#include "utils/i18n.h"

using namespace zentavo;
using zentavo::test::slurp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool pump_posted_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    return test::pump_until(
        [&] {
            wxTheApp->ProcessPendingEvents();
            return condition();
        },
        timeout);
}

/// Every text the session's speech server has spoken so far.
std::string speech_capture() {
    const char* path = std::getenv("ZENTAVO_TEST_SPEECH_CAPTURE");
    return path ? slurp(path) : std::string();
}

std::vector<fs::path> wav_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    return files;
}

double wav_seconds(const fs::path& file) {
    const auto result = utils::run_process(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()}, 20s);
    if (!result.started || result.exit_status != 0) return -1.0;
    try {
        return std::stod(result.stdout_text);
    } catch (...) {
        return -1.0;
    }
}

/// What the toolkit's folder chooser with this title holds: the text of its focused entry and the
/// folder it would answer now.
struct ChooserState {
    bool open = false;
    std::string entry;
    std::string chosen;
};

/// Reads the chooser on the GUI thread, inside the modal loop that runs it (the GLib default
/// context); nothing when the GUI thread has not answered within `timeout`.
std::optional<ChooserState> read_chooser(const std::string& title, std::chrono::milliseconds timeout = 5s) {
    struct Query {
        std::string title;
        std::promise<ChooserState> answer;
    };
    auto* query = new Query{title, {}};
    std::future<ChooserState> answer = query->answer.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* q = static_cast<Query*>(data);
            ChooserState state;
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next) {
                GtkWindow* window = GTK_WINDOW(w->data);
                const char* name = gtk_window_get_title(window);
                if (!name || q->title != name || !GTK_IS_FILE_CHOOSER(window) ||
                    !gtk_widget_get_visible(GTK_WIDGET(window)))
                    continue;
                state.open = true;
                if (GtkWidget* focus = gtk_window_get_focus(window); focus && GTK_IS_ENTRY(focus))
                    state.entry = gtk_entry_get_text(GTK_ENTRY(focus));
                if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(window))) {
                    state.chosen = file;
                    g_free(file);
                }
            }
            g_list_free(windows);
            q->answer.set_value(std::move(state));
            return G_SOURCE_REMOVE;
        },
        query, [](gpointer data) { delete static_cast<Query*>(data); });
    if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

std::string describe(const std::optional<ChooserState>& state) {
    if (!state) return "the GUI thread did not answer";
    if (!state->open) return "no chooser open";
    return "entry \"" + state->entry + "\", chosen \"" + state->chosen + "\"";
}

/// Answers a native dialog from outside, as the operator would: waits for a window with this
/// exact title, types `text` (when given) and presses the key in it (XTEST, through xdotool).
/// Typed text is a folder for the toolkit's folder chooser: the key is pressed once the chooser's
/// location entry holds all of it and the chooser would answer that folder.
class DialogAnswerer {
public:
    DialogAnswerer(std::string title, std::string key, std::string text = {})
        : title_(std::move(title)), key_(std::move(key)), text_(std::move(text)) {
        thread_ = std::thread([this] {
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (!stop_ && std::chrono::steady_clock::now() < end) {
                const auto found = utils::run_process({"xdotool", "search", "--onlyvisible", "--name", "^" + title_ + "$"}, 5s);
                if (found.exit_status == 0 && !found.stdout_text.empty()) {
                    const std::string window = found.stdout_text.substr(0, found.stdout_text.find('\n'));
                    // The keys go to the dialog once it has the focus.
                    utils::run_process({"xdotool", "windowactivate", "--sync", window}, 5s);
                    const auto focus_by = std::chrono::steady_clock::now() + 10s;
                    while (!stop_ && std::chrono::steady_clock::now() < focus_by &&
                           utils::run_process({"xdotool", "getwindowfocus"}, 5s).stdout_text.find(window) ==
                               std::string::npos)
                        std::this_thread::sleep_for(50ms);
                    if (!text_.empty()) {
                        utils::run_process({"xdotool", "type", "--delay", "50", text_}, 20s);
                        const auto typed_by = std::chrono::steady_clock::now() + 20s;
                        std::optional<ChooserState> state;
                        while (!stop_ && std::chrono::steady_clock::now() < typed_by) {
                            state = read_chooser(title_);
                            if (state && state->entry == text_ && state->chosen == folder_of(text_)) break;
                            std::this_thread::sleep_for(50ms);
                        }
                        std::lock_guard lock(mutex_);
                        before_key_ = describe(state);
                    }
                    utils::run_process({"xdotool", "key", key_}, 5s);
                    answered_ = true;
                    // A dialog that the key did not close would keep the test waiting in its
                    // modal loop: it is noted and got out of with Escape.
                    const auto gone_by = std::chrono::steady_clock::now() + 15s;
                    while (!stop_ && visible(window) && std::chrono::steady_clock::now() < gone_by)
                        std::this_thread::sleep_for(100ms);
                    if (!stop_ && visible(window) && !text_.empty()) {
                        std::lock_guard lock(mutex_);
                        after_key_ = describe(read_chooser(title_));
                    }
                    for (int i = 0; i < 5 && !stop_ && visible(window); ++i) {
                        stuck_ = true;
                        utils::run_process({"xdotool", "key", "Escape"}, 5s);
                        std::this_thread::sleep_for(1s);
                    }
                    return;
                }
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~DialogAnswerer() {
        stop_ = true;
        thread_.join();
    }
    bool answered() const { return answered_; }
    /// True when the key left the dialog open (it was then closed with Escape).
    bool stuck() const { return stuck_; }
    /// The chooser as the key found it and, when the key left it open, as it stayed.
    std::string chooser_seen() const {
        std::lock_guard lock(mutex_);
        return "before the key: " + before_key_ + "; after it: " + after_key_;
    }

private:
    static std::string folder_of(std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }
    std::string title_, key_, text_;
    mutable std::mutex mutex_;
    std::string before_key_ = "not read", after_key_ = "closed";
    static bool visible(const std::string& window) {
        const auto found = utils::run_process({"xdotool", "search", "--onlyvisible", "--name", ".*"}, 5s);
        return found.exit_status == 0 && ("\n" + found.stdout_text).find("\n" + window + "\n") != std::string::npos;
    }
    std::atomic<bool> stop_{false}, answered_{false}, stuck_{false};
    std::thread thread_;
};

struct PathPrefix {
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit PathPrefix(const fs::path& dir) { ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1); }
    ~PathPrefix() { ::setenv("PATH", old_path.c_str(), 1); }
};

struct RecordingToolsFrame : testing::Test {
    test::PrivateHome home{"zentavo-recctl"};
    fs::path rec = home.home / "rec";
    gui::MainFrame* frame = nullptr;
    wxMenuItem* record_item = nullptr;

    void open(const std::string& extra) {
        home.write_settings("[General]\ndeck_count = 2\n\n[TTS]\ntts_enabled = True\n\n" + extra);
        frame = new gui::MainFrame();
        ASSERT_TRUE(frame->start_error().empty()) << frame->start_error();
        record_item = frame->menus().record_menu_item;  // the Tools menu's recording item
        ASSERT_NE(record_item, nullptr);
        frame->Show();
        frame->Raise();
        test::pump_events(200ms);
    }
    /// The program's English guide in a folder of its own, and an `xdg-open` stub running `script`
    /// first on the PATH while the returned guard lives.
    PathPrefix help_with_opener(const std::string& script) {
        const fs::path program = home.home / "program";
        fs::create_directories(program / "docs");
        std::ofstream(program / "docs" / "documentation-en.html") << "<html>en</html>\n";
        frame->tools().program_dir = program;
        const fs::path stubs = home.home / "stubs";
        fs::create_directories(stubs);
        std::ofstream(stubs / "xdg-open") << script;
        fs::permissions(stubs / "xdg-open", fs::perms::owner_all);
        return PathPrefix(stubs);
    }
    void TearDown() override {
        if (frame) {
            frame->Close(true);
            test::pump_events(100ms);
            wxTheApp->ProcessIdle();
        }
    }
    /// The first deck playing a tone of `seconds` made by sox; null (with a failure) when not.
    std::shared_ptr<audio::Deck> play_tone(int seconds) {
        const fs::path wav = home.home / "tone.wav";
        const bool made = test::make_sox_wav(wav, {std::to_string(seconds), "sine", "440"}, 44100, 2);
        EXPECT_TRUE(made);
        const auto deck = frame->mixer().get_deck(0);
        bool playing = made && deck->load_file(wav.string());
        // Nothing has decoded the file yet: its start waits for the background decode.
        if (playing && frame->_ensure_deck_ready_for_playback(deck)) playing = deck->play();
        else if (playing) playing = pump_posted_until([&] { return deck->is_playing(); }, 30s);
        EXPECT_TRUE(playing);
        return playing ? deck : nullptr;
    }
    wxCommandEvent event;
};

TEST_F(RecordingToolsFrame, MasterRecordingWritesOneWavAndIsSpoken) {
    fs::create_directories(rec);
    open("[Recorder]\noutput_directory = " + rec.string() + "\n\n");
    frame->recording()._on_toggle_recording(event);
    ASSERT_TRUE(frame->recorder().is_recording());
    EXPECT_EQ(record_item->GetItemLabel().utf8_string(), "Stop &Recording\tCtrl+R");
    test::pump_events(3s);
    frame->recording()._on_toggle_recording(event);
    EXPECT_FALSE(frame->recorder().is_recording());
    EXPECT_EQ(record_item->GetItemLabel().utf8_string(), "Start &Recording\tCtrl+R");

    const auto files = wav_files(rec);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(wav_seconds(files[0]), 2.5);
    const std::string base = files[0].filename().string();
    EXPECT_EQ(frame->status_text(0), "Recording stopped: " + base);
    EXPECT_TRUE(pump_posted_until([&] {
        const std::string spoken = speech_capture();
        return spoken.find("Recording: " + base) != std::string::npos &&
               spoken.find("Recording stopped: " + base) != std::string::npos;
    })) << speech_capture();
}

TEST_F(RecordingToolsFrame, WithoutAFolderTheDialogOpensAndEscapeWritesNothing) {
    open("");
    DialogAnswerer escape("Choose recording output directory", "Escape");
    frame->recording()._on_toggle_recording(event);  // returns once the dialog has been left
    EXPECT_TRUE(pump_posted_until([&] { return escape.answered(); }, 5s));
    EXPECT_FALSE(frame->recorder().is_recording());
    EXPECT_EQ(record_item->GetItemLabel().utf8_string(), "Start &Recording\tCtrl+R");
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(home.home, ec))
        EXPECT_EQ(entry.path().filename().string().rfind("recording_", 0), std::string::npos) << entry.path();
}

// Without a folder the chooser starts in a real folder (here the private home, which has no music
// folder), so the keyboard alone chooses one: Return takes the folder it starts in, and a typed
// path followed by Return takes that path. (The typed path ends in "/": the chooser completes a
// folder name as it loads the folder, and on a busy machine a completion that arrives after the
// last letter would take the Return for itself.)
TEST_F(RecordingToolsFrame, WithoutAFolderTheKeyboardAloneChoosesOne) {
    struct Case {
        const char* typed;  // relative to the home folder; empty: nothing typed
    };
    for (const Case& c : {Case{""}, Case{"typed/here/"}}) {
        SCOPED_TRACE(c.typed);
        open("");
        const fs::path expected = *c.typed ? home.home / fs::path(c.typed).parent_path() : home.home;
        fs::create_directories(expected);
        EXPECT_EQ(gui::chooser_start_folder(wxString()).utf8_string(), home.home.string());
        {
            DialogAnswerer answer("Choose recording output directory", "Return",
                                  *c.typed ? (home.home / c.typed).string() : std::string());
            frame->recording()._on_toggle_recording(event);  // returns once the chooser has been left
            EXPECT_TRUE(answer.answered());
            EXPECT_FALSE(answer.stuck()) << "Return left the chooser open; " << answer.chooser_seen();
        }
        ASSERT_TRUE(frame->recorder().is_recording());
        frame->recording()._on_toggle_recording(event);
        EXPECT_FALSE(frame->recorder().is_recording());
        EXPECT_EQ(wav_files(expected).size(), 1u);
        for (const auto& file : wav_files(expected)) fs::remove(file);
        frame->Close(true);
        test::pump_events(100ms);
        wxTheApp->ProcessIdle();
        frame = nullptr;
    }
}

TEST_F(RecordingToolsFrame, APausedDeckAsksFirstAndReturnAnswersNo) {
    fs::create_directories(rec);
    open("[Recorder]\noutput_directory = " + rec.string() + "\n\n");
    const auto deck = play_tone(5);
    ASSERT_TRUE(deck);
    deck->pause();
    ASSERT_FALSE(deck->is_playing());
    frame->deck_selection().select_deck_at(0);
    ASSERT_TRUE(frame->deck_selection().selected_deck().handle() == deck);

    DialogAnswerer no("Deck Playback Not Started", "Return");
    frame->recording()._on_toggle_deck_recording_shortcut(event);  // returns once the question has been answered
    EXPECT_TRUE(pump_posted_until([&] { return no.answered(); }, 5s));
    EXPECT_FALSE(frame->mixer().is_deck_recording(deck->deck_id()));
    EXPECT_TRUE(wav_files(rec).empty());
}

TEST_F(RecordingToolsFrame, SleepTimerCountsDownOnTheInjectedClock) {
    open("");
    auto now = std::chrono::steady_clock::time_point{} + 5000s;
    frame->tools().sleep_timer_clock = [&] { return now; };
    frame->tools()._start_sleep_timer(gui::SleepTimerConfig{10, "stop_all", 600});
    EXPECT_TRUE(frame->tools().sleep_timer().IsRunning());
    EXPECT_EQ(frame->status_text(0), "Sleep timer started: 10 min");
    now += 240s;
    ASSERT_TRUE(frame->tools()._get_sleep_timer_remaining_seconds());
    EXPECT_DOUBLE_EQ(*frame->tools()._get_sleep_timer_remaining_seconds(), 360.0);
    frame->tools()._cancel_sleep_timer();
    EXPECT_FALSE(frame->tools().sleep_timer().IsRunning());
    EXPECT_FALSE(frame->tools()._get_sleep_timer_remaining_seconds());
    EXPECT_EQ(frame->status_text(0), "Sleep timer cancelled");
}

/// A systemctl stub first on PATH: it notes whether every WAV in `rec` is readable, then its
/// arguments, and exits with `status`.
fs::path install_systemctl_stub(const fs::path& home, const fs::path& rec, int status) {
    const fs::path stubs = home / "stubs";
    fs::create_directories(stubs);
    const fs::path stub = stubs / "systemctl";
    std::ofstream(stub) << "#!/bin/sh\n"
                        << "for f in '" << rec.string() << "'/*.wav; do\n"
                        << "  ffprobe -v error -show_entries format=duration -of csv=p=0 \"$f\" >> '"
                        << (home / "systemctl.log").string() << "' 2>&1 || echo unreadable >> '"
                        << (home / "systemctl.log").string() << "'\n"
                        << "done\n"
                        << "echo \"args: $*\" >> '" << (home / "systemctl.log").string() << "'\n"
                        << "exit " << status << "\n";
    fs::permissions(stub, fs::perms::owner_all);
    return stubs;
}

TEST_F(RecordingToolsFrame, ShutdownFinishesTheRecordingsSilentlyBeforeThePowerOffAndReportsARefusal) {
    fs::create_directories(rec);
    open("[Recorder]\noutput_directory = " + rec.string() + "\n\n");
    const auto deck = play_tone(30);
    ASSERT_TRUE(deck);
    // The capture holds the whole session's speech: only what comes after this counts.
    const std::size_t before = speech_capture().size();
    auto spoken_here = [before] { return speech_capture().substr(std::min(before, speech_capture().size())); };
    {
        PathPrefix path(install_systemctl_stub(home.home, rec, 0));
        frame->recording()._on_toggle_recording(event);
        ASSERT_TRUE(frame->recorder().is_recording());
        ASSERT_TRUE(frame->mixer().start_deck_recording(deck->deck_id(), rec));
        // The deck recording was announced (it cuts the master's announcement short), so speech
        // reaches the capture.
        ASSERT_TRUE(pump_posted_until([&] { return spoken_here().find("Recording started: Deck 1") != std::string::npos; }))
            << spoken_here();
        test::pump_events(1500ms);
        frame->tools()._execute_sleep_timer_action("shutdown");
        EXPECT_FALSE(frame->recorder().is_recording());
        EXPECT_FALSE(frame->mixer().is_deck_recording(deck->deck_id()));
        EXPECT_EQ(frame->status_text(0), "Sleep timer expired: shutting down computer");
        EXPECT_EQ(record_item->GetItemLabel().utf8_string(), "Start &Recording\tCtrl+R");  // the hooks' other work
        const fs::path log = home.home / "systemctl.log";
        ASSERT_TRUE(pump_posted_until([&] { return slurp(log).find("args: poweroff") != std::string::npos; }))
            << slurp(log);
        const std::string noted = slurp(log);
        EXPECT_EQ(noted.find("unreadable"), std::string::npos) << noted;
        EXPECT_GE(std::stod(noted), 1.0) << noted;  // a WAV's duration, read before the power-off
        EXPECT_TRUE(fs::exists(frame->config_manager().config_path()));
        // Nothing of the shutdown is spoken, not even the stopped recordings.
        pump_posted_until([] { return false; }, 3s);
        EXPECT_EQ(spoken_here().find("Recording stopped"), std::string::npos) << spoken_here();
    }
    {
        // A refused power-off (exit status 1) gives the warning box, and speech comes back.
        fs::remove(home.home / "systemctl.log");
        PathPrefix path(install_systemctl_stub(home.home, rec, 1));
        DialogAnswerer warning("Sleep Timer", "Return");
        frame->tools()._execute_sleep_timer_action("shutdown");
        EXPECT_TRUE(pump_posted_until([&] { return warning.answered(); }, 20s));
        EXPECT_NE(slurp(home.home / "systemctl.log").find("args: poweroff"), std::string::npos);
        frame->announce("Speech is back");
        EXPECT_TRUE(pump_posted_until([&] { return spoken_here().find("Speech is back") != std::string::npos; }))
            << spoken_here();
    }
}

TEST_F(RecordingToolsFrame, HelpDoesNotWaitForTheDesktopOpenerAndFallsBackToEnglish) {
    open("");
    const fs::path program = home.home / "program";
    const fs::path opened = home.home / "opened.log";
    PathPrefix path = help_with_opener("#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\nsleep 5\n");
    utils::initialize_i18n("zentavo", "de");

    const auto before = std::chrono::steady_clock::now();
    frame->tools()._on_help(event);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // The window keeps answering while the opener runs.
    frame->set_status_text("still here", 0);
    test::pump_events(100ms);
    EXPECT_EQ(frame->status_text(0), "still here");
    EXPECT_TRUE(pump_posted_until([&] { return !slurp(opened).empty(); }));
    EXPECT_EQ(slurp(opened), (program / "docs" / "documentation-en.html").string() + "\n");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
    utils::initialize_i18n("zentavo", "en");
}

TEST_F(RecordingToolsFrame, ADocumentationOpenerThatFailsIsShownAndSpoken) {
    open("");
    PathPrefix path = help_with_opener("#!/bin/sh\nexit 4\n");

    frame->tools()._on_help(event);
    const std::string text = "The documentation could not be opened";
    EXPECT_TRUE(pump_posted_until([&] { return frame->status_text(0) == text; })) << frame->status_text(0);
    EXPECT_TRUE(pump_posted_until([&] { return speech_capture().find(text) != std::string::npos; })) << speech_capture();
}

TEST_F(RecordingToolsFrame, OneEffectsDialogAtATime) {
    open("");
    auto dialogs = [] {
        int n = 0;
        for (wxWindow* window : wxTopLevelWindows)
            if (wxDynamicCast(window, gui::EffectsDialog) && !window->IsBeingDeleted()) ++n;
        return n;
    };
    frame->tools()._on_show_effects_dialog(event);
    test::pump_events(200ms);
    gui::EffectsDialog* master = frame->tools().effects_dialog();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(&master->effect_chain().chain(), &frame->mixer().master_effects());
    frame->tools()._on_show_effects_dialog(event);  // raised, not opened again
    EXPECT_EQ(frame->tools().effects_dialog(), master);
    EXPECT_EQ(dialogs(), 1);

    // An unnamed deck's dialog is named as the list shows it: by its position.
    frame->mixer().get_deck(1)->set_name("");
    frame->deck_selection().select_deck_at(1);
    frame->tools()._on_show_deck_effects_dialog(event);
    test::pump_events(200ms);
    wxTheApp->ProcessIdle();
    ASSERT_NE(frame->tools().effects_dialog(), nullptr);
    EXPECT_EQ(&frame->tools().effects_dialog()->effect_chain().chain(), frame->mixer().get_deck(1)->effects());
    EXPECT_EQ(frame->tools().effects_dialog()->GetTitle().utf8_string(), "Audio Effects: Deck 2");
    EXPECT_EQ(dialogs(), 1);
    // The deck list's context menu opens the same dialog.
    frame->tools()._close_effects_dialog();
    test::pump_events(100ms);
    wxTheApp->ProcessIdle();
    ASSERT_EQ(frame->tools().effects_dialog(), nullptr);
    frame->deck_list_panel()->run_context_action(gui::DeckListPanel::context_action_id(gui::DeckAction::effects),
                                                 frame->deck_selection().selected_deck());
    test::pump_events(200ms);
    ASSERT_NE(frame->tools().effects_dialog(), nullptr);
    EXPECT_EQ(frame->tools().effects_dialog()->GetTitle().utf8_string(), "Audio Effects: Deck 2");
    EXPECT_EQ(dialogs(), 1);
    // A new project replaces the chains: the dialog is closed first.
    frame->project_commands().lifecycle().reset_to_defaults(2);
    EXPECT_EQ(frame->tools().effects_dialog(), nullptr);
    test::pump_events(100ms);
    wxTheApp->ProcessIdle();
    EXPECT_EQ(dialogs(), 0);
    // The livestream controls are disabled without stream settings.
    EXPECT_FALSE(frame->recording()._can_start_livestream());
    EXPECT_FALSE(frame->mixer_panel()->active_stream_cb->IsEnabled());
}

}  // namespace

namespace {

TEST_F(RecordingToolsFrame, AChangedOutputDeviceIsSwitchedOnAWorkerAndReported) {
    open("");
    // "NULL " differs from "null" as text but names the null device again: the switch runs.
    frame->config_manager().set("Audio", "output_device", "NULL ");
    frame->tools().apply_audio_settings("null");
    EXPECT_EQ(frame->status_text(0), "Changing audio device...");
    EXPECT_TRUE(pump_posted_until([&] { return frame->status_text(0) == "Audio device changed successfully"; }))
        << frame->status_text(0);
    EXPECT_TRUE(frame->audio_engine().is_running());
    // The same device again: nothing is switched.
    frame->set_status_text("unchanged", 0);
    frame->tools().apply_audio_settings("NULL ");
    test::pump_events(300ms);
    EXPECT_EQ(frame->status_text(0), "unchanged");
}

}  // namespace

namespace {

TEST_F(RecordingToolsFrame, MissingDocumentationOffersTheWebsiteWhoseOpenerErrorIsShown) {
    open("");
    frame->tools().program_dir = home.home / "no-docs";
    const fs::path stubs = home.home / "stubs";
    fs::create_directories(stubs);
    const fs::path opened = home.home / "opened.log";
    std::ofstream(stubs / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\nexit 3\n";
    fs::permissions(stubs / "xdg-open", fs::perms::owner_all);
    PathPrefix path(stubs);

    DialogAnswerer yes("Documentation not found", "Return");  // Yes is the default
    frame->tools()._on_help(event);
    EXPECT_TRUE(pump_posted_until([&] { return yes.answered(); }, 5s));
    // The website opens after a short delay; the opener's error comes back as a box.
    DialogAnswerer error("Error", "Return");
    EXPECT_TRUE(pump_posted_until([&] { return !slurp(opened).empty(); }));
    EXPECT_EQ(slurp(opened), std::string(gui::APP_WEBSITE) + "\n");
    EXPECT_TRUE(pump_posted_until([&] { return error.answered(); }, 10s));
}

}  // namespace
