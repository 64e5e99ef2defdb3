// The options dialog's rules without a display: reading, change tracking, Apply, OK and Cancel,
// the save rules, the restart reasons, the theme preview and the spoken test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/config_manager.h"
#include "gui/core/options_model.h"
#include "gui/core/theme_model.h"

using namespace zentavo;
using namespace zentavo::gui;
namespace fs = std::filesystem;

namespace {

// Drives the options model through fakes and a real settings file. A test builds a Fixture from
// INI text, writes into the model's values as the controls would, reports the change, then calls
// apply, ok or cancel. The outcome is read from three sides: the model's own state, what the fake
// host and fake speech recorded, and the file parsed anew. The store is shared by the theme model,
// the host and the options model, so a value has to be stored before the host is told to use it.
class FakeSpeech : public OptionsSpeech {
public:
    // Announcements start switched off, and the voice Anna differs from the Bert in BASE_INI, so a
    // test can tell the live state from the stored one.
    utils::SpeechSettings current{false, "espeak", "Anna", 40, 70};
    // The first engine has an empty value, for which voices() below returns an empty list.
    std::vector<utils::EngineChoice> engine_list{{"Vocel best backend", ""}, {"eSpeak", "espeak"}};
    std::vector<std::string> espeak_voices{"Anna", "Bert"};
    std::vector<std::string> spoken;  // "text|enabled|engine|voice|rate|volume"
    bool fail_speak = false;

    utils::SpeechSettings state() const override { return current; }
    // Leaves tts_enabled alone, so putting a state back takes set_enabled() as well as
    // configure().
    void configure(const std::string& engine, const std::string& voice, int rate, int volume) override {
        current.engine_name = engine;
        current.voice_name = voice;
        current.rate = rate;
        current.volume = volume;
    }
    void set_enabled(bool enabled) override { current.tts_enabled = enabled; }
    void speak(const std::string& text) override {
        // Comes before the check for the enabled state, so the failure also shows while
        // announcements are off.
        if (fail_speak) throw std::runtime_error("no speech");
        if (!current.tts_enabled) return;
        // The settings are noted at the moment of speaking, because the caller may restore the old
        // ones straight afterwards.
        spoken.push_back(text + "|" + current.engine_name + "|" + current.voice_name + "|" +
                         std::to_string(current.rate) + "|" + std::to_string(current.volume));
    }
    std::vector<utils::EngineChoice> engines() override { return engine_list; }
    // An engine other than "espeak" has no voices here, which leads the model to its "(default)"
    // entry.
    std::vector<std::string> voices(const std::string& engine) override {
        return engine == "espeak" ? espeak_voices : std::vector<std::string>{};
    }
};

// Compares field by field; a field added to the settings has to be added here too, or a restore
// that misses it goes unnoticed.
bool same(const utils::SpeechSettings& a, const utils::SpeechSettings& b) {
    return a.tts_enabled == b.tts_enabled && a.engine_name == b.engine_name && a.voice_name == b.voice_name &&
           a.rate == b.rate && a.volume == b.volume;
}

/// The main window as the model sees it: the audio apply switches the output when the stored
/// device differs from the old one, as the real one does.
class FakeHost : public OptionsHost {
public:
    // Keeps a reference, so the store has to outlive the host.
    explicit FakeHost(config::ConfigManager& config) : config_(config) {}
    std::optional<std::string> project;
    // The calls in the order they came; switches below gets an entry only when the device really
    // differs.
    std::vector<std::string> calls;
    std::vector<std::string> switches;

