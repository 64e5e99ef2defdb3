// The master bus and deck blocks reach real recorders: the master recorder's pre-roll and file,
// and per-deck recordings with their hooks.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "audio/recording/recorder.h"
#include "support/offline_mixer.h"

using namespace zentavo;

namespace {

// The environment is registered during static initialisation, so it is in place before the test
// runner starts. GoogleTest takes ownership of the pointer, and nothing here deletes it.
const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

struct WavContents {
    std::int64_t frames = 0;
    std::vector<float> samples;
};

// Yields zero frames and no samples when the file can't be opened, so callers assert that samples
// is not empty before they touch front() or back().
WavContents read_wav(const test::fs::path& path) {
    SF_INFO info{};
    WavContents contents;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return contents;
    contents.frames = info.frames;
    // Samples are interleaved, so the buffer needs frames times channels: 30720 stereo frames take
    // 61440 floats. The read call below counts in frames, not in floats.
    contents.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, contents.samples.data(), info.frames);
    sf_close(file);
    return contents;
}

}  // namespace

TEST(MixerCapture, MasterBlocksFillThePreRollAndTheRecording) {
    test::TempDir dir("mixer-capture");
    const auto dc = dir.path / "dc.wav";
    ASSERT_TRUE(test::make_constant_wav(dc, 0.5, 48000));
    audio::Recorder recorder(48000, 2, 16, "wav", 192, 1.0);
    test::OfflineMixer rig(1);
    rig.mixer->set_recorder(&recorder);
    ASSERT_TRUE(rig.load_and_play(0, dc, true));

    for (int i = 0; i < 10; ++i) rig.render();
    recorder.flush();
    // Ten renders are expected to hold 20480 frames, 2048 for each render, which is about 0.427 s
    // at 48 kHz.
    EXPECT_NEAR(recorder.get_pre_roll_buffer_fill(), 20480.0 / 48000.0, 1e-9);

    const auto file = dir.path / "master.wav";
    ASSERT_TRUE(recorder.start_recording(file));
    for (int i = 0; i < 5; ++i) rig.render();
    // cleanup leaves the master recording alone.
    rig.mixer->cleanup();
    EXPECT_TRUE(recorder.is_recording());
    ASSERT_TRUE(recorder.stop_recording());

    const auto wav = read_wav(file);
    // The ten blocks rendered before the start come first and the five rendered after it follow:
    // 20480 + 10240 = 30720 frames.
    EXPECT_EQ(wav.frames, 20480 + 10240);
    ASSERT_FALSE(wav.samples.empty());
    // 0.8 x tanh(0.5) as 16-bit PCM (x 32767, truncated).
    EXPECT_NEAR(wav.samples.front(), 12113.0f / 32768.0f, 1e-6f);
    // The first sample comes from the pre-roll and the last from the live blocks, so equal values
    // show that both took the same master path.
    EXPECT_NEAR(wav.samples.back(), 12113.0f / 32768.0f, 1e-6f);
}

TEST(MixerCapture, DeckRecordingsTakeTheDeckBlockAndReportDeckIds) {
    test::TempDir dir("mixer-deckrec");
    const auto dc = dir.path / "dc.wav";
    ASSERT_TRUE(test::make_constant_wav(dc, 0.5, 48000));
    test::OfflineMixer rig(2);
    auto& mixer = *rig.mixer;
    std::vector<std::string> events;
    mixer.set_on_deck_recording_started(
        [&](int id, const std::string& path) { events.push_back(fmt::format("start {} {}", id, path)); });
    mixer.set_on_deck_recording_stopped([&](int id, const std::string& path, std::int64_t frames) {
        events.push_back(fmt::format("stop {} {} {}", id, path, frames));
    });

    const int deck_id = mixer.get_deck(0)->deck_id();
    EXPECT_FALSE(mixer.start_deck_recording(deck_id, dir.path));  // no settings yet
    audio::RecorderSettings settings;
    settings.sample_rate = 48000;
    settings.pre_roll_seconds = 0.0;
    mixer.set_recorder_config(settings);
    // Settings are now in place, so this refusal comes from the unknown deck id alone.
    EXPECT_FALSE(mixer.start_deck_recording(999, dir.path));

    ASSERT_TRUE(rig.load_and_play(0, dc, true));
    mixer.get_deck(0)->set_volume(0.5);
    // Solo on the other deck: the recorded deck is not heard, but its blocks are still recorded.
    mixer.set_mode("solo");
    mixer.set_active_deck(1);
    ASSERT_TRUE(mixer.start_deck_recording(deck_id, dir.path));
    EXPECT_TRUE(mixer.is_deck_recording(deck_id));
    // A second start on a deck that is already recording is refused and must not fire the started
    // hook, since exactly two events are expected below.
    EXPECT_FALSE(mixer.start_deck_recording(deck_id, dir.path));
    for (int i = 0; i < 3; ++i) rig.render();
    mixer.stop_deck_recording(deck_id);
    EXPECT_FALSE(mixer.is_deck_recording(deck_id));

    ASSERT_EQ(events.size(), 2u);
    const std::string prefix = fmt::format("start {} {}/deck1_Deck 1_", deck_id, dir.path.string());
    // rfind with position 0 matches only at the very start of the string, so it works as a prefix
    // test. The rest of the file name is left open.
    EXPECT_EQ(events[0].rfind(prefix, 0), 0u) << events[0];
    const std::string path = events[0].substr(fmt::format("start {} ", deck_id).size());
    EXPECT_EQ(events[1], fmt::format("stop {} {} {}", deck_id, path, 3 * 2048));
    const auto wav = read_wav(path);
    EXPECT_EQ(wav.frames, 3 * 2048);
    ASSERT_FALSE(wav.samples.empty());
    // 0.25 x 32767 = 8191.75, which truncates to 8191.
    EXPECT_NEAR(wav.samples.front(), 8191.0f / 32768.0f, 1e-6f);  // post-fader: 0.5 x 0.5, before master volume

    // Removing a recording deck stops its recording.
    const int second_id = mixer.get_deck(1)->deck_id();
    ASSERT_TRUE(mixer.start_deck_recording(second_id, dir.path));
    mixer.remove_deck(second_id);
    EXPECT_FALSE(mixer.is_deck_recording(second_id));
    ASSERT_EQ(events.size(), 4u);
    // The second recording adds a start at index 2 and a stop at index 3, so the removal itself
    // fired the stopped hook.
    EXPECT_EQ(events[3].rfind(fmt::format("stop {} ", second_id), 0), 0u);
}
