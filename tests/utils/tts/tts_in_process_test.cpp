// TTSManager with the in-process strategy over a registry of backends written in this test, on the
// real native core: rate and volume limits, voice choice, interruption, waits, the lists, and that
// speak() never waits for a backend that is being created.
#include "utils/tts/tts_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tts_test_env.h"
#include "vocel/binding.h"

using namespace zentavo::utils;
using namespace std::chrono_literals;
using tts_test::eventually;
using tts_test::log_text;

namespace {

// GoogleTest takes ownership of the environment, so nothing here deletes it. Registering it from a
// namespace-scope initializer puts it in place before the tests run.
const auto* const kHome = testing::AddGlobalTestEnvironment(new tts_test::TestHome);

/// Everything the test backends were asked to do, in order ("speak Announcer#3 text", ...).
struct Journal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    // An utterance copies this value when it starts, so a later change affects only utterances
    // that begin after it. With 4, is_speaking() answers true four times and then false; -1 is
    // never counted down.
    int speaking_reads = 4;  // how many speaking reads an utterance lasts; -1 = until stopped
    bool release_slow = false;
    int next_instance = 0;

    // Takes the mutex itself, so a caller already holding it would deadlock. The only waiter on
    // the condition variable is Slow, whose predicate looks at release_slow alone, so an ordinary
    // event merely makes it check again.
    void add(std::string event) {
        std::lock_guard guard(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    // Returns a copy, so has() and count_prefix() can search it without holding the lock while
    // backends on job threads go on recording. Those two must not lock the mutex themselves,
    // because it is not recursive.
    std::vector<std::string> snapshot() {
        std::lock_guard guard(mutex);
        return events;
    }
    bool has(const std::string& event) {
        auto all = snapshot();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    // rfind with start position 0 can match only at the beginning, which makes it a starts-with
    // test; each match adds 1. The prefix "voice " counts "voice 1" but not "speak with voice
    // interrupt".
    std::size_t count_prefix(const std::string& prefix) {
        std::size_t n = 0;
        for (const auto& e : snapshot()) n += e.rfind(prefix, 0) == 0;
        return n;
    }
    // Also closes the gate for Slow again, so a test that wants Slow created without delay must
    // set release_slow after this call, which SetUp() makes before each test body.
    void reset(int reads = 4) {
        std::lock_guard guard(mutex);
        events.clear();
        speaking_reads = reads;
        release_slow = false;
    }
};
// Global because the registry constructs the backends by type, leaving no place to hand them a
// journal of their own.
Journal journal;

/// Speaks (for journal.speaking_reads speaking reads), stops, sets rate, volume and voice.
class Announcer : public vocel::CustomBackend {
public:
    // Locks directly instead of calling add(), since speaking_reads has to be read under the same
    // mutex and add() would lock it a second time. No notification is sent; the tests find this
    // event by polling.
    void speak(const std::string& text, bool interrupt) override {
        std::lock_guard guard(journal.mutex);
        reads_left_ = journal.speaking_reads;
        journal.events.push_back("speak " + text + (interrupt ? " interrupt" : ""));
    }
    void stop() override {
        reads_left_ = 0;
        journal.add("stop");
    }
    // Each true answer uses up one read. A negative count stays as it is, so such an utterance
    // ends only when stop() sets the count to 0.
    bool is_speaking() override {
        if (reads_left_ < 0) return true;
        if (reads_left_ == 0) return false;
        --reads_left_;
        return true;
    }
    // std::to_string writes a float with six decimals, so 0.5 is recorded as "rate 0.500000", the
    // form the expected lists use.
    void set_rate(float rate) override { journal.add("rate " + std::to_string(rate)); }
    void set_volume(float volume) override { journal.add("volume " + std::to_string(volume)); }
    void refresh_voices() override {}
    std::size_t count_voices() override { return 2; }
    std::string get_voice_name(std::size_t index) override { return index == 0 ? "Alpha" : "Bravo"; }
    void set_voice(std::size_t index) override { journal.add("voice " + std::to_string(index)); }

private:
    int reads_left_ = 0;
};

/// Speaks, without a speaking query or stop: the job holds it by the length of the text.
class Plain : public vocel::CustomBackend {
public:
    void speak(const std::string& text, bool) override { journal.add("plain " + text); }
};

/// Lists voices but cannot choose one.
class Lister : public vocel::CustomBackend {
public:
    void speak(const std::string& text, bool) override { journal.add("lister " + text); }
    std::size_t count_voices() override { return 1; }
    std::string get_voice_name(std::size_t) override { return "Only"; }
};

/// Can neither speak nor output.
class Mute : public vocel::CustomBackend {
public:
    void set_rate(float) override {}
};

class Broken : public vocel::CustomBackend {
public:
    // Throwing here makes creation itself fail, so speak() below is never reached: an announcement
    // ends in a logged error and the engine list skips this backend.
    void initialize() override { throw vocel::VocelSpeakError(std::string("no device")); }
    void speak(const std::string&, bool) override {}
};

/// Takes until the test releases it to be created.
class Slow : public vocel::CustomBackend {
public:
    // The event is recorded before the lock is taken, because add() needs the same mutex; it tells
    // the test that creation has begun. The wait gives up the mutex, so others can still record,
    // and returns at once if release_slow is already set. The 30 s limit keeps a failed test from
    // hanging.
    void initialize() override {
        journal.add("slow init");
        std::unique_lock guard(journal.mutex);
        journal.changed.wait_for(guard, 30s, [] { return journal.release_slow; });
    }
    void speak(const std::string& text, bool) override { journal.add("slow " + text); }
};

// Built once, on the first call, and shared by every context made afterwards. The numbers rank the
// backends: an empty engine name selects Announcer, which has the highest, and the engine list
// follows the same descending order.
std::shared_ptr<vocel::Registry> test_registry() {
    static auto registry = [] {
        vocel::RegistryBuilder builder;
        builder.add_backend<Announcer>("Announcer", 100);
        builder.add_backend<Plain>("Plain", 90);
        builder.add_backend<Lister>("Lister", 80);
        builder.add_backend<Mute>("Mute", 70);
        builder.add_backend<Broken>("Broken", 60);
        builder.add_backend<Slow>("Slow", 50);
        return builder.freeze();
    }();
    return registry;
}

/// Time moves only when someone sleeps (shared by the job threads).
struct FakeClock : SpeechClock {
    std::mutex mutex;
    time_point current{};
    time_point now() override {
        std::lock_guard guard(mutex);
        return current;
    }
    // Moves the clock forward by the requested time without waiting, so a job reaches even a long
    // timeout almost immediately. The yield comes after the lock is released and gives other
    // threads a chance to run, since a polling loop no longer pauses for real.
    void sleep_for(duration d) override {
        {
            std::lock_guard guard(mutex);
            current += d;
        }
        std::this_thread::yield();
    }
};

struct InProcessTest : testing::Test {
    // The manager keeps a pointer to this clock. Managers live inside the test bodies, so they are
    // destroyed before the fixture and its clock.
    FakeClock fake_clock;
    // Pass false when an utterance must still be running when the next call arrives. Under the
    // fake clock an endless utterance would run into its timeout almost at once.
    TTSManager::Options options(bool fake_time = true) {
        TTSManager::Options o;
        o.strategy = TTSManager::Strategy::InProcess;
        o.vocel_available = true;
        o.make_context = [] { return std::make_shared<vocel::Context>(test_registry()); };
        if (fake_time) o.clock = &fake_clock;
        return o;
    }
    void SetUp() override { journal.reset(); }
};

}  // namespace

TEST_F(InProcessTest, RateAndVolumeAreLimitedAndDefaultsLeftAlone) {
    // Rate 0 and volume -1 mean "leave the backend's default", so no setter is called. Other
    // values are limited to 0..100 and divided by 100: 150 becomes 1.0, -20 becomes 0.0 and 75
    // becomes 0.75. Volume 0 is a real setting and is passed on.
    struct Case {
        int rate, volume;
        std::vector<std::string> expected;
    } cases[] = {
        {0, -1, {"speak t interrupt"}},
        {150, 0, {"rate 1.000000", "volume 0.000000", "speak t interrupt"}},
        {-20, 150, {"rate 0.000000", "volume 1.000000", "speak t interrupt"}},
        {50, 75, {"rate 0.500000", "volume 0.750000", "speak t interrupt"}},
    };
    TTSManager manager(options());
    manager.tts_enabled = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.volume);
        journal.reset();
        manager.configure("Announcer", "", c.rate, c.volume);
        manager.speak("t");
        ASSERT_TRUE(eventually([] { return journal.has("speak t interrupt"); }));
        auto events = journal.snapshot();  // less a stop of the previous case's backend
        std::erase(events, std::string("stop"));
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(InProcessTest, VoiceIsChosenByExactName) {
    TTSManager manager(options());
    manager.tts_enabled = true;
    manager.configure("", "Bravo");  // the best backend: Announcer
    manager.speak("with voice");
    ASSERT_TRUE(eventually([] { return journal.has("speak with voice interrupt"); }));
    // The name is turned into its index, 1 for "Bravo", and the voice must be set before the text
    // is spoken.
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"voice 1", "speak with voice interrupt"}));

    manager.configure("", "bravo");  // case matters
    manager.speak("default voice");
    ASSERT_TRUE(eventually([] { return journal.has("speak default voice interrupt"); }));
    // Still the one voice event from the first announcement: an unknown name sets nothing, and the
    // text is spoken in the default voice.
    EXPECT_EQ(journal.count_prefix("voice "), 1u);
    EXPECT_NE(log_text().find("TTS voice not found: 'bravo'"), std::string::npos);

    // A backend that lists voices but cannot set one: listed, and each announcement warns.
    EXPECT_EQ(manager.get_available_voices("Lister"), (std::vector<VoiceChoice>{{"Only", "0"}}));
    manager.configure("Lister", "Only");
    manager.speak("lister text");
    ASSERT_TRUE(eventually([] { return journal.has("lister lister text"); }));
    EXPECT_NE(log_text().find("TTS voice not found: 'Only'"), std::string::npos);
}

