// The SpeakRequest byte layout, its reading with clamped numbers, the level mappings and the
// wait for the end of an announcement (with a clock of the test's own).
#include "utils/tts/speak_request.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <stdexcept>

#include "utils/tts/backend_speech.h"
#include "utils/tts/speech_levels.h"

using namespace zentavo::utils;
using namespace std::chrono_literals;

TEST(SpeakRequestTest, WritesTheExactBytes) {
    // The literal is split after \x9C because a hexadecimal escape takes every hex digit that
    // follows, and the "be" of "ber" would be swallowed.
    SpeakRequest request{"\xC3\x9C" "ber \"Deck\"\n\\ \t\x01", "SpeechDispatcher", "en", 150, -1};
    EXPECT_EQ(request.to_json(),
              "{\"text\": \"\xC3\x9C" "ber \\\"Deck\\\"\\n\\\\ \\t\\u0001\", \"engine_name\": \"SpeechDispatcher\", "
              "\"voice_name\": \"en\", \"rate\": 150, \"volume\": -1}");
    // What is written reads back unchanged, non-ASCII included.
    EXPECT_EQ(SpeakRequest::from_json(request.to_json()), request);
    // A byte that is not UTF-8 becomes U+FFFD, so the line stays valid JSON for the worker.
    EXPECT_EQ(json_quote("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\"");
    // Each of the two stray bytes gets its own replacement character, rather than one for the
    // whole sequence.
    EXPECT_EQ(json_quote("\xE2\x82"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");  // cut-off sequence
}

TEST(SpeakRequestTest, ListLayout) {
    EXPECT_EQ(json_pair_list({}), "[]");
    // Both parts of a pair are written as strings, so "1" keeps its quotes.
    EXPECT_EQ(json_pair_list({{"Vocel best backend", ""}, {"Ärger \"x\"", "1"}}),
              "[[\"Vocel best backend\", \"\"], [\"\xC3\x84rger \\\"x\\\"\", \"1\"]]");
}

TEST(SpeakRequestTest, ReadsWholeNumbersClampedBeforeConversion) {
    struct Case {
        const char* json;
        int rate;
    } cases[] = {
        {R"({"rate": 12})", 12},
        {R"({"rate": 12.9})", 12},
        {R"({"rate": -12.9})", -12},
        {R"({"rate": "12"})", 12},
        {R"({"rate": " -7 "})", -7},
        {R"({"rate": 1e300})", INT_MAX},
        {R"({"rate": -1e300})", INT_MIN},
        {R"({"rate": 99999999999999999999})", INT_MAX},
        {R"({"rate": 18446744073709551615})", INT_MAX},
        {R"({"rate": -9223372036854775808})", INT_MIN},
        {R"({"rate": "99999999999999999999999"})", INT_MAX},
        {R"({"rate": "-99999999999999999999999"})", INT_MIN},
        {R"({})", 0},
    };
    // Fractions are cut towards zero, so -12.9 gives -12. Numbers in quotes may have spaces around
    // them. Clamping must precede the conversion to int: 18446744073709551615 simply narrowed to
    // 32 bits would become -1, not INT_MAX.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(SpeakRequest::from_json(c.json).rate, c.rate);
    }
    const auto defaults = SpeakRequest::from_json(R"({"text": "hi"})");
    // Missing fields take these defaults: empty names, rate 0 and volume -1.
    EXPECT_EQ(defaults, (SpeakRequest{"hi", "", "", 0, -1}));
    EXPECT_EQ(SpeakRequest::from_json(R"({"volume": 1e300})").volume, INT_MAX);
}

TEST(SpeakRequestTest, RejectsWhatIsNotARequest) {
    // Some of these are valid JSON but not an object, or hold the wrong type. A fraction is
    // accepted as a number but not inside quotes, so "12.9" is refused here while 12.9 is read as
    // 12.
    for (const char* bad : {"", "not json", "[1, 2]", "\"text\"", R"({"text": 5})", R"({"rate": "12.9"})",
                            R"({"rate": "abc"})", R"({"rate": true})", R"({"volume": null})", R"({"rate": "++1"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(SpeakRequest::from_json(bad), std::invalid_argument);
    }
}

TEST(SpeechLevelsTest, MapsPercentsToBackendAndSpdSayValues) {
    // Zero means "no value" for the rate, but for the volume it is a real level of 0.0; there, -1
    // means no value.
    EXPECT_FALSE(backend_rate(0));
    EXPECT_FLOAT_EQ(*backend_rate(150), 1.0f);
    EXPECT_FLOAT_EQ(*backend_rate(-20), 0.0f);
    EXPECT_FLOAT_EQ(*backend_rate(50), 0.5f);
    EXPECT_FALSE(backend_volume(-1));
    EXPECT_FLOAT_EQ(*backend_volume(0), 0.0f);
    EXPECT_FLOAT_EQ(*backend_volume(150), 1.0f);
    // The scale is (percent - 50) * 2, held within -100 and 100: 10 gives -80 and 75 gives 50. The
    // INT_MAX and INT_MIN rows would overflow if that were computed in int without limiting first.
    const std::pair<int, int> spd[] = {{50, 0}, {100, 100}, {10, -80}, {0, -100}, {75, 50},
                                       {INT_MAX, 100}, {INT_MIN, -100}, {-20, -100}};
    for (const auto& [percent, level] : spd) EXPECT_EQ(spd_say_level(percent), level) << percent;
}

namespace {

/// Time moves only when someone sleeps.
struct FakeClock : SpeechClock {
    time_point current{};
    duration slept{};
    time_point now() override { return current; }
    // Moving the clock forward lets a loop that waits for a deadline reach it without real
    // waiting; the total is kept for the tests to check.
    void sleep_for(duration d) override {
        current += d;
        slept += d;
    }
};

}  // namespace

TEST(SpeechWaitTest, WithoutSpeakingQuerySleepsByTextLength) {
    // The wait is 0.08 s per character, kept between 1 and 10 s: 5 characters would be 0.4 s and
    // become 1, 50 give 4, and 500 would be 40 s and become 10.
    const std::pair<std::size_t, double> table[] = {{5, 1.0}, {12, 1.0}, {50, 4.0}, {125, 10.0}, {500, 10.0}};
    for (const auto& [characters, seconds] : table) {
        FakeClock clock;
        // The reader would claim speech without end, so finishing normally shows that it is not
        // consulted when the query is unavailable.
        const auto end = wait_for_speech_end(false, std::string(characters, 'a'), [] { return true; }, clock);
        EXPECT_EQ(end, SpeechWaitEnd::Finished);
        EXPECT_NEAR(std::chrono::duration<double>(clock.slept).count(), seconds, 1e-6) << characters;
    }
    FakeClock clock;  // characters, not bytes
    std::string text(25, 'x');
    // The text is 50 characters in 75 bytes; counting bytes would give 6 s instead of the expected
    // 4.
    for (int i = 0; i < 25; ++i) text += "\xC3\xA9";  // 25 x U+00E9, 50 bytes
    wait_for_speech_end(false, text, [] { return true; }, clock);
    EXPECT_NEAR(std::chrono::duration<double>(clock.slept).count(), 0.08 * 50, 1e-6);
}

TEST(SpeechWaitTest, WithSpeakingQuery) {
    {  // never speaks: released after the 2 s start-up allowance
        FakeClock clock;
        EXPECT_EQ(wait_for_speech_end(true, "x", [] { return false; }, clock), SpeechWaitEnd::Finished);
        EXPECT_NEAR(std::chrono::duration<double>(clock.slept).count(), 2.0, 0.051);
    }
    {  // speaks for a while, then stops: ends at the first false after a true
        FakeClock clock;
        // The first false comes before speech has begun and must not end the wait. The fifth
        // reading is the first false after a true, so the sixth is never taken.
        std::deque<bool> readings{false, true, true, true, false, true};
        int reads = 0;
        auto read = [&] {
            ++reads;
            bool v = readings.front();
            readings.pop_front();
            return v;
        };
        EXPECT_EQ(wait_for_speech_end(true, "x", read, clock), SpeechWaitEnd::Finished);
        EXPECT_EQ(reads, 5);
    }
    {  // speaks forever: gives up after 60 s
        FakeClock clock;
        EXPECT_EQ(wait_for_speech_end(true, "x", [] { return true; }, clock), SpeechWaitEnd::TimedOut);
        // The tolerance allows the limit to be noticed about 50 ms late.
        EXPECT_NEAR(std::chrono::duration<double>(clock.slept).count(), 60.0, 0.051);
    }
    {  // a binding error while reading ends the wait at once
        FakeClock clock;
        // The return type is spelled out because a body that only throws would be deduced as void.
        auto read = []() -> bool { throw vocel::VocelNotSpeakingError(std::string("gone")); };
        EXPECT_EQ(wait_for_speech_end(true, "x", read, clock), SpeechWaitEnd::Finished);
        EXPECT_EQ(clock.slept, SpeechClock::duration{});
    }
}