    std::optional<std::string> current_project_file() const override { return project; }
    void apply_audio_settings(const std::string& old_device) override {
        calls.push_back("audio(" + old_device + ")");
        // Reads the store at the time of the call, so the new device must already be stored. With
        // old "default" and stored "2", "2" is recorded as a switch.
        const std::string now = config_.get("Audio", "output_device", "default");
        if (now != old_device) switches.push_back(now);
    }
    void apply_recorder_settings() override { calls.push_back("recorder"); }
    void apply_streaming_settings() override { calls.push_back("streaming"); }
    void apply_tts_settings() override { calls.push_back("tts"); }

private:
    config::ConfigManager& config_;
};

// The Mic row, with 0 in its fourth field, does not show up among the choices. Headphones
// therefore stands at position 3 of the list, after the two fixed entries and Speakers, while its
// stored value is the device index 2.
std::vector<OutputDeviceRow> two_devices() {
    return {{0, "Speakers", "Speakers (ALSA)", 2, 48000.0}, {1, "Mic", "Mic (ALSA)", 0, 48000.0},
            {2, "Headphones", "Headphones (ALSA)", 2, 44100.0}};
}

/// A settings file in a folder of its own, a theme model, the fakes and the model over them.
class Fixture {
public:
    explicit Fixture(const std::string& ini, OptionsSources sources = default_sources()) {
        // The process id keeps parallel test runs apart, and the counter keeps two fixtures of one
        // process apart.
        dir = fs::temp_directory_path() / ("options_model_" + std::to_string(::getpid()) + "_" +
                                           std::to_string(counter()++));
        fs::create_directories(dir);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the store reads it.
        std::ofstream(dir / "config.ini") << ini;
        config = std::make_unique<config::ConfigManager>(dir / "config.ini");
        theme = std::make_unique<ThemeModel>(config.get(), [] { return false; });
        // The callback captures this, so a Fixture has to stay where it was built.
        theme->register_callback([this](const std::string& name) { theme_calls.push_back(name); });
        host = std::make_unique<FakeHost>(*config);
        model = std::make_unique<OptionsModel>(*config, theme.get(), &speech, host.get(), sources);
    }
    ~Fixture() {
        // The error code overload reports a failure instead of throwing, as an exception leaving a
        // destructor would end the program. It also removes the plain file that break_writes()
        // leaves behind.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    static OptionsSources default_sources() {
        OptionsSources sources;
        sources.output_devices = two_devices;
        // "xx" is a code without a display name; its label is the code itself.
        sources.languages = [] { return std::vector<std::string>{"de", "en", "xx"}; };
        // An optional flag with three states: true, false, and empty while the answer is still
        // awaited.
        sources.ffmpeg_available = true;
        return sources;
    }
    /// The file as it is on disk now.
    std::string file_text() const {
        std::ifstream in(dir / "config.ini");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Parses the file with a new store, so the result is what was written and not what the shared
    // store holds in memory. A key missing from the file gives an empty optional.
    std::optional<std::string> on_disk(const char* section, const char* key) const {
        return config::ConfigManager(dir / "config.ini").get(section, key);
    }
    /// Makes every later write fail: the folder is replaced by a plain file.
    void break_writes() {
        // With a plain file at the folder's path, config.ini below it cannot be created or opened,
        // whatever rights the user has.
        fs::remove_all(dir);
        std::ofstream(dir) << "not a folder";
    }
    static int& counter() {
        static int n = 0;
        return n;
    }

    fs::path dir;
    // Members are destroyed from the last to the first, so the model goes before the host, the
    // speech, the theme and the store it was given. Keep the store above its users.
    std::unique_ptr<config::ConfigManager> config;
    std::unique_ptr<ThemeModel> theme;
    std::vector<std::string> theme_calls;
    FakeSpeech speech;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<OptionsModel> model;
};

// A start in which the stored values are valid choices: language and theme at position 0, buffer
// size 2048 at position 2 and sample rate 44100 at position 0. Keys left out, such as the stream
// port, show their defaults.
const char* BASE_INI =
    "[General]\nlanguage = system\ndeck_count = 10\ntheme = system\n\n"
    "[Audio]\noutput_device = default\nbuffer_size = 2048\nsample_rate = 44100\n\n"
    "[Streaming]\nmountpoint = /stream\n\n"
    "[TTS]\ntts_engine = espeak\ntts_voice = Bert\n\n";

// Joins the entries as "label=value" with "; " between them, so one comparison covers texts,
// values and order. An empty list gives an empty string.
std::string labels(const std::vector<ChoiceEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += (out.empty() ? "" : "; ") + e.label + "=" + e.value;
    return out;
}

}  // namespace

TEST(OptionsModelReading, EntriesAndStoredValuesAsTheControlsShowThem) {
    // Mixes values the lists do not offer (333, purple, 20), one beyond its range (150) and some
    // that fit, to show what the controls fall back to.
    Fixture f("[Audio]\noutput_device = Speakers\nbuffer_size = 333\n\n"
              "[General]\ntheme = purple\nlanguage = xx\n\n[Recorder]\nbit_depth = 20\n\n"
              "[TTS]\ntts_rate = 150\ntts_engine = espeak\ntts_voice = Bert\n\n");
    const auto& c = f.model->choices();
    EXPECT_EQ(labels(c.devices),
              "System Default=default; No Output (Livestream Only)=null; Speakers (ALSA)=0; Headphones (ALSA)=2; "
              "Speakers=Speakers");
    EXPECT_EQ(labels(c.languages), "System language=system; Deutsch=de; English=en; xx=xx");
    const auto& v = f.model->values;
    EXPECT_EQ(v.audio.device, 4) << "a stored device name keeps an entry of its own";
    // The values hold positions in the choice lists, not the settings themselves, so the position
    // is looked up to get the text. The stored 333 is not offered and shows as 2048.
    EXPECT_EQ(c.buffer_sizes[static_cast<std::size_t>(v.audio.buffer_size)].label, "2048");
    EXPECT_EQ(c.sample_rates[static_cast<std::size_t>(v.audio.sample_rate)].label, "44100")
        << "a missing sample rate shows 44100";
    // An unknown theme falls back to the first entry, while the language xx is in the list and
    // keeps its own position.
    EXPECT_EQ(v.general.theme, 0);
    EXPECT_EQ(v.general.language, 3);
    EXPECT_EQ(c.bit_depths[static_cast<std::size_t>(v.recorder.bit_depth)].label, "16");
    // 150 is brought down to the upper limit of 100.
    EXPECT_EQ(v.tts.rate, 100);
    EXPECT_EQ(c.tts_voices, (std::vector<std::string>{"Anna", "Bert"}));
    EXPECT_EQ(v.tts.voice, 1);
    // Neither bitrate is in the file, so these are the defaults.
    EXPECT_EQ(c.bitrates[static_cast<std::size_t>(v.recorder.bitrate)].label, "192 kbps");
    EXPECT_EQ(c.stream_bitrates[static_cast<std::size_t>(v.streaming.bitrate)].label, "192 kbps");
}

TEST(OptionsModelReading, DevicesThatAreGoneAndListsThatFail) {
    // Four entries are the two fixed ones, Speakers and Headphones. A stored device that is gone
    // adds a fifth; "USB Speakers" does so too, as part of a name is not a match.
    const struct {
        const char* stored;
        std::size_t entries;
        const char* shown;
    } cases[] = {
        {"default", 4, "System Default"},
        {"null", 4, "No Output (Livestream Only)"},
        {"2", 4, "Headphones (ALSA)"},
        {"7", 5, "7 (not available)"},
        {"USB Speakers", 5, "USB Speakers (not available)"},
    };
    for (const auto& c : cases) {
        Fixture f(std::string("[Audio]\noutput_device = ") + c.stored + "\n\n");
        const auto& devices = f.model->choices().devices;
        ASSERT_EQ(devices.size(), c.entries) << c.stored;
        EXPECT_EQ(devices[static_cast<std::size_t>(f.model->values.audio.device)].label, c.shown) << c.stored;
    }
    auto sources = Fixture::default_sources();
    // A throwing device list must not reach the caller: the two fixed entries remain and the model
    // still opens.
    sources.output_devices = []() -> std::vector<OutputDeviceRow> { throw std::runtime_error("no host"); };
    sources.languages = [] { return std::vector<std::string>{}; };
    sources.ffmpeg_available = false;
    Fixture f("[Recorder]\nformat = mp3\n\n", sources);
    EXPECT_EQ(f.model->choices().devices.size(), 2u);
    EXPECT_EQ(labels(f.model->choices().formats), "WAV=wav");
    // The stored mp3 is not on offer without FFmpeg, so the control shows the WAV entry at
    // position 0.
    EXPECT_EQ(f.model->values.recorder.format, 0);
    EXPECT_EQ(f.model->choices().ffmpeg_note, "Note: Install FFmpeg for MP3, OGG Vorbis, Opus, FLAC support.");
    EXPECT_EQ(f.model->choices().languages.size(), 1u);
}

TEST(OptionsModelReading, AnFfmpegAnswerThatArrivesAfterOpeningKeepsTheStoredFormat) {
    auto sources = Fixture::default_sources();
    sources.ffmpeg_available = std::nullopt;  // still being probed
    {
        // Every format while the probe runs, so the stored MP3 is shown and OK leaves it stored.
        Fixture f("[Recorder]\nformat = mp3\n\n", sources);
        EXPECT_EQ(labels(f.model->choices().formats), "WAV=wav; MP3=mp3; OGG Vorbis=ogg; Opus=opus; FLAC=flac");
        EXPECT_EQ(f.model->values.recorder.format, 1);
        EXPECT_EQ(f.model->choices().ffmpeg_note, "");
        // The result tells whether the offered formats changed. They were complete during the
        // probe, so a positive answer alters nothing.
        EXPECT_FALSE(f.model->set_ffmpeg_available(true));  // nothing changes
        // FFmpeg missing: WAV alone and the note; the page still counts as unchanged.
        EXPECT_TRUE(f.model->set_ffmpeg_available(false));
        EXPECT_EQ(labels(f.model->choices().formats), "WAV=wav");
        EXPECT_EQ(f.model->values.recorder.format, 0);
        // The baseline moves along with the shown value. If it stayed at MP3, the page would look
        // changed though the user touched nothing, and OK would replace the stored mp3 with wav.
        EXPECT_EQ(f.model->baseline().recorder.format, 0);
        EXPECT_EQ(f.model->choices().ffmpeg_note, "Note: Install FFmpeg for MP3, OGG Vorbis, Opus, FLAC support.");
        EXPECT_FALSE(f.model->has_changes(OptionsPage::Recorder));
        EXPECT_TRUE(f.model->ok().ok());
        EXPECT_EQ(f.on_disk("Recorder", "format"), std::optional<std::string>("mp3"));
    }
    {
        // A format chosen while the probe ran stays chosen when FFmpeg runs, and still counts as a change.
        Fixture f("[Recorder]\nformat = wav\n\n", sources);
        f.model->values.recorder.format = 4;  // FLAC
        f.model->control_changed();
        EXPECT_FALSE(f.model->set_ffmpeg_available(true));
        // The position is kept because the list stayed the same, and the baseline is still WAV, so
        // the difference counts.
        EXPECT_EQ(f.model->values.recorder.format, 4);
        EXPECT_TRUE(f.model->has_changes(OptionsPage::Recorder));
    }
}

TEST(OptionsModelReading, DevicesListedAfterOpeningKeepTheShownAndTheStoredChoice) {
    auto sources = Fixture::default_sources();
    sources.output_devices = nullptr;  // listed later, away from the GUI thread
    {
        // The stored device is shown as stored until the list comes, then by its listed name.
        Fixture f("[Audio]\noutput_device = 2\n\n", sources);
        // Without a list the model cannot know whether device 2 exists, so the bare value is the
        // label, with no "(not available)".
        EXPECT_EQ(labels(f.model->choices().devices), "System Default=default; No Output (Livestream Only)=null; 2=2");
        EXPECT_EQ(f.model->values.audio.device, 2);
        f.model->set_output_devices(two_devices());
        EXPECT_EQ(labels(f.model->choices().devices),
                  "System Default=default; No Output (Livestream Only)=null; Speakers (ALSA)=0; Headphones (ALSA)=2");
        // The choice is carried over by its value, not its position: "2" was at position 2 and is
        // at position 3 once Speakers stands before it.
        EXPECT_EQ(f.model->values.audio.device, 3);
        EXPECT_EQ(f.model->baseline().audio.device, 3);
        EXPECT_FALSE(f.model->has_changes(OptionsPage::Audio));
    }
    {
        // A device chosen while the list was pending stays chosen and still counts as a change;
        // a stored device the list does not hold is marked not available.
        Fixture f("[Audio]\noutput_device = 7\n\n", sources);
        f.model->values.audio.device = 1;  // No Output
        f.model->control_changed();
        f.model->set_output_devices(two_devices());
        EXPECT_EQ(labels(f.model->choices().devices), "System Default=default; No Output (Livestream Only)=null; "
                                                      "Speakers (ALSA)=0; Headphones (ALSA)=2; 7 (not available)=7");
        EXPECT_EQ(f.model->values.audio.device, 1);
        // The baseline is still the stored 7, now the last entry at position 4. The chosen No
        // Output keeps position 1, so the two differ.
        EXPECT_EQ(f.model->baseline().audio.device, 4);
        EXPECT_TRUE(f.model->has_changes(OptionsPage::Audio));
    }
}

TEST(OptionsModelReading, AValueThatDoesNotReadAsItsTypeFallsBackForItsControlAlone) {
    // Two good values stand among the bad ones: 25 and 8010 have to come through although their
    // neighbours do not read.
    Fixture f("[Automation]\nlevel_threshold_db = -30.5\nswitch_interval = 25\ncrossfade_enabled = maybe\n"
              "crossfade_duration = 0.1\n\n[General]\ndeck_count = lots\n\n[Streaming]\nport = 8010\n\n");
    const auto& v = f.model->values;
    EXPECT_EQ(v.automation.level_threshold_db, -30);
    EXPECT_EQ(v.automation.switch_interval, 25);
    EXPECT_TRUE(v.automation.crossfade_enabled);
    // 0.1 reads as a number but lies below the smallest duration, so it is raised to 0.5.
    EXPECT_DOUBLE_EQ(v.automation.crossfade_duration, 0.5);
    EXPECT_EQ(v.general.deck_count, 10);
    EXPECT_EQ(v.streaming.port, 8010);
}

TEST(OptionsModelTracking, PageStateAfterChangeApplyAndRevert) {
    Fixture f(BASE_INI);
    auto& m = *f.model;
    // apply_enabled() and apply() work on the page shown, so it has to be set first.
    m.set_shown_page(OptionsPage::Streaming);
    EXPECT_FALSE(m.apply_enabled());

    m.values.streaming.server = "radio.example";
    m.control_changed();
    EXPECT_TRUE(m.apply_enabled());
    m.values.streaming.server = "";
    m.control_changed();
    EXPECT_FALSE(m.apply_enabled()) << "changed back to the baseline";

    // No control_changed() this time: apply() reads the values itself and does not depend on the
    // notice.
    m.values.streaming.server = "radio.example";
    ASSERT_TRUE(m.apply().ok());
    EXPECT_EQ(m.applied_sections(), (std::set<std::string>{"streaming"}));
    EXPECT_FALSE(m.apply_enabled()) << "the applied values are the new baseline";
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"streaming"}));
    EXPECT_EQ(f.on_disk("Streaming", "server"), "radio.example");

    m.values.streaming.port = 8001;
    m.control_changed();
    EXPECT_TRUE(m.apply_enabled());
    EXPECT_TRUE(m.applied_sections().empty()) << "a changed page leaves the applied pages";
    // 8000 is the default shown for a port missing from BASE_INI, so it equals the baseline.
    m.values.streaming.port = 8000;
    m.control_changed();
    EXPECT_FALSE(m.apply_enabled());
    EXPECT_TRUE(m.applied_sections().empty()) << "changing back does not make it applied again";

    // Switching pages: Apply follows the page shown; no page shown, nothing to apply.
    m.values.recorder.pre_roll_seconds = 10;
    m.set_shown_page(OptionsPage::Recorder);
    EXPECT_TRUE(m.apply_enabled());
    m.set_shown_page(std::nullopt);
    EXPECT_FALSE(m.apply_enabled());
    // With no page shown, apply() succeeds without doing anything, and the host still has its
    // single call from before.
    EXPECT_TRUE(m.apply().ok());
    EXPECT_EQ(f.host->calls.size(), 1u);
}

