// Context and Backend over the real native core: the built-in registry, eSpeak NG synthesis to
// memory, Speech Dispatcher through the private test server, and the binding's own checks, seen
// through a recording backend written in the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <vector>

#include "test_env.h"
#include "vocel/binding.h"

using namespace vocel;
using namespace std::chrono_literals;

namespace {

/// Counts every call that reaches it, and the texts it was given.
struct Calls {
    // Guards texts alone. The two counters are atomic and change without it, so building or
    // destroying a backend never waits for a test that is reading texts.
    std::mutex mutex;
    std::vector<std::string> texts;
    std::atomic<int> native_calls{0};
    std::atomic<int> live_instances{0};
    // live_instances is left as it is, because it follows objects that exist right now: zeroing it
    // while one is alive would let that object's destructor take it to -1.
    void reset() {
        std::lock_guard lock(mutex);
        texts.clear();
        native_calls = 0;
    }
};
// One object for the whole program, since the registry builds the backends itself and a test gets
// no pointer to them. State carries over from test to test, so a test that checks call counts or
// texts has to call reset() first.
Calls calls;

// Sends all four operations that take text through record, so one vector shows what passed the
// binding whichever operation carried it.
class RecordingBackend : public CustomBackend {
public:
    RecordingBackend() { ++calls.live_instances; }
    ~RecordingBackend() override { --calls.live_instances; }
    void speak(const std::string& text, bool) override { record(text); }
    void output(const std::string& text, bool) override { record(text); }
    void braille(const std::string& text) override { record(text); }
    // The text is recorded before the first chunk, so it is kept even when the receiver fails.
    // Four chunks of 100 mono samples at 16000 Hz follow, and the loop has no check of its own for
    // a failed receiver.
    void speak_to_memory(const std::string& text, const AudioCallback& emit) override {
        record(text);
        std::vector<float> chunk(100, 0.25f);
        for (int i = 0; i < 4; ++i) emit(chunk, 1, 16000);
    }

private:
    static void record(const std::string& text) {
        ++calls.native_calls;
        std::lock_guard lock(calls.mutex);
        calls.texts.push_back(text);
    }
};

// Counts itself in the constructor, before initialize throws, so an instance that is not freed
// after the failure stays visible in live_instances.
class FailingInit : public CustomBackend {
public:
    FailingInit() { ++calls.live_instances; }
    ~FailingInit() override { --calls.live_instances; }
    void initialize() override { throw VocelSpeakError(std::string("no device")); }
    void speak(const std::string&, bool) override {}
};

// Builds a fresh registry on each call. Recording has the higher priority, 10 against 5, which is
// why create_best is expected to choose it and not the class whose initialisation fails.
std::shared_ptr<Registry> recording_registry() {
    RegistryBuilder builder;
    builder.add_backend<RecordingBackend>("Recording", 10);
    builder.add_backend<FailingInit>("FailingInit", 5);
    return builder.freeze();
}


}  // namespace

TEST(ContextTest, BuiltInRegistryListsItsBackendsInOrder) {
    Context context;
    // ASSERT and not EXPECT: the lookups by index below make no sense on a shorter list. The bound
    // is a minimum, so further built-in backends do not break the test.
    ASSERT_GE(context.backends_count(), 3u);
    // A bare 0 is also a null pointer constant; the explicit type leaves no doubt that the lookup
    // by index is meant. The 1 below has no such second reading.
    EXPECT_EQ(context.id_of(std::size_t{0}), BackendId::ORCA);
    EXPECT_EQ(context.id_of(1), BackendId::SPEECH_DISPATCHER);
    EXPECT_EQ(context.name_of(BackendId::SPEECH_DISPATCHER), "SpeechDispatcher");
    EXPECT_EQ(context.id_of("SpeechDispatcher"), BackendId::SPEECH_DISPATCHER);
    // Being registered says nothing about being usable: SPIEL exists here, yet creating it is
    // expected to fail in BackendsOfOtherPlatformsAreNotAvailable.
    EXPECT_TRUE(context.exists(BackendId::SPIEL));
    EXPECT_FALSE(context.exists(BackendId::from_number(5)));

    // eSpeak NG is no named member: its id is a custom one.
    BackendId espeak = context.id_of("eSpeakNG");
    // A custom id is the 64-bit FNV-1a hash of the registered name, so renaming a backend changes
    // its id.
    EXPECT_EQ(espeak.value(), fnv1a_64("eSpeakNG"));
    // rfind with start position 0 can only match at the very beginning, which makes this a prefix
    // check.
    EXPECT_EQ(espeak.name().rfind("CUSTOM_0x", 0), 0u);
    for (std::size_t i = 0; i < context.backends_count(); ++i) EXPECT_FALSE(context.name_of(context.id_of(i)).empty());
    EXPECT_GT(context.priority_of(BackendId::SPEECH_DISPATCHER), context.priority_of(espeak));
}

