// The recorder against real files, a real FFmpeg encoder and ffprobe.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <sndfile.h>

#include "audio/recording/recorder.h"
#include "audio/recording/recorder_settings.h"
#include "config/settings_error.h"
#include "audio/recording/sample_conversion.h"
#include "recording_test_support.h"
#include "support/test_home.h"
#include "utils/child_process.h"

using namespace zentavo;
using namespace recording_test;
using audio::Recorder;

namespace {

// The log service picks its folder once per process: a private HOME before any test runs.
const auto* const kTestHome = testing::AddGlobalTestEnvironment(new zentavo::test::TestHome("rechome"));

// Both programs are needed: the encoder tests write with ffmpeg and check the results with
// ffprobe.
bool have_ffmpeg() { return utils::find_program("ffmpeg") && utils::find_program("ffprobe"); }

// Feeds a block the way the mixer does: write while recording, else the pre-roll.
void feed(Recorder& recorder, const std::vector<float>& block) {
    // Blocks are interleaved stereo, so the frame count is half the sample count. The check and
    // the call are two separate steps, and another thread may start or stop the recording between
    // them; the threaded pre-roll test depends on no block being lost then.
    if (recorder.is_recording())
        recorder.write_frames(block.data(), block.size() / 2);
    else
        recorder.buffer_frames(block.data(), block.size() / 2);
}

// A block whose every frame carries its block number k in both channels (exact at 32 bits).
std::vector<float> numbered_block(std::size_t frames, int k) {
    // 1048576 is 2^20, so the division is exact in a float for the small block numbers used here.
    // k must stay below 2^20, or the sample would reach full scale and clip.
    return std::vector<float>(frames * 2, static_cast<float>(k) / 1048576.0f);
}

// Block numbers of a 32-bit WAV written from numbered blocks, one entry per frame.
std::vector<int> frame_numbers(const fs::path& path) {
    // Undoes numbered_block: the stored sample is scaled back by 2147483647 and multiplied by
    // 2^20. The stored integer is not an exact multiple, so the result is rounded: k = 1 is stored
    // as about 2048 and comes back as roughly 0.9999995, which gives 1.
    const std::string data = wav_data(slurp(path));
    std::vector<int> numbers;
    // A frame is two 4-byte samples. An incomplete frame at the end is left out.
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        std::int32_t left;
        // The bytes have no guaranteed alignment for an int32, hence the copy. WAV samples are
        // little-endian, so this reads correctly on a little-endian host.
        std::memcpy(&left, data.data() + i, 4);
        numbers.push_back(static_cast<int>(std::lround(static_cast<double>(left) / 2147483647.0 * 1048576.0)));
    }
    return numbers;
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    // A directory iterator gives its entries in no particular order.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Compares the exact data bytes for known samples at the three bit depths, then lets libsndfile
// read the same file as an independent check of the header.
TEST(RecorderEncoding, SampleValuesAndBytesInTheWrittenFile) {
    struct Case {
        int bit_depth;
        std::vector<float> samples;
        std::vector<unsigned char> bytes;
    };
    const float nan = std::nanf("");
    // Full scale is symmetric: -1.0 becomes -32767, stored low byte first as 01 80, and not
    // -32768. At 16 bits 0.5 gives 16383.5, which is cut to 16383 (FF 3F). At 24 bits -1.0 is
    // -8388607, stored as 01 00 80.
    const std::vector<Case> cases = {
        // 32767, -32767, 16383, 32767 (clipped), 0 (NaN), -32767 (clipped), 0
        {16, {1.0f, -1.0f, 0.5f, 1.7f, nan, -1.5f}, {0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x3F, 0xFF, 0x7F, 0, 0, 0x01, 0x80}},
        {24, {1.0f, -1.0f}, {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80}},
        {32, {1.0f, -1.0f}, {0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("bit depth " + std::to_string(c.bit_depth));
        TempDir dir;
        // With 0 s of pre-roll the file holds the samples passed to write_frames and nothing
        // before them.
        Recorder recorder(48000, 2, c.bit_depth, "wav", 192, 0.0);
        ASSERT_TRUE(recorder.start_recording(dir / "take.wav"));
        recorder.write_frames(c.samples.data(), c.samples.size() / 2);
        ASSERT_TRUE(recorder.stop_recording());
        const std::string file = slurp(dir / "take.wav");
        ASSERT_EQ(file.substr(0, 4), "RIFF");  // small files are plain WAVE, not RF64
        const std::string data = wav_data(file);
        EXPECT_EQ(std::vector<unsigned char>(data.begin(), data.end()), c.bytes);

        SF_INFO info{};
        SNDFILE* in = sf_open((dir / "take.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(c.samples.size() / 2));
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.channels, 2);
        sf_close(in);
    }
    // The conversion keeps the same symmetry at 32 bits: -1.0 does not reach the lowest int32
    // value, -2147483648.
    EXPECT_EQ(audio::recording_sample_32(1.0f), 2147483647);
    EXPECT_EQ(audio::recording_sample_32(-1.0f), -2147483647);
}

// Feeds more numbered blocks than the pre-roll can hold, starts a recording, and checks by block
// number that the kept part and the live part join without a gap or a repeat.
TEST(RecorderPreRoll, ThirtySecondsAreWholeBlocksWithNoGapAtTheSeam) {
    TempDir dir;
    Recorder recorder(48000, 2, 32, "wav", 192, 30.0);
    constexpr std::size_t kFrames = 2048;
    int k = 0;
    for (; k < 800; ++k) {
        feed(recorder, numbered_block(kFrames, k));
        if (k % 50 == 0) recorder.flush();  // stands in for the writer keeping pace with real time
    }
    recorder.flush();
    // 30 s are 1440000 frames, or 703.125 blocks of 2048. Whole blocks are kept, so the fill stops
    // at 703 blocks, just under 1.
    EXPECT_DOUBLE_EQ(recorder.get_pre_roll_buffer_fill(), 703.0 * 2048 / (48000.0 * 30));

    ASSERT_TRUE(recorder.start_recording(dir / "seam.wav"));
    // The pre-roll counts as recorded as soon as the start returns, before a live block arrives.
    EXPECT_EQ(recorder.frames_recorded(), 703 * 2048);
    // k runs on from 800, so the live blocks are numbered 800 to 819 and the seam lies between 799
    // and 800.
    for (int live = 0; live < 20; ++live, ++k) feed(recorder, numbered_block(kFrames, k));
    ASSERT_TRUE(recorder.stop_recording());

    const auto numbers = frame_numbers(dir / "seam.wav");
    ASSERT_EQ(numbers.size(), (703u + 20u) * kFrames);
    // Of the 800 blocks fed, the last 703 remain, so the file begins at block 800 - 703 = 97. With
    // 20 live blocks it ends at 97 + 723 - 1 = 819.
    for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], 97 + static_cast<int>(i / kFrames)) << "frame " << i;
    // The recording used up the pre-roll, and live blocks went to the file, so nothing is left
    // over for a next take.
    EXPECT_EQ(recorder.get_pre_roll_buffer_fill(), 0.0);

    // Switching the pre-roll off, or to 0 s, empties it; a shorter length applies at the next block.
    for (int i = 0; i < 40; ++i) feed(recorder, numbered_block(kFrames, i));
    // 40 blocks are 81920 of 1440000 frames, a fill of about 0.057. The flush comes first so that
    // the fill counts the blocks just fed.
    recorder.flush();
    EXPECT_GT(recorder.get_pre_roll_buffer_fill(), 0.05);
    recorder.set_pre_roll_seconds(0.0);
    EXPECT_EQ(recorder.get_pre_roll_buffer_fill(), 0.0);
    // The pre-roll is filled again before the next switch; otherwise the zero expected below would
    // prove nothing.
    recorder.set_pre_roll_seconds(30.0);
    for (int i = 0; i < 40; ++i) feed(recorder, numbered_block(kFrames, i));
    recorder.flush();
    recorder.set_pre_roll_enabled(false);
    EXPECT_EQ(recorder.get_pre_roll_buffer_fill(), 0.0);
    recorder.set_pre_roll_enabled(true);
    for (int i = 0; i < 40; ++i) feed(recorder, numbered_block(kFrames, i));
    recorder.flush();
    recorder.set_pre_roll_seconds(1.0);  // 1 s holds 23 whole blocks of 2048 frames
    // This extra block makes the shorter length take effect: the 40 older blocks are cut down so
    // that 23 remain with the new one included, as 48000 / 2048 is 23.4.
    feed(recorder, numbered_block(kFrames, 40));
    recorder.flush();
    EXPECT_DOUBLE_EQ(recorder.get_pre_roll_buffer_fill(), 23.0 * 2048 / 48000);
}

// One thread feeds numbered blocks without pause while this one starts and stops five takes. The
// block numbers in the files then show whether a switch between pre-roll and recording lost,
// repeated or reordered a block.
TEST(RecorderPreRoll, StartAndStopWhileTheAudioThreadFeedsLoseNoBlock) {
    TempDir dir;
    Recorder recorder(48000, 2, 32, "wav", 192, 1.0);
    std::atomic<bool> running{true};
    std::atomic<int> next{0};
    std::thread audio([&] {
        for (int k = 0; running; ++k) {
            feed(recorder, numbered_block(256, k));
            next = k + 1;
            // A 256-frame block lasts about 5.3 ms at 48 kHz, so this feeds at up to ten times
            // real time and makes the switches meet more blocks.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int round = 0; round < 5; ++round) {
        // Waits for half a second of audio in the pre-roll, so that the take has a seam to check.
        test::eventually([&] { return recorder.get_pre_roll_buffer_fill() > 0.5; }, std::chrono::seconds(10));
        ASSERT_TRUE(recorder.start_recording(dir / ("take" + std::to_string(round) + ".wav")));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(recorder.stop_recording());
    }
    // The feeding thread uses the recorder by reference, so it is stopped and joined before the
    // counters and files are read.
    running = false;
    audio.join();
    EXPECT_EQ(recorder.dropped_frames(), 0);
    int previous_last = -1;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("take " + std::to_string(round));
        const auto numbers = frame_numbers(dir / ("take" + std::to_string(round) + ".wav"));
        ASSERT_FALSE(numbers.empty());
        ASSERT_EQ(numbers.size() % 256, 0u);
        // Compares the first frames of neighbouring blocks, which must be numbered one apart
        // across the whole take, seam included.
        for (std::size_t i = 256; i < numbers.size(); i += 256) ASSERT_EQ(numbers[i], numbers[i - 256] + 1);
        // Each take runs on from its pre-roll without a gap, and the takes follow in order.
        if (round > 0) {
            // Strictly greater means that no block lands in two takes. A gap between takes is
            // allowed, because the pre-roll is limited to 1 s and may drop old blocks before the
            // next start.
            EXPECT_GT(numbers.front(), previous_last);
        }
        previous_last = numbers.back();
    }
}

TEST(RecorderFiles, ExtensionsNamesAndNoOverwrite) {
    TempDir dir;
    struct Case {
        std::string given, written;
    };
    // The extension follows the format: a different one is replaced, a missing one is added, and
    // one that matches apart from upper or lower case is kept as given.
    for (const Case& c : std::vector<Case>{{"take.mp3", "take.wav"}, {"take2.WAV", "take2.WAV"}, {"take3", "take3.wav"}}) {
        Recorder recorder(48000, 2, 16, "wav", 192, 0.0);
        std::string started;
        // The path is read straight after start_recording without waiting, so this callback has to
        // run before that call returns.
        recorder.set_on_recording_started([&](const std::string& path) { started = path; });
        ASSERT_TRUE(recorder.start_recording(dir / c.given));
        EXPECT_EQ(fs::path(started).filename(), c.written);
        // The refused start must leave the running recording alone: the stop below still succeeds.
        EXPECT_FALSE(recorder.start_recording(dir / c.given)) << "a second start while recording";
        ASSERT_TRUE(recorder.stop_recording());
        EXPECT_FALSE(recorder.stop_recording()) << "a stop while idle";
        EXPECT_TRUE(fs::exists(dir / c.written));
    }

    // Two recordings in the same second (and the same name asked for twice) give distinct files.
    TempDir same;
    Recorder recorder(48000, 2, 16, "wav", 192, 0.0);
    std::vector<std::string> stopped;
    recorder.set_on_recording_stopped([&](const std::string& path, std::int64_t) { stopped.push_back(path); });
    const auto block = sine_block(4800);
    for (int i = 0; i < 3; ++i) {
        // Without a file name the recorder makes its own in the given folder. The three takes are
        // short enough to fall within the same second, so a time stamp alone would not keep the
        // names apart.
        ASSERT_TRUE(recorder.start_recording(std::nullopt, same.path));
        recorder.write_frames(block.data(), 4800);
        ASSERT_TRUE(recorder.stop_recording());
    }
    const auto files = files_in(same.path);
    ASSERT_EQ(files.size(), 3u);
    // A set drops duplicates, so three entries mean that three different paths were reported.
    EXPECT_EQ(std::set<std::string>(stopped.begin(), stopped.end()).size(), 3u);
    for (const auto& f : files) {
        EXPECT_EQ(f.filename().string().rfind("recording_", 0), 0u) << f;
        // 4800 frames of two 16-bit samples are 19200 bytes.
        EXPECT_EQ(wav_data(slurp(f)).size(), 4800u * 4) << f;  // none was overwritten
    }
}

// Out-of-range numbers are moved to the nearest limit: bitrate 32 to 64 and 500 to 320, pre-roll
// 500 s to 120 s and -1 s to 0 s. An unknown format becomes "wav".
TEST(RecorderSettingsLimits, ClampsAndFallbacks) {
    Recorder low(44100, 2, 16, "wav", 32, 500.0);
    EXPECT_EQ(low.bitrate(), 64);
    EXPECT_EQ(low.get_pre_roll_seconds(), 120.0);
    Recorder high(44100, 2, 16, "aac", 500, -1.0);
    EXPECT_EQ(high.bitrate(), 320);
    EXPECT_EQ(high.format(), "wav");
    EXPECT_EQ(high.get_pre_roll_seconds(), 0.0);
    high.set_format("flac");
    EXPECT_EQ(high.format(), "flac");
    // Format names are matched by exact case. An unknown name selects "wav" and does not keep the
    // earlier "flac".
    high.set_format("MP3");
    EXPECT_EQ(high.format(), "wav");
    // Fractions of a second are dropped (61.9 s counts as 1 min 1 s), and hours run past 24
    // without turning into days.
    EXPECT_EQ(Recorder::format_duration(3600.0 * 123 + 61.9), "123:01:01");
    EXPECT_EQ(Recorder::format_duration(5.0), "00:00:05");

    // Keys absent from the record take their defaults, here a sample rate of 44100 and a pre-roll
    // of 30 s.
    const auto s = audio::RecorderSettings::from_record(config::Record{{"bit_depth", std::int64_t{24}}, {"format", "mp3"}});
    EXPECT_EQ(s.sample_rate, 44100);
    EXPECT_EQ(s.bit_depth, 24);
    EXPECT_EQ(s.format, "mp3");
    EXPECT_EQ(s.pre_roll_seconds, 30.0);
    // Numbers may arrive as text. "None" stands for an absent value and gives the default, and
    // "128.5" gives the whole number 128.
    const auto texts = audio::RecorderSettings::from_record(
        config::Record{{"sample_rate", "None"}, {"bitrate", "128.5"}, {"pre_roll_seconds", "2.5"}});
    EXPECT_EQ(texts.sample_rate, 44100);
    EXPECT_EQ(texts.bitrate, 128);
    EXPECT_EQ(texts.pre_roll_seconds, 2.5);
    // Other text is an error and does not fall back to the default; "inf" is refused as well,
    // although it parses as a floating-point number.
    EXPECT_THROW(audio::RecorderSettings::from_record(config::Record{{"bitrate", "fast"}}), config::SettingsError);
    EXPECT_THROW(audio::RecorderSettings::from_record(config::Record{{"channels", "inf"}}), config::SettingsError);

    // A deck named "News: 9/11" at list position 3 (the fourth deck).
    const auto path = audio::deck_recording_path("/rec", audio::RecorderSettings{}, 4, "News: 9/11");
    EXPECT_EQ(path.parent_path(), "/rec");
    const std::string name = path.filename().string();
    // The slash would split the name into folders, so it becomes an underscore, as does the colon;
    // the space stays.
    EXPECT_EQ(name.rfind("deck4_News_ 9_11_", 0), 0u) << name;
    // The date and time differ from run to run, so the length is compared with a sample name of
    // the same shape.
    EXPECT_EQ(name.size(), std::string("deck4_News_ 9_11_20260101_120000.wav").size()) << name;
    EXPECT_TRUE(name.ends_with(".wav"));
}

// A refused start reports through the error callback, leaves the recorder idle, never reports a
// start and leaves no file behind.
TEST(RecorderFailures, UnsupportedBitDepthIsRefusedAndLeavesNoFile) {
    TempDir dir;
    for (int depth : {8, 20, 0}) {
        Recorder recorder(48000, 2, depth, "wav", 192, 0.0);
        std::string error;
        bool started = false;
        recorder.set_on_error([&](const std::string& message) { error = message; });
        recorder.set_on_recording_started([&](const std::string&) { started = true; });
        EXPECT_FALSE(recorder.start_recording(dir / "bad.wav"));
        EXPECT_FALSE(recorder.is_recording());
        EXPECT_FALSE(started);
        EXPECT_EQ(error.rfind("Failed to start recording: ", 0), 0u) << error;
        EXPECT_FALSE(fs::exists(dir / "bad.wav"));
    }
    // A folder that cannot be created.
    Recorder recorder(48000, 2, 16, "wav", 192, 0.0);
    // "plain" is an ordinary file, so no folder can be made beneath it. The temporary stream
    // closes at the end of this statement, before the recorder tries the path.
    std::ofstream(dir / "plain") << "x";
    EXPECT_FALSE(recorder.start_recording(dir / "plain" / "sub" / "take.wav"));
    EXPECT_NE(log_text().find("Error starting recording: "), std::string::npos);
}

TEST(RecorderWav, HeaderIsCurrentWhileRecordingAndCompletedByTheDestructor) {
    TempDir dir;
    auto recorder = std::make_unique<Recorder>(48000, 2, 24, "wav", 192, 0.0);
    ASSERT_TRUE(recorder->start_recording(dir / "live.wav"));
    for (int i = 0; i < 30; ++i) {
        const auto block = sine_block(4800, i * 4800u);
        recorder->write_frames(block.data(), 4800);
    }
    // 30 blocks of 4800 frames are 144000 frames, or 3 s. Flushing first keeps the header check
    // from racing with blocks still queued.
    recorder->flush();
    // Read while still recording, as after a crash: the header already counts at least 2 s.
    SF_INFO info{};
    SNDFILE* in = sf_open((dir / "live.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    // The header may trail the data a little, so 2 s of the 3 s written are enough here.
    EXPECT_GE(info.frames, 96000);
    sf_close(in);

    recorder.reset();  // destroyed while recording: the file is finished
    // libsndfile expects the format field to be zero when it opens a file like this for reading,
    // so the values from the first open are cleared.
    info = {};
    in = sf_open((dir / "live.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    // Now the count is exact: the destructor completed the header with all 3 s.
    EXPECT_EQ(info.frames, 144000);
    // Under 4 GiB the file is a plain RIFF WAVE file (libsndfile writes the extensible header).
    EXPECT_EQ(slurp_head(dir / "live.wav"), "RIFF");
    // Both the plain and the extensible WAVE types are accepted, as either is valid for 24-bit
    // PCM.
    EXPECT_TRUE((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    sf_close(in);
}

TEST(RecorderWav, BeyondFourGibibytesTheFileBecomesRf64) {
    if (!env("ZENTAVO_TEST_LARGE_FILES")) GTEST_SKIP() << "set ZENTAVO_TEST_LARGE_FILES=1 (writes 4.1 GiB)";
    TempDir dir;
    Recorder recorder(48000, 2, 32, "wav", 192, 0.0);
    ASSERT_TRUE(recorder.start_recording(dir / "long.wav"));
    const auto block = sine_block(16384);
    // 2^32 / 8 is 536870912 frames; the 131072 added frames carry the data 1 MiB past the limit of
    // a 32-bit size field.
    const std::int64_t total = (4LL << 30) / 8 + 16384 * 8;  // past 4 GiB of 8-byte frames
    std::int64_t written = 0;
    for (int i = 0; written < total; ++i, written += 16384) {
        recorder.write_frames(block.data(), 16384);
        // Eight blocks are 131072 frames, about 2.7 s, which stays within the ring. The loop
        // writes far faster than real time and would otherwise overrun it.
        if (i % 8 == 0) recorder.flush();  // the ring holds about 4 s
    }
    ASSERT_TRUE(recorder.stop_recording());
    // Dropped frames would leave the file shorter than intended and make the checks below
    // meaningless.
    ASSERT_EQ(recorder.dropped_frames(), 0);
    EXPECT_EQ(slurp_head(dir / "long.wav"), "RF64");
    SF_INFO info{};
    SNDFILE* in = sf_open((dir / "long.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(info.frames, written);
    sf_close(in);
}

TEST(RecorderEncoder, Mp3FlacAndOpusProbeAsTheirCodecAt48kStereo) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    TempDir dir;
    for (const std::string format : {"mp3", "flac", "opus"}) {
        SCOPED_TRACE(format);
        Recorder recorder(48000, 2, 16, format, 192, 5.0);
        // The 1 s fed here fits in the 5 s pre-roll, so none of it is discarded before the start.
        for (int i = 0; i < 10; ++i) feed(recorder, sine_block(4800, i * 4800u));  // 1 s of pre-roll
        recorder.flush();
        ASSERT_TRUE(recorder.start_recording(dir / ("take." + format)));
        for (int i = 10; i < 20; ++i) feed(recorder, sine_block(4800, i * 4800u));
        ASSERT_TRUE(recorder.stop_recording());
        const auto result = utils::run_process({"ffprobe", "-v", "error", "-show_entries",
                                                "stream=codec_name,sample_rate,channels", "-of", "csv=p=0",
                                                (dir / ("take." + format)).string()},
                                               std::chrono::seconds(30));
        EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
        // ffprobe prints the codec, rate and channels on one line without a section name. The
        // codec names equal the format names, so the expected text is built from the format.
        EXPECT_EQ(result.stdout_text, format + ",48000,2\n");
        const auto duration = utils::run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                                  "csv=p=0", (dir / ("take." + format)).string()},
                                                 std::chrono::seconds(30));
        // Lossy encoders may add delay and padding, so the length is compared with a tolerance. A
        // lost pre-roll would give about 1 s and fail.
        EXPECT_NEAR(std::stod(duration.stdout_text), 2.0, 0.1);  // pre-roll and live part
    }
    // Stopping must also have ended and reaped the encoder, so no ffmpeg child remains after the
    // three recordings.
    EXPECT_TRUE(child_pids("ffmpeg").empty());
}

TEST(RecorderEncoder, WithoutFfmpegAnMp3RequestWritesWav) {
    // The FFmpeg probe is kept for the life of a process: this runs in a child without ffmpeg on PATH.
    if (env("ZENTAVO_RECORDER_CHILD")) {
        // The variable both marks the child process and carries the parent's folder, where the
        // parent later looks for the files.
        const fs::path dir = env("ZENTAVO_RECORDER_CHILD");
        Recorder recorder(48000, 2, 16, "mp3", 192, 0.0);
        EXPECT_EQ(recorder.get_available_formats(), std::vector<std::string>{"wav"});
        ASSERT_TRUE(recorder.start_recording(dir / "take.mp3"));
        // The fallback changes the recorder's format itself, not just this file's extension.
        EXPECT_EQ(recorder.format(), "wav");
        ASSERT_TRUE(recorder.stop_recording());
        ASSERT_TRUE(recorder.start_recording(dir / "again"));  // later recordings stay WAV
        ASSERT_TRUE(recorder.stop_recording());
        // Ends the child's part here; going on would start yet another child.
        return;
    }
    TempDir dir;
    utils::ChildOptions options;
    // With a PATH that leads nowhere the child cannot find ffmpeg, while the parent's own
    // environment stays unchanged.
    options.extra_env = {"PATH=/nonexistent", "ZENTAVO_RECORDER_CHILD=" + dir.path.string()};
    options.stdout_mode = utils::ChildStream::Pipe;
    const auto result = utils::run_process(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=RecorderEncoder.WithoutFfmpegAnMp3RequestWritesWav"},
        std::chrono::seconds(60), 1 << 20, nullptr, options);
    // GoogleTest exits with a nonzero status when a check fails, so this carries the child's
    // assertions over to the parent; its output becomes the message.
    ASSERT_EQ(result.exit_status, 0) << result.stdout_text;
    EXPECT_TRUE(fs::exists(dir / "take.wav"));
    EXPECT_TRUE(fs::exists(dir / "again.wav"));
    EXPECT_FALSE(fs::exists(dir / "take.mp3"));
}

TEST(RecorderEncoder, AnEncoderThatDiesEndsTheRecordingAsAFailure) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    Recorder recorder(48000, 2, 16, "mp3", 192, 0.0);
    std::atomic<int> failed{0};
    std::atomic<int> stopped{0};
    std::string failed_path;
    audio::RecordingFailure failure;
    // The counter is raised last. The test waits for it before reading the path and the failure,
    // so both are complete by then even if the callback runs on another thread.
    recorder.set_on_recording_failed([&](const std::string& path, std::int64_t, const audio::RecordingFailure& f) {
        failed_path = path;
        failure = f;
        ++failed;
    });
    recorder.set_on_recording_stopped([&](const std::string&, std::int64_t) { ++stopped; });
    ASSERT_TRUE(recorder.start_recording(dir / "dies.mp3"));
    const auto pids = child_pids("ffmpeg");
    // Exactly one child is required, so that the kill below surely hits this recorder's encoder.
    ASSERT_EQ(pids.size(), 1u);
    for (int i = 0; i < 5; ++i) feed(recorder, sine_block(4800, i * 4800u));
    recorder.flush();
    kill(pids[0], SIGKILL);
    // Blocks keep coming; the writer finds the broken pipe and ends the recording.
    ASSERT_TRUE(test::eventually(
        [&] {
            // A dead reader shows up when something is written to the pipe, so blocks must keep
            // coming for the failure to be noticed.
            feed(recorder, sine_block(4800));
            return failed.load() == 1;
        },
        std::chrono::seconds(20)));
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_EQ(fs::path(failed_path).filename(), "dies.mp3");
    EXPECT_EQ(failure.kind, audio::RecordingFailure::Kind::EncoderEnded);
    // A failed recording is reported through the failure callback alone, not as stopped too.
    EXPECT_EQ(stopped.load(), 0);
    EXPECT_FALSE(recorder.output_file().has_value());
    EXPECT_FALSE(recorder.stop_recording());
    EXPECT_TRUE(child_pids("ffmpeg").empty()) << "the encoder was reaped";
    // A negative status is the number of the signal that ended the process; SIGKILL is 9.
    EXPECT_NE(log_text().find("Recording stopped: the encoder ended (exit status -9"), std::string::npos);
    // The next blocks go to the pre-roll, and a new recording starts normally.
    ASSERT_TRUE(recorder.start_recording(dir / "after.mp3"));
    ASSERT_TRUE(recorder.stop_recording());
    // The count comes from the second recording alone, which shows that the failure left the
    // recorder usable.
    EXPECT_EQ(stopped.load(), 1);
}