TEST(OptionsModelTracking, EachPagePutsItsOwnSettingsIntoEffect) {
    // The pages are applied without a change, so this also shows that an explicit apply takes
    // effect on an untouched page. General and Automation make no call to the host.
    const struct {
        OptionsPage page;
        const char* calls;
    } cases[] = {
        {OptionsPage::General, ""},          {OptionsPage::Audio, "audio(default)"},
        {OptionsPage::Automation, ""},       {OptionsPage::Recorder, "recorder"},
        {OptionsPage::Streaming, "streaming"}, {OptionsPage::Tts, "tts"},
    };
    for (const auto& c : cases) {
        Fixture f(BASE_INI);
        f.model->set_shown_page(c.page);
        ASSERT_TRUE(f.model->apply().ok());
        std::string calls;
        // Joined into one string, so a second call would show up as extra text.
        for (const auto& call : f.host->calls) calls += call;
        EXPECT_EQ(calls, c.calls) << page_name(c.page);
        EXPECT_EQ(f.model->applied_sections(), (std::set<std::string>{page_name(c.page)}));
    }
}

TEST(OptionsModelCancel, RevertsOnlyWhatWasNotApplied) {
    // The four combinations show that the two pages are reverted independently. "light" is what
    // the stored theme "system" amounts to here, and 40 is the rate FakeSpeech starts with.
    const struct {
        bool apply_general;
        bool apply_tts;
        const char* theme_after_cancel;
        int rate_after_cancel;
    } cases[] = {
        {false, false, "light", 40},
        {true, false, "dark", 40},
        {false, true, "light", 55},
        {true, true, "dark", 55},
    };
    for (const auto& c : cases) {
        Fixture f(BASE_INI);
        auto& m = *f.model;
        m.values.general.theme = 2;  // Dark, previewed at once
        m.theme_changed();
        EXPECT_EQ(f.theme->current_theme(), "dark");
        EXPECT_EQ(f.on_disk("General", "theme"), "system") << "a preview writes nothing";
        if (c.apply_general) {
            ASSERT_TRUE(m.apply_section(OptionsPage::General).ok());
        }
        m.values.tts.rate = 55;
        if (c.apply_tts) {
            ASSERT_TRUE(m.apply_section(OptionsPage::Tts).ok());
            // The fake host merely notes the call, so the test makes the speech change itself;
            // otherwise the rate would still be 40 after the cancel.
            f.speech.configure("espeak", "Bert", 55, 70);  // what apply_tts_settings does
        }
        // Drops the calls made by the preview, so the count below belongs to cancel() alone.
        f.theme_calls.clear();
        m.cancel();
        EXPECT_EQ(f.theme->current_theme(), c.theme_after_cancel);
        EXPECT_EQ(f.speech.current.rate, c.rate_after_cancel);
        EXPECT_EQ(f.theme_calls.size(), c.apply_general ? 0u : 1u) << "the revert runs the listeners";
    }
}