TEST(ContextTest, LookupFailures) {
    Context context;
    // Turns the outcome into a string, so that one comparison covers both the throw and its
    // wording. Only LookupError is caught; an error of another type escapes and fails the test.
    auto message = [](auto&& fn) {
        try {
            fn();
        } catch (const LookupError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { context.id_of("NoSuch"); }), "No backend matching 'NoSuch'");
    EXPECT_EQ(message([&] { context.id_of(999); }), "No backend matching 999");
    // The negative index has to appear as -1 in the message, not as the huge number it would
    // become as an unsigned value.
    EXPECT_EQ(message([&] { context.id_of(-1); }), "No backend matching -1");
    EXPECT_EQ(message([&] { context.name_of(BackendId::from_number(5)); }), "Backend ID not found");
    // The same unknown id gets three different answers: name_of throws a lookup error, priority_of
    // returns -1 without throwing, and create throws InvalidValueError.
    EXPECT_EQ(context.priority_of(BackendId::from_number(5)), -1);
    EXPECT_THROW(context.create(BackendId::from_number(5)), InvalidValueError);
}

TEST(ContextTest, BackendsOfOtherPlatformsAreNotAvailable) {
    Context context;
    for (BackendId id : {BackendId::SAPI, BackendId::SPIEL, BackendId::VOICE_OVER}) {
        EXPECT_THROW(context.create(id), VocelBackendNotAvailableError) << id.name();
    }
}

TEST(BackendTest, ESpeakSynthesisesToMemory) {
    Context context;
    auto backend = context.create(context.id_of("eSpeakNG"));
    EXPECT_EQ(backend->name(), "eSpeakNG");
    BackendFeatures f = backend->features();
    EXPECT_TRUE(f.supports_speak_to_memory);
    // This backend delivers audio only through speak_to_memory; the last line of the test checks
    // that speak is refused to match this flag.
    EXPECT_FALSE(f.supports_speak);
    EXPECT_EQ(backend->sample_rate(), 22050u);
    EXPECT_EQ(backend->channels(), 1u);
    // Describes the synthesiser's own format; the receiver below is handed float samples all the
    // same.
    EXPECT_EQ(backend->bit_depth(), 16u);
    EXPECT_GT(backend->voices_count(), 10u);
    EXPECT_FALSE(backend->get_voice_name(backend->voice()).empty());

    std::size_t samples = 0, chunks = 0;
    float peak = 0;
    // The utterance may come in several chunks, so the receiver adds up the sizes and keeps the
    // loudest sample over all of them.
    backend->speak_to_memory("hello", [&](std::span<const float> s, std::size_t channels, std::size_t rate) {
        EXPECT_EQ(channels, 1u);
        EXPECT_EQ(rate, 22050u);
        for (float v : s) peak = std::max(peak, std::abs(v));
        samples += s.size();
        ++chunks;
    });
    // 4000 samples at 22050 Hz are about 0.18 seconds, a low bar for one word. The peak check then
    // rules out a buffer of the right length that holds only silence.
    EXPECT_GT(samples, 4000u);
    EXPECT_GT(peak, 0.01f);

    // A faster rate makes a shorter utterance; UTF-8 text is accepted.
    std::size_t fast = 0;
    // The rate stays set on this backend, so the first, slower run had to come before it to give
    // the number compared below.
    backend->set_rate(1.0f);
    EXPECT_FLOAT_EQ(backend->rate(), 1.0f);
    backend->speak_to_memory("hello", [&](std::span<const float> s, std::size_t, std::size_t) { fast += s.size(); });
    EXPECT_LT(fast, samples);
    EXPECT_NO_THROW(backend->speak_to_memory("Grüße, Zürich", [](std::span<const float>, std::size_t, std::size_t) {}));
    // A value above the range is refused with an error and not clamped to the limit.
    EXPECT_THROW(backend->set_volume(1.5f), VocelRangeError);
    EXPECT_THROW(backend->speak("hello"), VocelNotImplementedError);
}

