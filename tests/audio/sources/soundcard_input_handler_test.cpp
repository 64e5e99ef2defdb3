/*
 * Drives the sound card input handler with a fake backend, so that device tables, captured blocks
 * and failures are all scripted. Audio goes in through the backend's deliver() once start() has
 * opened a stream, is buffered by the handler, and comes out through get_audio_data() as
 * interleaved stereo. The tests check what lies between: channel mapping, prefill, the limit on
 * buffered audio, and silence when there is nothing to give. Failures are checked in the error
 * hook and in the log, which is read back as text. The last two tests cover listing devices and
 * finding a saved one again.
 */
#include "audio/sources/soundcard_input_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/sources/fake_input_backend.h"
#include "source_test_support.h"

using namespace zentavo;
using namespace zentavo::audio;

namespace {

// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the environment, so nothing here may delete it; the variable exists only to
// make the call happen.
const auto* const kLogHome = testing::AddGlobalTestEnvironment(new test::LogHome);

// Small enough to trace by hand: half a block is 32 frames, and the four blocks the handler keeps
// are 256.
constexpr int kBlock = 64;

/// A table like a real machine's: numbers with gaps from devices that have gone or only output.
std::shared_ptr<FakeInputBackend> make_backend() {
    auto backend = std::make_shared<FakeInputBackend>();
    // The second number of each device below is an index into this list, so 0 is ALSA and 7 points
    // past its end.
    backend->host_api_names = {"ALSA", "JACK Audio Connection Kit"};
    // The position in this table is the device number the tests pass to the handler, so inserting
    // a row renumbers the ones after it.
    backend->devices = {
        {{"USB Mic", 1, 0}, true},          // 0: mono
        {{"Line In", 2, 0}, true},          // 1: stereo
        {{"Octo Interface", 8, 1}, true},   // 2: eight channels
        {{"Speakers", 0, 0}, true},         // 3: output only
        {{"Unplugged Card", 2, 0}, false},  // 4: gone
        {{"Odd Host", 2, 7}, true},         // 5: host API index outside the list
    };
    return backend;
}

/// A captured block of `channels` channels whose channel c of frame i is base + i + c / 10.
std::vector<float> block(int frames, int channels, float base) {
    std::vector<float> samples;
    // Frames are the outer loop, which gives interleaved samples: block(2, 2, 100) is 100, 100.1,
    // 101, 101.1. The 0.1 step tells a real second channel from a copy of the first.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) samples.push_back(base + static_cast<float>(i) + c / 10.0f);
    return samples;
}

std::vector<float> take(SoundCardInputHandler& handler, int frames) {
    // Prefilled with a value no test delivers, so a sample the handler leaves unwritten cannot
    // pass for silence.
    std::vector<float> out(static_cast<std::size_t>(frames) * 2, -99.0f);
    // True is expected even when there is only silence to give, as before the first capture, after
    // stop() or after a failed start.
    EXPECT_TRUE(handler.get_audio_data(out.data(), static_cast<std::size_t>(frames)));
    return out;
}

// Here `from` counts samples, not frames: frame n starts at 2 * n.
bool all_zero(const std::vector<float>& samples, std::size_t from = 0) {
    for (std::size_t i = from; i < samples.size(); ++i)
        if (samples[i] != 0.0f) return false;
    return true;
}

}  // namespace