TEST_F(InProcessTest, FailuresAreLoggedAndNothingIsSpoken) {
    TTSManager manager(options());
    manager.tts_enabled = true;
    manager.configure("NoSuch");
    manager.speak("lost");
    EXPECT_TRUE(eventually([] { return log_text().find("TTS speak error: No backend matching 'NoSuch'") != std::string::npos; }));
    manager.configure("Mute");
    manager.speak("mute");
    EXPECT_TRUE(eventually([] { return log_text().find("Vocel backend 'Mute' cannot speak or output text") != std::string::npos; }));
    manager.configure("Broken");
    manager.speak("broken");
    // Two are needed because the "NoSuch" failure above has already logged this prefix once.
    EXPECT_TRUE(eventually([] { return tts_test::count_of(log_text(), "TTS speak error: ") >= 2; }));
    // An empty journal also shows that no failed choice fell back to another backend, as
    // Announcer, Plain or Lister would have recorded the text.
    EXPECT_TRUE(journal.snapshot().empty());

    int attempts = 0;
    auto o = options();
    o.make_context = [&attempts]() -> std::shared_ptr<vocel::Context> {
        ++attempts;
        throw std::runtime_error("no runtime");
    };
    TTSManager failing(o);
    EXPECT_TRUE(failing.get_available_engines().empty());
    EXPECT_TRUE(failing.get_available_voices().empty());
    EXPECT_EQ(attempts, 2);  // each call tries again
    EXPECT_NE(log_text().find("Could not initialize Vocel TTS context: no runtime"), std::string::npos);
}