TEST(OptionsModelSaving, RestartReasonsInTheirOrder) {
    const struct {
        // Language, buffer and rate are positions in their lists, deck_count is the number itself.
        // BASE_INI corresponds to 0, 10, 2, 0, so in {1, 10, 3, 0} the language and the buffer
        // size differ.
        int language, deck_count, buffer, rate;
        const char* message_tail;
    } cases[] = {
        {1, 10, 3, 0, "Language, Buffer size"},
        {0, 12, 2, 1, "Initial number of decks, Sample rate"},
        {1, 12, 0, 1, "Language, Initial number of decks, Buffer size, Sample rate"},
        {0, 10, 2, 0, ""},
    };
    for (const auto& c : cases) {
        Fixture f(BASE_INI);
        auto& m = *f.model;
        m.values.general.language = c.language;
        m.values.general.deck_count = c.deck_count;
        m.values.audio.buffer_size = c.buffer;
        m.values.audio.sample_rate = c.rate;
        const auto result = m.ok();
        ASSERT_TRUE(result.ok());
        const std::string message = restart_message(result.reasons);
        // An empty tail stands for no reasons, and then the whole message is empty, without the
        // introductory sentence.
        if (*c.message_tail == 0) {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_EQ(message, std::string("The following settings require restarting the application to take "
                                           "effect:\n\n") + c.message_tail);
        }
    }
    // A theme change alone gives no notice.
    Fixture f(BASE_INI);
    f.model->values.general.theme = 2;
    EXPECT_TRUE(f.model->apply_section(OptionsPage::General).reasons.empty());
}