TEST(BackendTest, BadTextsNeverReachTheCore) {
    // Needed because the check for zero native calls would otherwise count calls from earlier
    // tests.
    calls.reset();
    Context context(recording_registry());
    auto backend = context.create(context.id_of("Recording"));
    // The explicit length keeps all three bytes; without it the constructor would stop at the NUL
    // and produce the valid text "a".
    const std::string with_nul("a\0b", 3);
    struct Case {
        std::string text;
        const char* message;
    };
    for (const Case& c : {Case{"", "Text MUST NOT be empty"}, Case{with_nul, "Text MUST NOT contain embedded NULLs"}}) {
        // Checks type, code and exact wording. If fn returns normally, ADD_FAILURE marks the test
        // as failed but the remaining cases still run.
        auto expect_refused = [&](auto&& fn) {
            try {
                fn();
                ADD_FAILURE() << "accepted";
            } catch (const VocelInvalidParamError& e) {
                EXPECT_EQ(e.code(), codes::INVALID_PARAM);
                EXPECT_STREQ(e.what(), c.message);
            }
        };
        expect_refused([&] { backend->speak(c.text); });
        expect_refused([&] { backend->output(c.text, true); });
        expect_refused([&] { backend->braille(c.text); });
        expect_refused([&] { backend->speak_to_memory(c.text, [](std::span<const float>, std::size_t, std::size_t) {}); });
    }
    // Four operations with two bad texts make eight refusals, and none may have reached record:
    // the binding checks the text before it calls down.
    EXPECT_EQ(calls.native_calls.load(), 0);

    // Non-ASCII text arrives as the same UTF-8 bytes in all four operations.
    const std::string text = "Über \"Deck\" – 2 ♪";
    backend->speak(text);
    backend->output(text);
    backend->braille(text);
    backend->speak_to_memory(text, [](std::span<const float>, std::size_t, std::size_t) {});
    // Taken only after the four calls, because record locks the same mutex and would block for
    // ever if the test already held it.
    std::lock_guard lock(calls.mutex);
    EXPECT_EQ(calls.texts, std::vector<std::string>(4, text));
}

TEST(BackendTest, ReceiverErrorStopsDeliveryAndIsRaisedAfterTheCall) {
    Context context(recording_registry());
    auto backend = context.create(context.id_of("Recording"));
    int delivered = 0;
    // A type that only this test knows, so the check below proves that the receiver's own
    // exception comes back and not a translated library error.
    struct ReceiverFailed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(backend->speak_to_memory("x",
                                          [&](std::span<const float> s, std::size_t channels, std::size_t rate) {
                                              EXPECT_EQ(s.size(), 100u);
                                              EXPECT_EQ(channels, 1u);
                                              EXPECT_EQ(rate, 16000u);
                                              // The count goes up before the throw, so the failing
                                              // chunk is included and a third delivery would show
                                              // as 3.
                                              if (++delivered == 2) throw ReceiverFailed("second chunk");
                                          }),
                 ReceiverFailed);
    EXPECT_EQ(delivered, 2);  // chunks 3 and 4 were not delivered
}

TEST(BackendTest, FailedInitialisationFreesTheBackend) {
    Context context(recording_registry());
    // Compared with a starting value and not with zero, as the counter is shared with all the
    // other tests.
    int before = calls.live_instances.load();
    try {
        context.create(context.id_of("FailingInit"));
        ADD_FAILURE() << "created";
    } catch (const VocelInternalError& e) {
        // initialize throws a VocelSpeakError, but that kind is lost on the way through the core
        // and the caller sees the internal code.
        EXPECT_EQ(e.code(), codes::INTERNAL);
    }
    // The caller never received a handle, so only the binding could free the instance; an equal
    // count shows that its destructor ran.
    EXPECT_EQ(calls.live_instances.load(), before);
}

