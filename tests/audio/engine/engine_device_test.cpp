// Device validation, listing, the multiroom output workers, the master output against a fake device
// table, device switching and the block helpers.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/output_device_worker.h"
#include "engine_test_support.h"

using namespace zentavo;
using namespace zentavo::audio;

// Drives an AudioEngine against a fake host of ten devices and checks which device it picks, when
// streams open and close, and what samples come out. Most tests build a fresh host, hand it to an
// engine, act through the engine's calls, then read the result back from the host as open
// attempts, running devices or a pulled block. Failures are injected by setting flags on the host,
// before or after the engine is built depending on the step under test. Table positions serve as
// literal device numbers throughout, so reordering the rows breaks the expectations.
static testing::Environment* const log_home = testing::AddGlobalTestEnvironment(new test::LogHome);

namespace {

// Ten devices: outputs, input-only ones, a duplicate name, a device without a host API.
std::vector<FakeDevice> device_table() {
    // A row's position is its device index; its fields are name, host API index, output channels
    // and input channels.
    std::vector<FakeDevice> d(10);
    d[0] = {"pulse", 0, 32, 32};
    d[1] = {"default", 0, 32, 32};
    // Shares its name with row 4, so a lookup of "roomA" must settle on the first match, index 2.
    d[2] = {"roomA", 0, 2, 0};
    d[3] = {"Mic", 0, 0, 2};  // input only
    d[4] = {"roomA", 0, 2, 0};
    // Rows 5 and 6 make a name lookup skip an entry without outputs: "Dup" has to resolve to 6,
    // not 5.
    d[5] = {"Dup", 0, 0, 2};  // input only, same name as 6
    d[6] = {"Dup", 1, 2, 0};
    // The host API index -1 is listed under the first API name, while the 7 in the next row lies
    // past the two names and is listed without a suffix.
    d[7] = {"NoApi", -1, 2, 0};
    d[8] = {"FarApi", 7, 2, 0};
    d[9] = {"roomB", 0, 2, 0};
    return d;
}

std::shared_ptr<FakeAudioHost> make_host() {
    // The last argument is the default device's index, which is why a fallback to the default
    // shows up as device 0 in the stream tests.
    return std::make_shared<FakeAudioHost>(device_table(), std::vector<std::string>{"ALSA", "JACK Audio Connection Kit"}, 0);
}

}  // namespace

TEST(DeviceValidation, SettingsTable) {
    auto host = make_host();
    AudioEngine engine(2048, 48000, {}, host);
    struct Case {
        DeviceSetting setting;
        OutputDevice expected;
        std::string log;  // expected log text, empty for none
    };
    // Only "null" is matched with case and surrounding whitespace ignored; "default" must match
    // exactly, so " default" goes on to the name lookup and fails there. Text made only of digits
    // is taken as an index, whereas " 2" and "-1" are looked up as names. The integer -1 does
    // reach the range check, hence its different message. The very long number does not fit an
    // integer and ends in the general error path.
    const std::vector<Case> cases = {
        {std::monostate{}, OutputDevice::system_default(), ""},
        {std::string("default"), OutputDevice::system_default(), ""},
        {std::string("null"), OutputDevice::null_device(), ""},
        {std::string(" NULL "), OutputDevice::null_device(), ""},
        {std::string("\tNull\n"), OutputDevice::null_device(), ""},
        {std::string("Default"), OutputDevice::system_default(), "Device 'Default' not found, using default"},
        {std::string(" default"), OutputDevice::system_default(), "Device ' default' not found, using default"},
        {std::string("2"), OutputDevice::at(2), ""},
        {2LL, OutputDevice::at(2), ""},
        {std::string("3"), OutputDevice::system_default(), "Device 3 has no output channels, using default"},
        {std::string("99"), OutputDevice::system_default(), "Device index 99 out of range, using default"},
        {-1LL, OutputDevice::system_default(), "Device index -1 out of range, using default"},
        {std::string(" 2"), OutputDevice::system_default(), "Device ' 2' not found, using default"},
        {std::string("-1"), OutputDevice::system_default(), "Device '-1' not found, using default"},
        {std::string("99999999999999999999999"), OutputDevice::system_default(), "Error validating device: "},
        {std::string("roomA"), OutputDevice::at(2), ""},
        {std::string("rooma"), OutputDevice::system_default(), "Device 'rooma' not found, using default"},
        {std::string("Dup"), OutputDevice::at(6), ""},
        {std::string("Mic"), OutputDevice::system_default(), "Device 'Mic' not found, using default"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps one setting's warning from satisfying or spoiling the
        // check of the next.
        test::LogCapture log;
        const OutputDevice got = engine._validate_device(c.setting);
        // Renders the setting for failure messages, marking integers so that 2LL and "2" can be
        // told apart.
        const std::string shown = std::visit(
            [](const auto& v) -> std::string {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) return "<absent>";
                else if constexpr (std::is_same_v<V, long long>) return std::to_string(v) + " (int)";
                else return "'" + v + "'";
            },
            c.setting);
        EXPECT_EQ(got, c.expected) << shown << " gave " << got.key();
        if (c.log.empty()) {
            // Rejects warnings only; log text of other levels may still appear.
            EXPECT_EQ(log.text().find("WARNING"), std::string::npos) << shown << ": " << log.text();
        } else {
            EXPECT_TRUE(log.contains(c.log)) << shown << ": " << log.text();
        }
    }
}