TEST(OptionsModelSaving, StoredFormsOfTextsChoicesAndNumbers) {
    const struct {
        const char* typed;
        // Spaces at the ends go first, then an empty text becomes /stream, then a missing leading
        // slash is added. " /radio " is trimmed to "/radio" and already has its slash; "a/b"
        // becomes "/a/b".
        const char* stored;
    } mounts[] = {{"live", "/live"}, {"", "/stream"}, {"   ", "/stream"}, {" /radio ", "/radio"}, {"a/b", "/a/b"}};
    for (const auto& c : mounts) {
        Fixture f(BASE_INI);
        f.model->values.streaming.mountpoint = c.typed;
        // The outer spaces are dropped and the one between the words stays.
        f.model->values.streaming.name = "  Night Show ";
        ASSERT_TRUE(f.model->apply_section(OptionsPage::Streaming).ok());
        EXPECT_EQ(f.on_disk("Streaming", "mountpoint"), c.stored) << "'" << c.typed << "'";
        EXPECT_EQ(f.on_disk("Streaming", "name"), "Night Show");
    }

    Fixture f(BASE_INI);
    auto& m = *f.model;
    // The minimum also holds when saving: 0.0 is stored as 0.5, even with the crossfade switched
    // off.
    m.values.automation.crossfade_duration = 0.0;
    m.values.automation.crossfade_enabled = false;
    ASSERT_TRUE(m.apply_section(OptionsPage::Automation).ok());
    EXPECT_EQ(f.on_disk("Automation", "crossfade_duration"), "0.5");
    EXPECT_EQ(f.on_disk("Automation", "crossfade_enabled"), "False");

    // The "(default)" voice of an engine without voices stores an empty name.
    m.values.tts.engine = 0;
    // Refills the voice list for the chosen engine. Until then the voice position refers to the
    // voices of the engine before.
    m.tts_engine_changed();
    EXPECT_EQ(m.choices().tts_voices, (std::vector<std::string>{"(default)"}));
    ASSERT_TRUE(m.apply_section(OptionsPage::Tts).ok());
    // The label "(default)" is for display and must not reach the file. The key is present with an
    // empty value, which differs from a missing key.
    EXPECT_EQ(f.on_disk("TTS", "tts_voice"), "");
    EXPECT_EQ(f.on_disk("TTS", "tts_engine"), "");

    // The remembered project follows the box and the open project.
    f.host->project = "/music/show.ztvo";
    m.values.general.remember_last_project = true;
    ASSERT_TRUE(m.apply_section(OptionsPage::General).ok());
    EXPECT_EQ(f.on_disk("General", "last_project_file"), "/music/show.ztvo");
    m.values.general.remember_last_project = false;
    ASSERT_TRUE(m.apply_section(OptionsPage::General).ok());
    EXPECT_EQ(f.on_disk("General", "last_project_file"), "");
}