TEST(SoundCardInputHandler, ChannelsOpenedAndMappedToStereo) {
    struct Case {
        int device;
        int opened;
        float right_offset;  // right channel relative to left: 0 for a duplicated mono channel
    };
    // Device 2 has eight channels but is opened with two, and its first two become left and right.
    // Device 0 is opened with one, which is copied to both sides.
    for (const Case c : {Case{0, 1, 0.0f}, Case{1, 2, 0.1f}, Case{2, 2, 0.1f}}) {
        SCOPED_TRACE(c.device);
        auto backend = make_backend();
        SoundCardInputHandler handler(c.device, "dev", 48000, kBlock, backend);
        ASSERT_TRUE(handler.start());
        EXPECT_EQ(backend->last_open.channels, c.opened);
        EXPECT_EQ(backend->last_open.sample_rate, 48000);
        EXPECT_EQ(backend->last_open.frames_per_block, kBlock);
        EXPECT_EQ(handler.input_channels(), c.opened);
        // The block must have as many channels as were opened, not as many as the device has.
        ASSERT_TRUE(backend->deliver(block(kBlock, c.opened, 100.0f)));
        const auto out = take(handler, kBlock);
        for (int i = 0; i < kBlock; ++i) {
            EXPECT_FLOAT_EQ(out[2 * i], 100.0f + i);
            EXPECT_FLOAT_EQ(out[2 * i + 1], 100.0f + i + c.right_offset);
        }
    }
}

TEST(SoundCardInputHandler, PrefillOnceThenWhatIsBufferedThenSilence) {
    auto backend = make_backend();
    SoundCardInputHandler handler(1, "Line In", 48000, kBlock, backend);
    ASSERT_TRUE(handler.start());
    EXPECT_TRUE(all_zero(take(handler, kBlock)));  // nothing captured yet

    ASSERT_TRUE(backend->deliver(block(kBlock / 2, 2, 1.0f)));
    // This silent take must not consume the 32 waiting frames; the take after the next delivery
    // expects them first.
    EXPECT_TRUE(all_zero(take(handler, kBlock / 2)));  // half a block does not meet the prefill

    ASSERT_TRUE(backend->deliver(block(kBlock / 2, 2, 500.0f)));
    auto out = take(handler, kBlock);  // prefill reached: one whole block
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    // Index 64 is the left sample of frame 32, the first frame of the second delivery, so the two
    // halves join without a gap.
    EXPECT_FLOAT_EQ(out[kBlock], 500.0f);

    // After the prefill, half a block is given at once, followed by silence.
    ASSERT_TRUE(backend->deliver(block(kBlock / 2, 2, 900.0f)));
    out = take(handler, kBlock);
    EXPECT_FLOAT_EQ(out[0], 900.0f);
    // Index 62 is the left sample of frame 31, the last one delivered: 900 + 32 - 1 = 931.
    EXPECT_FLOAT_EQ(out[kBlock - 2], 900.0f + kBlock / 2 - 1);
    EXPECT_TRUE(all_zero(out, kBlock));

    // A restart waits for the prefill again.
    handler.stop();
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(backend->deliver(block(kBlock / 2, 2, 7.0f)));
    // The same half block was handed out at once before the stop, so silence here shows that the
    // prefill applies again.
    EXPECT_TRUE(all_zero(take(handler, kBlock / 2)));
}

TEST(SoundCardInputHandler, KeepsTheNewestFourBlocksAndIsSilentAfterStop) {
    auto backend = make_backend();
    SoundCardInputHandler handler(1, "Line In", 48000, kBlock, backend);
    ASSERT_TRUE(handler.start());
    // Blocks start at 0, 1000, up to 5000. With room for four, the two oldest are dropped and the
    // first sample left is 2000.
    for (int b = 0; b < 6; ++b) ASSERT_TRUE(backend->deliver(block(kBlock, 2, 1000.0f * b)));
    EXPECT_DOUBLE_EQ(handler.get_status().buffer_seconds, 4.0 * kBlock / 48000.0);
    // Asks for one block more than is buffered, so the end of the output has to be filled with
    // silence.
    const auto out = take(handler, 5 * kBlock);
    for (int b = 0; b < 4; ++b) EXPECT_FLOAT_EQ(out[2 * kBlock * b], 1000.0f * (b + 2)) << b;
    EXPECT_TRUE(all_zero(out, 2 * 4 * kBlock));

    // Leaves a block waiting when stop() is called, so the zeros below show that buffered audio is
    // discarded, not played afterwards.
    ASSERT_TRUE(backend->deliver(block(kBlock, 2, 5.0f)));
    handler.stop();
    EXPECT_EQ(backend->open_streams(), 0);
    EXPECT_FALSE(handler.is_running());
    EXPECT_DOUBLE_EQ(handler.get_status().buffer_seconds, 0.0);
    EXPECT_TRUE(all_zero(take(handler, kBlock)));
    handler.stop();  // a second stop is harmless
}