TEST_F(InProcessTest, NextAnnouncementStopsThePreviousOne) {
    journal.reset(-1);  // utterances last until stopped
    TTSManager manager(options(false));
    manager.tts_enabled = true;
    manager.speak("first");
    ASSERT_TRUE(eventually([] { return journal.has("speak first interrupt"); }));
    manager.speak("second");
    ASSERT_TRUE(eventually([] { return journal.has("speak second interrupt"); }));
    // The exact order matters: the first backend is stopped before the second announcement is
    // spoken.
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"speak first interrupt", "stop", "speak second interrupt"}));
    manager.stop();
    EXPECT_EQ(journal.count_prefix("stop"), 2u);
    // Both jobs end once stopped and clear the active record, so a further stop reaches nobody.
    std::this_thread::sleep_for(1s);
    manager.stop();
    EXPECT_EQ(journal.count_prefix("stop"), 2u);
}

TEST_F(InProcessTest, WaitsForTheEndOfSpeech) {
    journal.reset(-1);
    TTSManager manager(options());
    manager.tts_enabled = true;
    manager.speak("endless");
    EXPECT_TRUE(eventually([] {
        return log_text().find("Timed out waiting for Vocel backend 'Announcer' to finish") != std::string::npos;
    }));
    // Without a speaking query the job holds its backend by the text's length (fake time here).
    manager.configure("Plain");
    manager.speak(std::string(50, 'p'));
    EXPECT_TRUE(eventually([] { return journal.count_prefix("plain ") == 1; }));
}