TEST(OptionsModelSaving, AFailedWriteIsAnErrorAndThePageIsNotApplied) {
    Fixture f(BASE_INI);
    auto& m = *f.model;
    m.set_shown_page(OptionsPage::Audio);
    m.values.audio.device = 3;  // Headphones
    // The store was read before this, so the failure comes from the write and not from opening the
    // file.
    f.break_writes();
    const auto result = m.apply();
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("could not be saved"), std::string::npos) << result.error;
    EXPECT_TRUE(m.applied_sections().empty());
    EXPECT_TRUE(f.host->calls.empty()) << "nothing is put into effect";
    // Stays at the device in effect. If it moved to the failed choice, a later comparison would
    // miss the switch.
    EXPECT_EQ(m.initial_device(), "default");
    EXPECT_TRUE(m.apply_enabled()) << "the page is still changed";
    EXPECT_EQ(f.config->get("Audio", "output_device"), "default") << "the store is back as it was";

    // OK meets the same failure, and no page may be reported as saved.
    const auto ok = m.ok();
    EXPECT_FALSE(ok.ok());
    EXPECT_TRUE(m.saved_sections().empty());
    EXPECT_EQ(f.config->get("Audio", "output_device"), "default");
}

TEST(OptionsModelOk, AnUntouchedOkWritesAndSwitchesNothing) {
    // The stored 333 shows as 2048 and the device is stored by name. Writing the audio page would
    // turn 333 into 2048, so the page has to be compared with what was shown at opening.
    Fixture f("[Audio]\noutput_device = Speakers\nbuffer_size = 333\n\n[General]\ntheme = system\n\n");
    const std::string before = f.file_text();
    // Sets the file's time an hour back, so a write shows even where the clock is coarse. The time
    // is read back on the next line because the file system may round it.
    fs::last_write_time(f.dir / "config.ini", fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto stamp = fs::last_write_time(f.dir / "config.ini");
    const auto result = f.model->ok();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.reasons.empty());
    EXPECT_TRUE(f.model->saved_sections().empty());
    EXPECT_EQ(f.file_text(), before);
    EXPECT_EQ(fs::last_write_time(f.dir / "config.ini"), stamp) << "the file was written";
    EXPECT_EQ(f.model->initial_device(), "Speakers");

    // Another page changed: the audio page still keeps the stored device name.
    f.model->values.recorder.pre_roll_seconds = 5;
    // A second OK on the same model: it writes the recorder page alone, so the odd audio values
    // survive.
    ASSERT_TRUE(f.model->ok().ok());
    EXPECT_EQ(f.model->saved_sections(), (std::set<std::string>{"recorder"}));
    EXPECT_EQ(f.on_disk("Audio", "output_device"), "Speakers");
    EXPECT_EQ(f.on_disk("Audio", "buffer_size"), "333");
}