TEST(DeviceValidation, QueryFailureFallsBackAndNullNeverQueries) {
    auto host = make_host();
    // Queries fail before the engine exists, so a constructor that consulted the device table for
    // the null setting would leave an error in the log.
    host->set_fail_queries(true);
    test::LogCapture log;
    AudioEngine engine(2048, 48000, std::string(" Null "), host);
    EXPECT_TRUE(engine.is_null_output_device());
    EXPECT_TRUE(log.text().empty()) << log.text();
    // A name can only be resolved by querying, so here the failure surfaces, and it turns into the
    // default device instead of an exception.
    EXPECT_EQ(engine.validate_device(std::string("roomA")), OutputDevice::system_default());
    EXPECT_TRUE(log.contains("Error validating device: Device query failed, using default"));
    EXPECT_TRUE(AudioEngine::is_null_output_device(std::string("null")));
    // The static check compares the text as given; folding case and trimming happen during
    // validation, which is why " Null " still counted as null above.
    EXPECT_FALSE(AudioEngine::is_null_output_device(std::string("NULL")));
}

TEST(DeviceListing, OutputDevicesWithHostApiNames) {
    auto host = make_host();
    AudioEngine engine(2048, 48000, {}, host);
    const auto devices = engine.get_available_devices();
    std::vector<std::string> shown;
    for (const auto& d : devices) shown.push_back(std::to_string(d.index) + ":" + d.display_name);
    // Rows 3 and 5 are dropped for having no outputs. The others keep their table index, and both
    // "roomA" entries stay, distinguishable by index only.
    EXPECT_EQ(shown, (std::vector<std::string>{"0:pulse (ALSA)", "1:default (ALSA)", "2:roomA (ALSA)", "4:roomA (ALSA)",
                                                "6:Dup (JACK Audio Connection Kit)", "7:NoApi (ALSA)", "8:FarApi",
                                                "9:roomB (ALSA)"}));
    EXPECT_EQ(devices[0].channels, 32);
    EXPECT_EQ(devices[0].sample_rate, 48000.0);
    // This is a position in the filtered list, not a device index: with 3 and 5 gone, the seventh
    // entry is device 8.
    EXPECT_EQ(devices[6].name, "FarApi");

    auto def = engine.get_default_device();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->index, 0);
    EXPECT_EQ(def->name, "pulse");

    // From here both queries fail, and the callers get an empty list and an empty optional rather
    // than an exception.
    host->set_fail_queries(true);
    test::LogCapture log;
    EXPECT_TRUE(engine.get_available_devices().empty());
    EXPECT_FALSE(engine.get_default_device());
    EXPECT_TRUE(log.contains("Error querying audio devices: Device query failed"));
    EXPECT_TRUE(log.contains("Error getting default device: Device query failed"));
}