TEST(BackendTest, BestBackendArrivesInitialisedAndIsUsable) {
    // create_best initialises inside the core; the binding's own initialisation then reports
    // ALREADY_INITIALIZED, which counts as success.
    calls.reset();
    Context context(recording_registry());
    auto best = context.create_best();
    EXPECT_EQ(best->name(), "Recording");
    best->speak("ready");
    EXPECT_EQ(calls.native_calls.load(), 1);
    // Kept alive while Recording is acquired once more by id, so the second handle is obtained
    // while the first still exists.
    auto shared = context.acquire_best();
    auto again = context.acquire(context.id_of("Recording"));
    EXPECT_NO_THROW(again->speak("shared"));
}

TEST(ContextTest, AvailabilityReportsRunOnTheDispatcherThread) {
    RegistryBuilder builder;
    builder.add_backend<RecordingBackend>("Recording");
    auto registry = builder.freeze();
    std::atomic<int> reports{0};
    // The callback runs on another thread. The mutex covers the id and the two strings, while
    // reports is atomic so that the wait loop can poll it without locking.
    std::mutex seen_mutex;
    std::string seen_name, seen_thread;
    BackendId seen_id;
    ContextOptions options;
    // Captures the test's locals by reference, so they must outlive the context that calls it; the
    // inner block below makes sure the context goes first.
    options.on_availability = [&](BackendId id, const std::string& name, bool available) -> Job {
        char thread_name[32] = {0};
        pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
        std::lock_guard lock(seen_mutex);
        seen_id = id;
        seen_name = name;
        seen_thread = thread_name;
        EXPECT_TRUE(available);
        ++reports;
        // An empty Job means that the callback leaves no further work to run.
        return {};
    };
    options.poll_interval_ms = 10;
    {
        Context ok(registry, options);  // works: reports come through the dispatcher
        // Polls every 10 ms for at most 2 seconds and leaves at the first report, so only a
        // failing run waits the full time.
        for (int i = 0; i < 200 && reports.load() == 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_GE(reports.load(), 1);
    }
    {
        std::lock_guard lock(seen_mutex);
        EXPECT_EQ(seen_name, "Recording");
        EXPECT_EQ(seen_id.value(), fnv1a_64("Recording"));
        // Linux keeps at most 15 characters of a thread name, and this is exactly 15.
        EXPECT_EQ(seen_thread, "vocel-availabil");
    }
    // Without an availability callback no dispatcher is made, and a baseline callback is ignored.
    std::atomic<int> baselines{0};
    ContextOptions baseline_only;
    baseline_only.on_baseline = [&]() -> Job {
        ++baselines;
        return {};
    };
    baseline_only.poll_interval_ms = 10;
    {
        Context quiet(registry, baseline_only);
        // 100 ms span about ten polling intervals, enough for a baseline callback to show up if it
        // were used.
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(baselines.load(), 0);
}

namespace {
// Counts this process's threads by the name the kernel reports. A thread that ends during the scan
// leaves its comm file unreadable, so the name stays empty and it is not counted.
int dispatcher_threads() {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "vocel-availabil";
    }
    return n;
}
}  // namespace

TEST(ContextTest, RefusedInitialisationLeavesNoDispatcherThread) {
    int before = dispatcher_threads();
    ContextOptions options;
    // Without an availability callback no dispatcher would be made, and the test would have no
    // thread to look for.
    options.on_availability = [](BackendId, const std::string&, bool) -> Job { return {}; };
    options.debounce_samples = 1000000;  // the core refuses such a configuration
    try {
        Context context(std::move(options));
        ADD_FAILURE() << "the core accepted the configuration";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Vocel could not be initialized");
    }
    // A thread can stay listed in /proc for a moment after its work is over, so up to 2 seconds
    // are allowed before the final comparison.
    for (int i = 0; i < 100 && dispatcher_threads() > before; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(dispatcher_threads(), before);
}