TEST(SoundCardInputHandler, StartFailures) {
    struct Case {
        const char* what;
        int device;
        std::string open_error;
        // A device without input channels is refused with a log line alone; the other failures
        // also reach the hook.
        bool error_hook_called;
        std::string error_text;
        std::string log_text;
    };
    const std::vector<Case> cases = {
        {"gone since the listing", 4, "", true, "Device 4 not found",
         "Failed to start soundcard input 'gone': Device 4 not found"},
        {"index past the list", 42, "", true, "Device 42 not found",
         "Failed to start soundcard input 'gone': Device 42 not found"},
        {"no input channels", 3, "", false, "", "Device 3 has no input channels"},
        {"rate refused", 1, "Invalid sample rate", true, "Invalid sample rate",
         "Failed to start soundcard input 'gone': Invalid sample rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto backend = make_backend();
        backend->open_error = c.open_error;
        SoundCardInputHandler handler(c.device, "gone", 48000, kBlock, backend);
        std::vector<std::string> errors;
        // Set before start(), because the failure is reported while start() runs.
        handler.set_on_error([&](const std::string& text) { errors.push_back(text); });
        EXPECT_FALSE(handler.start());
        EXPECT_FALSE(handler.is_running());
        EXPECT_EQ(backend->open_streams(), 0);
        if (c.error_hook_called) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], c.error_text);
        } else {
            EXPECT_TRUE(errors.empty());
        }
        EXPECT_NE(test::read_log().find(c.log_text), std::string::npos) << c.log_text;
        EXPECT_TRUE(all_zero(take(handler, kBlock)));
    }
}

TEST(SoundCardInputHandler, ErrorHookThatThrowsIsSwallowed) {
    auto backend = make_backend();
    SoundCardInputHandler handler(4, "gone", 48000, kBlock, backend);
    // Device 4 is gone, so start() fails and calls this hook. The exception must not escape:
    // start() still has to return false.
    handler.set_on_error([](const std::string&) { throw std::runtime_error("hook"); });
    EXPECT_FALSE(handler.start());
}

TEST(SoundCardInputHandler, LogsStartStopAndCloseErrors) {
    auto backend = make_backend();
    // The stream fails to close, yet stop() must still finish: it logs the warning, then the stop
    // message, and the handler is no longer running.
    backend->close_error = "Device unavailable";
    SoundCardInputHandler handler(2, "Octo Interface", 44100, kBlock, backend);
    ASSERT_TRUE(handler.start());
    handler.stop();
    const std::string log = test::read_log();
    EXPECT_NE(log.find("INFO - Started soundcard input: Octo Interface (2ch @ 44100 Hz)"), std::string::npos);
    EXPECT_NE(log.find("WARNING - Error closing soundcard input stream: Device unavailable"), std::string::npos);
    EXPECT_NE(log.find("INFO - Stopped soundcard input: Octo Interface"), std::string::npos);
    EXPECT_FALSE(handler.is_running());
}

TEST(SoundCardInputHandler, StatusRecord) {
    auto backend = make_backend();
    SoundCardInputHandler handler(1, "Line In", 48000, kBlock, backend);
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(backend->deliver(block(kBlock, 2, 0.0f)));
    const auto record = handler.get_status().to_record();
    std::vector<std::string> keys;
    for (const auto& [key, value] : record) keys.push_back(key);
    // Comparing whole vectors fixes the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "device_name", "is_running", "is_connected",
                                              "buffer_seconds", "sample_rate"}));
    EXPECT_EQ(record.get_int("device_id"), 1);
    EXPECT_EQ(record.get_bool("is_connected"), true);
    EXPECT_DOUBLE_EQ(*record.get_double("buffer_seconds"), kBlock / 48000.0);
    EXPECT_EQ(record.get_int("sample_rate"), 48000);
}