TEST(OutputWorkers, MadeOnTheValidatedDeviceAtTheEngineSizes) {
    auto host = make_host();
    AudioEngine engine(256, 32000, {}, host);
    struct Case {
        OutputDevice device;
        OutputDevice expected;
        std::string log;  // expected warning, empty for none
    };
    // An index that is already typed is still checked against the table, so 3 and 99 fall back
    // just as their text forms do.
    const std::vector<Case> cases = {
        {OutputDevice::at(2), OutputDevice::at(2), ""},
        {OutputDevice::system_default(), OutputDevice::system_default(), ""},
        {OutputDevice::null_device(), OutputDevice::null_device(), ""},
        {OutputDevice::at(3), OutputDevice::system_default(), "Device 3 has no output channels, using default"},
        {OutputDevice::at(99), OutputDevice::system_default(), "Device index 99 out of range, using default"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        const auto worker = engine.create_output_worker(c.device);
        ASSERT_TRUE(worker);
        EXPECT_EQ(worker->device(), c.expected) << c.device.key() << " gave " << worker->device().key();
        EXPECT_EQ(worker->sample_rate(), 32000);
        EXPECT_EQ(worker->buffer_size(), 256);
        // Creation only configures the worker; it takes a separate start to open the device.
        EXPECT_FALSE(worker->is_running());
        if (c.log.empty()) {
            EXPECT_EQ(log.text().find("WARNING"), std::string::npos) << c.device.key() << ": " << log.text();
        } else {
            EXPECT_TRUE(log.contains(c.log)) << c.device.key() << ": " << log.text();
        }
    }
    EXPECT_TRUE(host->open_attempts().empty());  // nothing is opened before start

    // Started, it plays engine-sized blocks on its device; the null device has no stream.
    const auto room = engine.create_output_worker(OutputDevice::at(2));
    room->start();
    // 256 frames of interleaved stereo make 512 floats, while submit is given the count in frames.
    const std::vector<float> block(256 * 2, 0.5f);
    room->submit(block.data(), 256);
    EXPECT_EQ(host->pull(2), block);
    room->stop();
    // Stopping must close the stream, not just pause it.
    EXPECT_EQ(host->open_streams(), 0u);
    // A worker for the null device can be created, but it has nothing to open, so the error comes
    // from start.
    EXPECT_THROW(engine.create_output_worker(OutputDevice::null_device())->start(), AudioDeviceError);
}

namespace {

/// A callback that writes a constant and counts its calls.
struct Tone {
    float value;
    // Held by shared pointer so that callbacks handed to the engine raise the same counter the
    // test reads.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    RenderCallback callback() const {
        // Captures copies rather than this, because several tests take the callback from a
        // temporary Tone that is gone before the engine calls it.
        return [value = value, calls = calls](float* out, std::size_t frames, const CallbackTimeInfo&, CallbackStatus) {
            for (std::size_t i = 0; i < frames * 2; ++i) out[i] = value;
            ++*calls;
        };
    }
};

}  // namespace

TEST(MasterOutput, PlaysOnTheChosenDeviceAndStartingTwiceKeepsOneStream) {
    auto host = make_host();
    AudioEngine engine(256, 48000, std::string("roomB"), host);
    EXPECT_FALSE(engine.is_running());
    EXPECT_TRUE(host->open_attempts().empty());  // construction opens nothing
    Tone tone{0.25f};
    engine.start_stream(tone.callback());
    EXPECT_TRUE(engine.is_running());
    // "roomB" is row 9 of the table.
    EXPECT_EQ(host->running_devices(), std::vector<int>{9});
    auto block = host->pull(9);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 512u);
    // 256 frames times 2 channels gives 512 samples, so index 511 is the last one and shows the
    // block was filled to its end.
    EXPECT_FLOAT_EQ((*block)[511], 0.25f);

    engine.start_stream(tone.callback());
    EXPECT_EQ(host->open_streams(), 1u);
    EXPECT_EQ(host->running_streams(), 1u);

    engine.stop_stream();
    EXPECT_FALSE(engine.is_running());
    EXPECT_EQ(host->open_streams(), 0u);
    // With the stream closed there is nothing to pull, and the result is an empty optional.
    EXPECT_FALSE(host->pull(9));
    engine.stop_stream();  // stopping again is harmless
}

TEST(MasterOutput, FailingDeviceIsRetriedOnTheDefaultAndKeepsItsName) {
    auto host = make_host();
    host->set_device_fails(9, true);
    AudioEngine engine(256, 48000, std::string("9"), host);
    test::LogCapture log;
    Tone tone{0.5f};
    engine.start_stream(tone.callback());
    EXPECT_TRUE(engine.is_running());
    // The engine still reports the chosen device although the sound goes to device 0; the fallback
    // does not overwrite the selection.
    EXPECT_EQ(engine.device(), OutputDevice::at(9));
    // The order matters: the chosen device is tried first and the default only after it fails.
    EXPECT_EQ(host->open_attempts(), (std::vector<int>{9, 0}));
    EXPECT_EQ(host->running_devices(), std::vector<int>{0});
    EXPECT_TRUE(log.contains("Device 9 failed (Device unavailable), trying default device"));
    ASSERT_TRUE(host->pull(0));
    EXPECT_EQ(tone.calls->load(), 1);
}