TEST_F(InProcessTest, EngineAndVoiceLists) {
    // Listing creates each backend to see whether it is usable, so with the gate closed Slow would
    // hold up this call for as long as 30 s.
    journal.release_slow = true;
    TTSManager manager(options());
    EXPECT_EQ(manager.get_available_engines(), (std::vector<EngineChoice>{{"Vocel best backend", ""},
                                                                          {"Announcer", "Announcer"},
                                                                          {"Plain", "Plain"},
                                                                          {"Lister", "Lister"},
                                                                          {"Slow", "Slow"}}));
    const std::string log = log_text();
    EXPECT_NE(log.find("Skipping unavailable Vocel backend 'Mute'"), std::string::npos);
    EXPECT_NE(log.find("Skipping unavailable Vocel backend 'Broken': "), std::string::npos);
    // No engine name means the best backend, here Announcer; each voice's id is its index written
    // as text.
    EXPECT_EQ(manager.get_available_voices(), (std::vector<VoiceChoice>{{"Alpha", "0"}, {"Bravo", "1"}}));
    EXPECT_TRUE(manager.get_available_voices("Plain").empty());
    EXPECT_TRUE(manager.get_available_voices("Mute").empty());
    EXPECT_TRUE(manager.get_available_voices("NoSuch").empty());
    EXPECT_NE(log_text().find("Could not retrieve TTS voices for engine 'NoSuch': "), std::string::npos);
}

TEST_F(InProcessTest, SpeakNeverWaitsForBackendCreation) {
    journal.release_slow = false;
    auto manager = std::make_unique<TTSManager>(options());
    manager->tts_enabled = true;
    manager->configure("Slow");
    manager->speak("older");
    ASSERT_TRUE(eventually([] { return journal.has("slow init"); }));
    // The job is inside the backend's creation now; the caller's calls return at once.
    const auto before = std::chrono::steady_clock::now();
    manager->speak("newer");
    manager->configure("Slow", "", 20);
    (void)manager->settings();
    // The limit is generous for a slow machine yet far below Slow's 30 s wait, so a call that
    // waited for the creation would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    {
        // Setting the flag under the mutex ensures that Slow cannot miss the wake-up between
        // checking its predicate and going to sleep.
        std::lock_guard guard(journal.mutex);
        journal.release_slow = true;
        journal.changed.notify_all();
    }
    ASSERT_TRUE(eventually([] { return journal.has("slow newer"); }));
    // The older announcement, overtaken while its backend was made, is never spoken after it.
    EXPECT_FALSE(journal.has("slow older")) << testing::PrintToString(journal.snapshot());
    manager.reset();
}