TEST(OptionsModelOk, ApplyOnAudioThenOkWithTheBufferSizeSwitchesTheDeviceOnce) {
    Fixture f(BASE_INI);
    auto& m = *f.model;
    m.set_shown_page(OptionsPage::Audio);
    m.values.audio.device = 3;  // Headphones, index 2
    ASSERT_TRUE(m.apply().ok());
    // Position 3 is stored as the device index "2", and that is what the switch records.
    EXPECT_EQ(f.host->switches, (std::vector<std::string>{"2"}));
    // The applied device becomes the one to compare with from here on.
    EXPECT_EQ(m.initial_device(), "2");

    m.values.audio.buffer_size = 3;
    m.control_changed();
    const auto result = m.ok();
    ASSERT_TRUE(result.ok());
    // Takes the text after the last line break, the list of reasons. The device is missing from it
    // because it takes effect without a restart.
    EXPECT_EQ(restart_message(result.reasons).substr(restart_message(result.reasons).rfind('\n') + 1), "Buffer size");
    EXPECT_EQ(m.saved_sections(), (std::set<std::string>{"audio"}));
    // The main window then applies the saved audio page with the device in effect.
    f.host->apply_audio_settings(m.initial_device());
    EXPECT_EQ(f.host->switches, (std::vector<std::string>{"2"})) << "no second switch";

    // Choosing the first device again after an Apply switches back.
    Fixture g(BASE_INI);
    g.model->set_shown_page(OptionsPage::Audio);
    g.model->values.audio.device = 3;
    ASSERT_TRUE(g.model->apply().ok());
    g.model->values.audio.device = 0;
    g.model->control_changed();
    ASSERT_TRUE(g.model->ok().ok());
    // Here initial_device() is "2" and the store says "default" again, so the output goes back.
    // Had it kept the first value, both would read "default" and the headphones would stay on.
    g.host->apply_audio_settings(g.model->initial_device());
    EXPECT_EQ(g.host->switches, (std::vector<std::string>{"2", "default"}));
}