TEST(SoundCardInputHandler, CaptureAndTakeDoNotAllocate) {
    auto backend = make_backend();
    SoundCardInputHandler handler(0, "USB Mic", 48000, kBlock, backend);
    ASSERT_TRUE(handler.start());
    const auto mono = block(kBlock, 1, 0.5f);
    std::vector<float> out(kBlock * 2);
    // The counter sees every new and delete on this thread, so the input block and output buffer
    // are built before it starts, and the log is read only after it ends.
    test::AllocationCounter::begin();
    for (int i = 0; i < 10; ++i) {
        backend->deliver(mono, i == 3 ? 2 : 0);  // one block with an overflow status
        handler.get_audio_data(out.data(), kBlock);
    }
    EXPECT_EQ(test::AllocationCounter::end(), 0);
    EXPECT_EQ(handler.status_block_count(), 1u);
    EXPECT_NE(test::read_log().find("DEBUG - Soundcard input status: input overflow"), std::string::npos);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
}

TEST(InputDeviceListing, OnlyInputDevicesWithTheirListNumbers) {
    auto backend = make_backend();
    const auto devices = SoundCardInputHandler::get_available_input_devices(backend.get());
    // Devices 3 (output only) and 4 (gone) are left out without renumbering the rest, so "Odd
    // Host" keeps 5. Its host API index is out of range, which gives an empty name and not an
    // error.
    const std::vector<InputDeviceInfo> expected = {
        {0, "USB Mic", 1, "ALSA"},
        {1, "Line In", 2, "ALSA"},
        {2, "Octo Interface", 8, "JACK Audio Connection Kit"},
        {5, "Odd Host", 2, ""},
    };
    EXPECT_EQ(devices, expected);

    // A failed query yields an empty list and a log line, not an exception.
    backend->query_error = "Host error";
    EXPECT_TRUE(SoundCardInputHandler::get_available_input_devices(backend.get()).empty());
    EXPECT_NE(test::read_log().find("Failed to query input devices: Host error"), std::string::npos);
}

TEST(InputDeviceMatching, NameFirstThenIndexWithWarning) {
    const std::vector<InputDeviceInfo> devices = {
        {0, "USB Mic", 1, "ALSA"},
        {2, "Line In", 2, "ALSA"},
        {5, "Twin", 2, "ALSA"},
        {6, "Twin", 2, "ALSA"},
    };
    struct Case {
        const char* what;
        int index;
        std::string name;
        std::optional<int> id;
        std::string matched_name;
        bool warns;
    };
    // A matching name wins over the index. When two devices share the name, the saved index
    // decides if it is one of them, otherwise the first is taken: index 1 with "Twin" gives 5.
    // Without a name match the index alone is used, and if that fails too there is no id and the
    // saved name is returned. A saved name that is not found at its saved index brings a warning.
    const std::vector<Case> cases = {
        {"same name and index", 2, "Line In", 2, "Line In", false},
        {"device moved", 0, "Line In", 2, "Line In", true},
        {"name gone, index taken by another", 0, "Old Card", 0, "USB Mic", true},
        {"no saved name", 2, "", 2, "Line In", false},
        {"shared name prefers the saved index", 6, "Twin", 6, "Twin", false},
        {"shared name, index elsewhere", 1, "Twin", 5, "Twin", true},
        {"nothing matches", 9, "Old Card", std::nullopt, "Old Card", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto match = match_input_device(devices, c.index, c.name);
        EXPECT_EQ(match.device_id, c.id);
        EXPECT_EQ(match.device_name, c.matched_name);
        EXPECT_EQ(!match.warning.empty(), c.warns) << match.warning;
    }

    auto backend = make_backend();
    // Index 5 is occupied by "Odd Host", yet the name still leads to device 1. This call lists the
    // devices itself and writes the warning to the log.
    const auto match = resolve_input_device(5, "Line In", backend.get());
    EXPECT_EQ(match.device_id, 1);
    EXPECT_NE(test::read_log().find("WARNING - Input device 'Line In' is now at index 1 (was 5); using it by name"),
              std::string::npos);
}