TEST(MasterOutput, FailuresWithoutAFallbackRaise) {
    struct Case {
        std::string device;
        bool retry;
        std::vector<int> fail;  // devices that fail to open
        // The value -1 means no start failure, which lets the first three cases leave the field
        // out.
        int fail_start = -1;    // a device that opens but fails to start
    };
    const std::vector<Case> cases = {
        {"default", true, {0}},       // the default itself fails
        {"9", false, {9}},            // no retry asked for
        {"9", true, {9, 0}},          // the default fails too
        {"9", true, {}, 9},           // start fails on the device, the default then fails too
    };
    for (const Case& c : cases) {
        auto host = make_host();
        for (int d : c.fail) host->set_device_fails(d, true);
        if (c.fail_start >= 0) {
            // The second argument makes opening fail and the third makes starting fail, so this
            // device opens normally and then refuses to start.
            host->set_device_fails(c.fail_start, false, true);
            host->set_device_fails(0, true);
        }
        AudioEngine engine(256, 48000, c.device, host);
        test::LogCapture log;
        EXPECT_THROW(engine.start_stream(Tone{1.0f}.callback(), c.retry), AudioDeviceError) << c.device;
        EXPECT_FALSE(engine.is_running());
        // In the last case device 9 was already open when its start failed, so this also proves
        // that the half-started stream gets closed.
        EXPECT_EQ(host->open_streams(), 0u);
        EXPECT_TRUE(log.contains("Error starting audio stream: ")) << log.text();
    }
}

TEST(DeviceSwitch, StoppedRunningWithoutCallbackAndFailedRestart) {
    auto host = make_host();
    AudioEngine engine(256, 48000, std::string("roomB"), host);

    // Stopped: the device is only stored.
    EXPECT_TRUE(engine.set_device(std::string("2"), Tone{1.0f}.callback()));
    EXPECT_EQ(engine.device(), OutputDevice::at(2));
    EXPECT_FALSE(engine.is_running());
    EXPECT_TRUE(host->open_attempts().empty());

    // Running, new device, callback given: restarts there.
    Tone tone{0.1f};
    // Opens on device 2, the one stored while the engine was stopped.
    engine.start_stream(tone.callback());
    EXPECT_TRUE(engine.set_device(std::string("roomB"), tone.callback()));
    // The list holds 9 alone, so the stream on device 2 did not survive the switch.
    EXPECT_EQ(host->running_devices(), std::vector<int>{9});

    // Both the new device and the default fail: back on the previous device, false.
    host->set_device_fails(7, true);
    // Without this the restart would succeed on the default device, and the return to the previous
    // one would never be exercised.
    host->set_device_fails(0, true);
    test::LogCapture log;
    EXPECT_FALSE(engine.set_device(std::string("7"), tone.callback()));
    EXPECT_EQ(engine.device(), OutputDevice::at(9));
    EXPECT_TRUE(engine.is_running());
    EXPECT_EQ(host->running_devices(), std::vector<int>{9});
    EXPECT_TRUE(log.contains("Failed to restart stream with new device: "));

    // Running without a callback: stops and stays stopped.
    EXPECT_TRUE(engine.set_device(std::string("null")));
    EXPECT_FALSE(engine.is_running());
    EXPECT_TRUE(engine.is_null_output_device());
    EXPECT_EQ(host->open_streams(), 0u);
}

TEST(DeviceSwitch, FromThePhysicalOutputToTheVirtualClockAndBack) {
    auto host = make_host();
    auto clock = std::make_shared<ManualClock>();
    // At 480 frames and 48000 Hz one block lasts 10 ms, measured on the manual clock instead of
    // real time.
    AudioEngine engine(480, 48000, std::string("roomB"), host, clock);
    Tone tone{0.2f};
    engine.start_stream(tone.callback());
    EXPECT_TRUE(engine.set_device(std::string("null"), tone.callback()));
    EXPECT_TRUE(engine.is_running());
    EXPECT_EQ(host->open_streams(), 0u);
    // With no stream open, the running engine is paced by a thread that waits on the clock.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_TRUE(engine.set_device(std::string("roomB"), tone.callback()));
    EXPECT_EQ(host->running_devices(), std::vector<int>{9});
    // The virtual clock has ended: the only threads left waiting are the device's standby clock
    // and its monitor.
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    // An exact count, so a virtual clock thread left behind by the switch would show up as a third
    // sleeper.
    EXPECT_EQ(clock->sleepers(), 2u);
}