TEST(OptionsModelSpeech, TestVoiceSpeaksWithThePageValuesAndPutsTheStateBack) {
    // Runs once with speech that works and once with speech that throws, as the state has to be
    // put back in both cases.
    for (bool fail : {false, true}) {
        Fixture f(BASE_INI);
        auto& m = *f.model;
        // A copy, since the state changes during the test and is compared with this afterwards.
        const auto before = f.speech.current;
        // Without this precondition the spoken text below would not prove that test_voice()
        // switches announcements on for itself.
        ASSERT_FALSE(before.tts_enabled);
        m.values.tts.rate = 80;
        m.values.tts.volume = 20;
        m.values.tts.voice = 0;  // Anna
        f.speech.fail_speak = fail;
        m.test_voice();
        if (!fail) {
            EXPECT_EQ(f.speech.spoken, (std::vector<std::string>{"Test announcement: Deck 1|espeak|Anna|80|20"}))
                << "spoken though announcements are off";
        }
        // Also shows that the exception from speak() stays inside test_voice(), or this line would
        // not be reached.
        EXPECT_TRUE(same(f.speech.current, before)) << "fail=" << fail;
        EXPECT_EQ(f.on_disk("TTS", "tts_rate"), std::nullopt) << "nothing is stored";
    }
}