TEST(OfflineRender, RunsTheCurrentCallbackBody) {
    auto host = make_host();
    AudioEngine engine(64, 48000, {}, host);
    // Sized for 64 stereo frames and filled with 9 so that a render which leaves the buffer
    // untouched is noticed.
    std::vector<float> out(128, 9.0f);
    engine.render_block(out.data(), 64);
    EXPECT_EQ(out[0], 0.0f);  // no callback yet: silence
    Tone tone{0.75f};
    engine.start_stream(tone.callback());
    // Stopping ends the stream but keeps the callback, which the next render then runs directly.
    engine.stop_stream();
    engine.render_block(out.data(), 64);
    EXPECT_EQ(out[127], 0.75f);
}

TEST(BlockOps, MixingShapesWithTheTangent) {
    AudioEngine engine(2048, 48000, std::string("null"));
    const auto empty = engine.mix_audio({});
    // Without inputs the mix is one engine block of silence: 2048 frames times 2 channels.
    EXPECT_EQ(empty.size(), 4096u);
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](float v) { return v == 0.0f; }));

    const std::vector<float> full(8, 1.0f);
    const auto two = engine.mix_audio({full, full});
    // The inputs are summed before shaping: 1 + 1 = 2, and tanh(2) is about 0.9640276.
    EXPECT_NEAR(two[0], 0.9640276f, 1e-6);
    const std::vector<float> ramp{-3.0f, -0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 2.0f, 10.0f};
    const auto one = engine.mix_audio({ramp});
    // A single input is shaped as well, so it does not pass through unchanged: 1.0 becomes about
    // 0.76, and 10.0 lands close to 1.
    for (std::size_t i = 0; i < ramp.size(); ++i) EXPECT_FLOAT_EQ(one[i], std::tanh(ramp[i]));
    // Blocks of 8 and 4 samples cannot be mixed; a length mismatch throws instead of being padded
    // or cut.
    EXPECT_THROW(engine.mix_audio({full, std::vector<float>(4, 0.0f)}), std::invalid_argument);

    // In place, aliasing the first input.
    std::vector<float> a(8, 0.5f), b(8, 0.25f);
    const float* blocks[] = {a.data(), b.data()};
    // The output is also the first input, so each sample has to be read from both blocks before it
    // is overwritten. With 0.5 + 0.25 the result is tanh(0.75).
    AudioEngine::mix_audio(blocks, 4, a.data());
    EXPECT_FLOAT_EQ(a[7], std::tanh(0.75f));
}

TEST(BlockOps, VolumeAndBalanceScaleEachSide) {
    std::vector<float> block{1.0f, 1.0f, -0.5f, 0.5f};
    AudioEngine::apply_volume_and_balance(block.data(), 2, 0.8f, 0.4f);
    // Even positions are left and take 0.8, odd ones are right and take 0.4, so the second frame
    // gives -0.5 * 0.8 = -0.4 and 0.5 * 0.4 = 0.2. Exact comparison works because the inputs are
    // powers of two.
    EXPECT_EQ(block, (std::vector<float>{0.8f, 0.4f, -0.4f, 0.2f}));
    std::vector<float> out(4);
    const std::vector<float> in{1.0f, 1.0f, 1.0f, 1.0f};
    // This overload writes to a separate buffer and applies the same gain per side.
    AudioEngine::apply_volume_and_balance(in.data(), out.data(), 2, 0.75f, 1.0f);
    EXPECT_EQ(out, (std::vector<float>{0.75f, 1.0f, 0.75f, 1.0f}));
    // The arguments are frames, then channels: 3 * 2 = 6 samples, and 3 for mono.
    EXPECT_EQ(AudioEngine::create_silence(3, 2), std::vector<float>(6, 0.0f));
    EXPECT_EQ(AudioEngine::create_silence(3, 1).size(), 3u);
}
