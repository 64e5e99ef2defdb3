// Whole-file decoding: channel handling, resampling, the FFmpeg fallback (real ffmpeg and a
// shim that records its arguments or hangs), the memory check, and the duration query.
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/segment_decoder.h"
#include "engine_test_support.h"

using namespace std::chrono_literals;
using namespace zentavo;
using namespace zentavo::audio;
namespace fs = std::filesystem;

// Registered while statics are initialised, so it is in place before the first test runs.
// GoogleTest takes ownership of the object, which is why it is created with new and not deleted
// here.
static testing::Environment* const log_home = testing::AddGlobalTestEnvironment(new test::LogHome);

namespace {

/// Writes a float WAV of `frames` frames where channel c holds values[c] (DC), or, when
/// values is empty, nothing.
void write_dc_wav(const std::string& path, int rate, int channels, std::int64_t frames,
                  const std::vector<float>& values) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT macros return from the enclosing function, which therefore has to be void; a failure
    // here does not stop the calling test.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Interleaved, one float per channel and frame. values needs at least `channels` entries
    // unless frames is 0, when the loop never reads it.
    std::vector<float> data(static_cast<std::size_t>(frames * channels));
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) data[static_cast<std::size_t>(f * channels + c)] = values[c];
    sf_writef_float(file, data.data(), frames);
    sf_close(file);
}

std::vector<float> read_all(const std::string& path, SF_INFO& info) {
    // Cleared first, since libsndfile expects a format of 0 when it opens an ordinary file for
    // reading.
    info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // Sized from the header, so the read below fits as long as it asks for no more than
    // info.frames.
    std::vector<float> data(static_cast<std::size_t>(info.frames * info.channels));
    if (file != nullptr) {
        sf_readf_float(file, data.data(), info.frames);
        sf_close(file);
    }
    return data;
}

/// An ffmpeg stand-in: records its arguments and pid, then acts as DIR/mode says.
std::string make_shim(const test::TempDir& dir, const std::string& mode) {
    const std::string shim = dir.file("ffmpeg-shim");
    // The script finds its folder from $0, so each TempDir has its own argv.txt, pid and mode. It
    // reads mode on each run, and a test can change its behaviour by rewriting that file. In
    // "sleep", exec replaces the shell, so the pid written before it is that of the sleeping
    // process itself.
    std::ofstream(shim) << "#!/bin/sh\n"
                           "dir=$(dirname \"$0\")\n"
                           "printf '%s\\n' \"$@\" > \"$dir/argv.txt\"\n"
                           "echo $$ > \"$dir/pid\"\n"
                           "case $(cat \"$dir/mode\") in\n"
                           "  sleep) exec sleep 60 ;;\n"
                           "  fail) printf 'bad data\\377 here' >&2; exit 1 ;;\n"
                           "  odd) printf 'abc'; exit 0 ;;\n"
                           "  ok) printf '\\000\\100\\000\\300'; exit 0 ;;\n"
                           "esac\n";
    ::chmod(shim.c_str(), 0755);
    // Written through a temporary stream, which is flushed and closed before any test can start
    // the script.
    std::ofstream(dir.file("mode")) << mode;
    return shim;
}

// One entry per line, matching the shim, which prints each argument followed by a newline. A file
// that does not exist gives an empty list.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(Decoding, ChannelsAreFoldedToStereoWithTheWeightTable) {
    test::TempDir dir;
    AudioEngine engine(2048, 48000, std::string("null"));
    // A different value in each channel, so that a swapped, dropped or wrongly weighted one
    // changes the result. Files with fewer channels use the first entries.
    const std::vector<float> v{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    struct Case {
        int channels;
        double left, right;
    };
    // Each side is a weighted sum divided by the sum of its weights. For six channels the left
    // side is 0.1 + 0.707 * 0.3 + 0.5 * 0.4 + 0.707 * 0.5 = 0.8656, and the weights 1 + 0.707 +
    // 0.5 + 0.707 make 2.914, which gives about 0.297. The division keeps full-scale input within
    // full scale. One channel is copied to both sides, and two are left as they are.
    const std::vector<Case> cases = {
        {1, 0.1, 0.1},
        {2, 0.1, 0.2},
        {3, (0.1 + 0.707 * 0.3) / 1.707, (0.2 + 0.707 * 0.3) / 1.707},
        {6, (0.1 + 0.707 * 0.3 + 0.5 * 0.4 + 0.707 * 0.5) / 2.914, (0.2 + 0.707 * 0.3 + 0.5 * 0.4 + 0.707 * 0.6) / 2.914},
        {8, (0.1 + 0.707 * 0.3 + 0.5 * 0.4 + 0.707 * 0.5 + 0.5 * 0.7) / 3.414,
         (0.2 + 0.707 * 0.3 + 0.5 * 0.4 + 0.707 * 0.6 + 0.5 * 0.8) / 3.414},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("dc" + std::to_string(c.channels) + ".wav");
        write_dc_wav(path, 48000, c.channels, 1000, v);
        auto audio = engine.load_audio_file(path);
        ASSERT_TRUE(audio) << c.channels;
        EXPECT_EQ(audio->frames, 1000);
        EXPECT_EQ(audio->samples.size(), 2000u);
        EXPECT_EQ(audio->sample_rate, 48000);
        EXPECT_EQ(audio->channels, 2);
        // Samples 0 and 1 are the first frame; 1998 is the left sample of the last one, frame 999.
        EXPECT_NEAR(audio->samples[0], c.left, 1e-6) << c.channels;
        EXPECT_NEAR(audio->samples[1], c.right, 1e-6) << c.channels;
        EXPECT_NEAR(audio->samples[1998], c.left, 1e-6) << c.channels;
    }
}

TEST(Decoding, LinearResamplingKeepsBothEnds) {
    test::TempDir dir;
    AudioEngine engine(2048, 48000, std::string("null"));
    struct Case {
        int rate;
        int frames;
        std::int64_t expected;
    };
    // The expected count is frames * 48000 / rate without its fraction: 44101 at 44.1 kHz gives
    // 48001.09, so 48001, and 9601 at 96 kHz gives 4800.5, so 4800. The single frame checks that a
    // file too short to interpolate still gives one.
    for (const Case& c : {Case{44100, 44100, 48000}, Case{44100, 44101, 48001}, Case{96000, 9601, 4800},
                          Case{44100, 1, 1}}) {
        const std::string path = dir.file("sine" + std::to_string(c.rate) + "_" + std::to_string(c.frames) + ".wav");
        // Written as 32-bit float, so that the file itself adds no rounding to 16 bits to the
        // comparison below.
        ASSERT_TRUE(test::run_tool({"sox", "-r", std::to_string(c.rate), "-n", "-r", std::to_string(c.rate), "-c",
                                    "1", "-e", "floating-point", "-b", "32", path, "synth",
                                    std::to_string(c.frames) + "s", "sine", "440", "vol", "0.8"}));
        SF_INFO info;
        const std::vector<float> source = read_all(path, info);
        // Makes sure that sox wrote exactly the length asked for, since the expected count depends
        // on it.
        ASSERT_EQ(info.frames, c.frames);
        auto audio = engine.load_audio_file(path);
        ASSERT_TRUE(audio);
        ASSERT_EQ(audio->frames, c.expected) << c.rate << " " << c.frames;
        const auto& s = audio->samples;
        // Exact equality holds at both ends because the first and last output frames fall right on
        // the first and last source frames, with nothing to interpolate.
        EXPECT_EQ(s[0], source[0]);
        EXPECT_EQ(s[s.size() - 2], source.back());
        bool columns_equal = true;
        // The source is mono, so left and right must be identical in every frame; the checks below
        // then need only the left one.
        for (std::size_t f = 0; f < s.size(); f += 2) columns_equal &= s[f] == s[f + 1];
        EXPECT_TRUE(columns_equal);
        // Every point, across the decoder's chunk seams, against interpolation in double precision.
        double worst = 0.0;
        for (std::int64_t i = 0; i < c.expected; ++i) {
            // Output i lies at i * (frames - 1) / (expected - 1) in the source. From 44100 to
            // 48000 frames the step is 44099 / 47999, about 0.919, so output 1 is mixed from
            // source frames 0 and 1. With one output frame the divisor would be 0, hence the
            // separate case.
            const double position =
                c.expected > 1 ? static_cast<double>(i) * (c.frames - 1) / static_cast<double>(c.expected - 1) : 0.0;
            const auto i0 = std::min<std::size_t>(static_cast<std::size_t>(position), source.size() - 1);
            // At the last output frame i0 is already the last source frame; the limit keeps i1
            // inside the vector, and the difference of the two samples is then 0.
            const auto i1 = std::min<std::size_t>(i0 + 1, source.size() - 1);
            const double want = source[i0] + (source[i1] - source[i0]) * (position - static_cast<double>(i0));
            worst = std::max(worst, std::abs(s[static_cast<std::size_t>(i) * 2] - want));
        }
        EXPECT_LT(worst, 1e-6) << c.rate << " " << c.frames;
    }
}

TEST(Decoding, SamplesThatAreNotFiniteBecomeSilence) {
    test::TempDir dir;
    AudioEngine engine(2048, 48000, std::string("null"));
    const std::string file = dir.file("nan.wav");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(out);
    const float inf = std::numeric_limits<float>::infinity();
    // Three stereo frames: not-a-number on the left, both infinities, and not-a-number on the
    // right. Only the bad sample itself is replaced; 0.5 and 0.25, which share a frame with one,
    // have to come through.
    const std::vector<float> samples{std::nanf(""), 0.5f, inf, -inf, 0.25f, std::nanf("")};
    sf_command(out, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    sf_writef_float(out, samples.data(), 3);
    sf_close(out);
    auto audio = engine.load_audio_file(file);
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->frames, 3);
    EXPECT_EQ(std::vector<float>(audio->samples.begin(), audio->samples.end()),
              (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f, 0.25f, 0.0f}));
}

TEST(Decoding, EmptyMissingAndCorruptFiles) {
    test::TempDir dir;
    AudioEngine engine(2048, 48000, std::string("null"));
    const std::string shim = make_shim(dir, "ok");
    engine.set_ffmpeg_program(shim, true);

    const std::string empty = dir.file("empty.wav");
    write_dc_wav(empty, 48000, 2, 0, {});
    auto audio = engine.load_audio_file(empty);
    // A file without frames is still a result, with a count of 0; a null pointer is kept for
    // failures.
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->frames, 0);

    {
        test::LogCapture log;
        const std::string missing = dir.file("missing.wav");
        EXPECT_FALSE(engine.load_audio_file(missing));
        EXPECT_TRUE(log.contains("Error loading audio file " + missing + ": File not found: " + missing)) << log.text();
    }
    // Not in the fallback list: libsndfile's failure is final and FFmpeg is never asked.
    for (const char* name : {"broken.ogg", "broken.flac", "broken.wav"}) {
        test::LogCapture log;
        std::ofstream(dir.file(name)) << "this is not audio at all, just text";
        EXPECT_FALSE(engine.load_audio_file(dir.file(name))) << name;
        EXPECT_TRUE(log.contains("Error loading audio file " + dir.file(name) + ": ")) << name;
        EXPECT_FALSE(fs::exists(dir.file("argv.txt"))) << name;
    }
}

TEST(Decoding, FallbackCallsFfmpegWithAFileUrlAndTheWhitelist) {
    test::TempDir dir;
    AudioEngine engine(2048, 48000, std::string("null"));
    engine.set_ffmpeg_program(make_shim(dir, "ok"), true);
    // The upper-case extension has to be recognised as one for which FFmpeg is asked.
    const std::string path = dir.file("clip.M4A");
    std::ofstream(path) << "not something libsndfile reads";

    auto audio = engine.load_audio_file(path);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->frames, 1);
    // The shim's four bytes, 00 40 00 C0 in hexadecimal, are two little-endian 16-bit samples:
    // 16384 and -16384. Divided by 32768 they give 0.5 and -0.5, one stereo frame.
    EXPECT_EQ(std::vector<float>(audio->samples.begin(), audio->samples.end()), (std::vector<float>{0.5f, -0.5f}));
    EXPECT_EQ(audio->sample_rate, 48000);
    // Compared as a whole and in order, so any added, dropped or moved argument fails here. The
    // arguments ask for raw stereo 16-bit samples at the engine's rate on standard output, the
    // form in which the shim answers.
    EXPECT_EQ(read_lines(dir.file("argv.txt")),
              (std::vector<std::string>{"-protocol_whitelist", "file,pipe", "-i", "file:" + path, "-f", "s16le",
                                        "-acodec", "pcm_s16le", "-ac", "2", "-ar", "48000", "-loglevel", "error",
                                        "-"}));

    // A relative path is made absolute, so a name starting with "-" is never an option.
    const fs::path old_cwd = fs::current_path();
    // The working folder belongs to the whole process. The load below is checked with EXPECT,
    // which does not return early, so the old folder is restored even if the check fails.
    fs::current_path(dir.path);
    std::ofstream("-y.mp3") << "junk";
    EXPECT_TRUE(engine.load_audio_file("-y.mp3"));
    fs::current_path(old_cwd);
    // Index 3 is the argument after "-i". The load from the relative name overwrote argv.txt, so
    // this is the new call.
    EXPECT_EQ(read_lines(dir.file("argv.txt"))[3], "file:" + dir.file("-y.mp3"));

    // No FFmpeg: the fallback is skipped.
    fs::remove(dir.file("argv.txt"));
    // The program is there and would work, but false marks it as unavailable. argv.txt was removed
    // just before, so its absence below shows that nothing was started.
    engine.set_ffmpeg_program(dir.file("ffmpeg-shim"), false);
    EXPECT_FALSE(engine.load_audio_file(path));
    EXPECT_FALSE(fs::exists(dir.file("argv.txt")));
}

TEST(Decoding, FfmpegFailuresAreLoggedAndGiveNothing) {
    test::TempDir dir;
    AudioEngine engine(2048, 48000, std::string("null"));
    const std::string shim = make_shim(dir, "fail");
    engine.set_ffmpeg_program(shim, true);
    const std::string path = dir.file("song.aac");
    std::ofstream(path) << "junk";
    struct Case {
        std::string mode;
        std::string log;
    };
    // The shim's message contains the byte 377 (octal), which is not valid UTF-8; it is missing
    // from the expected log text. "odd" exits with 0 but writes three bytes, which is no whole
    // number of four-byte frames, so a successful exit alone is not enough.
    for (const Case& c : {Case{"fail", "Error loading with FFmpeg: FFmpeg error: bad data here"},
                          Case{"odd", "Error loading with FFmpeg: "}}) {
        // Changes what the existing shim does on its next run; the engine's settings stay as they
        // are.
        std::ofstream(dir.file("mode")) << c.mode;
        test::LogCapture log;
        EXPECT_FALSE(engine.load_audio_file(path)) << c.mode;
        EXPECT_TRUE(log.contains(c.log)) << c.mode << ": " << log.text();
    }

    // Over the input limit: refused before FFmpeg runs (a sparse file costs no disk).
    const std::string big = dir.file("big.wma");
    {
        std::ofstream out(big);
    }
    // 1025 * 1048576 bytes is one megabyte above the limit of 1024, in the unit that the message
    // uses.
    fs::resize_file(big, 1025ull * 1048576);
    // The cases above did run the shim, so its record has to go before its absence can prove
    // anything.
    fs::remove(dir.file("argv.txt"));
    test::LogCapture log;
    EXPECT_FALSE(engine.load_audio_file(big));
    EXPECT_TRUE(log.contains("File too large: 1025.0MB (max: 1024MB)")) << log.text();
    EXPECT_FALSE(fs::exists(dir.file("argv.txt")));
}

TEST(Decoding, HungFfmpegIsKilledAtTheTimeLimit) {
    test::TempDir dir;
    AudioEngine engine(2048, 48000, std::string("null"));
    // Checks the default limit, which is then shortened to 1.5 seconds for this engine so that the
    // test does not have to wait for it.
    EXPECT_EQ(AudioEngine::FFMPEG_TIMEOUT, 30s);
    engine.set_ffmpeg_program(make_shim(dir, "sleep"), true);
    engine.set_ffmpeg_timeout(1500ms);
    const std::string path = dir.file("stuck.mp3");
    std::ofstream(path) << "junk";
    test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine.load_audio_file(path));
    // The shim sleeps for 60 seconds, so returning within 20 means that the call did not wait for
    // it to end; the distance from 1.5 leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(log.contains("FFmpeg timeout loading " + path)) << log.text();
    std::ifstream pid_file(dir.file("pid"));
    pid_t pid = 0;
    // Has to stop the test on failure: kill with a pid of 0 would address the test's own process
    // group.
    ASSERT_TRUE(pid_file >> pid);
    // Signal 0 is not delivered and only tests whether the process exists. A killed child that has
    // not been waited for still exists in this sense, so the decoder must have collected it too.
    EXPECT_NE(::kill(pid, 0), 0) << "the child outlived the call";
}

TEST(Decoding, RealFfmpegDecodesAnUppercaseM4a) {
    test::TempDir dir;
    const std::string path = dir.file("tone.M4A");
    ASSERT_TRUE(test::run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100",
                                "-ac", "2", "-c:a", "aac", "-f", "mp4", path}));
    AudioEngine engine(2048, 48000, std::string("null"));
    auto audio = engine.load_audio_file(path);
    ASSERT_TRUE(audio);
    // One second at 48 kHz, give or take 5 percent (2400 frames), because AAC encoding can add
    // padding at the ends.
    EXPECT_NEAR(static_cast<double>(audio->frames), 48000.0, 2400.0);
    float peak = 0.0f;
    for (float s : audio->samples) peak = std::max(peak, std::abs(s));
    // Shows that the frames carry the tone and are not just silence of the right length.
    EXPECT_GT(peak, 0.05f);

    auto duration = AudioEngine::get_audio_duration(path);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 1.0, 0.1);
}

TEST(Decoding, NotEnoughMemoryIsRefusedBeforeAllocating) {
    test::TempDir dir;
    AudioEngine engine(2048, 48000, std::string("null"));
    const std::string path = dir.file("ten_seconds.wav");
    write_dc_wav(path, 48000, 2, 480000, {0.5f, 0.5f});  // 3.84 MB decoded
    // The probe reports 1 MiB. The decode needs 480000 * 2 * 4 = 3,840,000 bytes, which the
    // expected message rounds to 4 MB.
    engine.set_memory_probe([] { return std::optional<std::uint64_t>(1u << 20); });
    {
        test::LogCapture log;
        EXPECT_FALSE(engine.load_audio_file(path));
        EXPECT_TRUE(log.contains("Error loading audio file " + path + ": Not enough memory to decode: needs 4 MB, 1 MB available"))
            << log.text();
    }
    // The FFmpeg path bounds what it collects by the same probe.
    engine.set_ffmpeg_program(make_shim(dir, "ok"), true);
    // Eight bytes are so little that even the shim's single frame is refused.
    engine.set_memory_probe([] { return std::optional<std::uint64_t>(8); });
    const std::string mp3 = dir.file("x.mp3");
    std::ofstream(mp3) << "junk";
    {
        test::LogCapture log;
        EXPECT_FALSE(engine.load_audio_file(mp3));
        EXPECT_TRUE(log.contains("Error loading with FFmpeg: Not enough memory")) << log.text();
    }
    // The same file loads once the probe reports 1 GiB, so the first refusal was due to memory and
    // not to the file.
    engine.set_memory_probe([] { return std::optional<std::uint64_t>(1ull << 30); });
    EXPECT_TRUE(engine.load_audio_file(path));
}

TEST(Duration, FromLibsndfileOrNothing) {
    test::TempDir dir;
    const std::string path = dir.file("half.wav");
    write_dc_wav(path, 48000, 2, 24000, {0.1f, 0.1f});
    auto duration = AudioEngine::get_audio_duration(path);
    ASSERT_TRUE(duration);
    // 24000 frames at 48000 per second.
    EXPECT_DOUBLE_EQ(*duration, 0.5);
    EXPECT_FALSE(AudioEngine::get_audio_duration(dir.file("missing.wav")));
    std::ofstream(dir.file("junk.ogg")) << "junk";
    EXPECT_FALSE(AudioEngine::get_audio_duration(dir.file("junk.ogg")));
}

namespace {

/// The decode of `path` on one thread and in `threads` segments of at least `shortest` frames.
struct TwoDecodes {
    // Either pointer is null if its decode failed, so callers check both before they compare.
    std::shared_ptr<const DecodedAudio> one, segmented;
};

TwoDecodes decode_both(const std::string& path, int threads, std::int64_t shortest) {
    DecodeSettings settings;
    settings.sample_rate = 48000;
    // Keeps FFmpeg out, so that both results come from libsndfile and a failure is not covered up
    // by the fallback.
    settings.ffmpeg_available = false;
    settings.decode_threads = 1;
    TwoDecodes result;
    result.one = AudioEngine::decode_audio_file(path, settings);
    // Only the thread count and the shortest segment differ from the first decode, so any
    // difference in the frames comes from the splitting. The shortest segment is passed in so that
    // small test files are split as well.
    settings.decode_threads = threads;
    settings.min_segment_frames = shortest;
    result.segmented = AudioEngine::decode_audio_file(path, settings);
    return result;
}

// The sizes are compared first, since memcmp reads the length of a from both buffers. It compares
// bits, which is stricter than ==: 0.0 and -0.0 count as different.
bool same_frames(const DecodedAudio& a, const DecodedAudio& b) {
    return a.frames == b.frames && a.samples.size() == b.samples.size() &&
           std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(Decoding, SegmentsOnSeveralThreadsGiveTheOneThreadFrames) {
    // Music-like fixtures whose lengths do not split evenly, at the engine rate (copied) and at
    // 44.1 kHz (resampled), in each format that decodes in segments; mono and 5.1 are folded in
    // every segment alike.
    test::TempDir dir;
    const std::string wav44 = dir.file("a.wav"), wav48 = dir.file("b.wav"), flac = dir.file("c.flac"),
                      mp3 = dir.file("d.mp3"), mono = dir.file("e.wav"), surround = dir.file("f.flac");
    auto synth = [](const std::string& path, const char* rate, const char* channels, const char* samples) {
        // -R: the same noise in every run, so a file that one run decodes in segments every run does
        return test::run_tool({"sox", "-R", "-n", "-r", rate, "-c", channels, "-b", "16", path, "synth", samples + std::string("s"),
                               "sine", "100-3000", "pinknoise", "vol", "0.5"});
    };
    ASSERT_TRUE(synth(wav44, "44100", "2", "200003"));
    ASSERT_TRUE(synth(wav48, "48000", "2", "123457"));
    ASSERT_TRUE(synth(flac, "44100", "2", "300001"));
    ASSERT_TRUE(synth(mono, "48000", "1", "99991"));
    ASSERT_TRUE(synth(surround, "48000", "6", "77777"));
    // Encoded from wav44, so it has to come after that file has been written.
    ASSERT_TRUE(test::run_tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav44, "-c:a", "libmp3lame", "-b:a",
                                "160k", mp3}));

    // Opened before the first decode, so that the check after the loops covers every file and
    // thread count.
    test::LogCapture log;
    for (const std::string& path : {wav44, wav48, flac, mp3, mono, surround}) {
        for (int threads : {2, 3, 7}) {
            // Seven segments of at least 10007 frames need 70049. The shortest file, with 77777
            // frames at the engine rate, still has room for them.
            const auto decodes = decode_both(path, threads, 10007);
            ASSERT_TRUE(decodes.one && decodes.segmented) << path;
            EXPECT_GT(decodes.one->frames, 70000) << path;
            EXPECT_TRUE(same_frames(*decodes.one, *decodes.segmented)) << path << " in " << threads << " segments";
        }
    }
    // Every one of them was decoded in segments, none fell back to one thread.
    EXPECT_FALSE(log.contains("segments did not succeed")) << log.text();
}

TEST(Decoding, BufferedReadersGiveWhatLibsndfileReadsFromThePath) {
    // Each reader reads the file through a buffer of its own; the frames, read in uneven pieces
    // and again after a seek into the middle, must be those of sf_open on the path.
    test::TempDir dir;
    const std::string wav = dir.file("a.wav"), flac = dir.file("b.flac"), mp3 = dir.file("c.mp3"),
                      mono = dir.file("d.wav");
    ASSERT_TRUE(test::run_tool({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "400009s", "sine",
                                "100-3000", "pinknoise", "vol", "0.5"}));
    // The other three files are made from this one WAV, so it has to exist first; they differ in
    // format or channel count but hold the same sound.
    ASSERT_TRUE(test::run_tool({"sox", wav, flac}));
    ASSERT_TRUE(test::run_tool({"sox", wav, "-c", "1", mono}));
    ASSERT_TRUE(test::run_tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a",
                                "128k", mp3}));
    auto read_pieces = [](SNDFILE* file, const SF_INFO& info, sf_count_t from) {
        std::vector<float> data;
        // A failed seek gives an empty result, which the size check below turns into a failure.
        if (sf_seek(file, from, SEEK_SET) != from) return data;
        std::vector<float> piece(static_cast<std::size_t>(7919 * info.channels));
        // The count returned is in frames, so it is multiplied by the channels. A short last piece
        // adds only the samples really read, and 0 ends the loop.
        for (sf_count_t got = 0; (got = sf_readf_float(file, piece.data(), 7919)) > 0;)
            data.insert(data.end(), piece.begin(), piece.begin() + got * info.channels);
        return data;
    };
    for (const std::string& path : {wav, flac, mp3, mono}) {
        SF_INFO plain_info{}, buffered_info{};
        SNDFILE* plain = sf_open(path.c_str(), SFM_READ, &plain_info);
        ASSERT_NE(plain, nullptr) << path;
        auto buffered = decoding::BufferedSndFile::open(path, buffered_info);
        ASSERT_TRUE(buffered) << path;
        EXPECT_EQ(buffered_info.frames, plain_info.frames) << path;
        EXPECT_EQ(buffered_info.channels, plain_info.channels) << path;
        EXPECT_EQ(buffered_info.samplerate, plain_info.samplerate) << path;
        EXPECT_EQ(buffered_info.format, plain_info.format) << path;
        EXPECT_EQ(buffered_info.seekable, plain_info.seekable) << path;
        // The second start, a third of the way in, follows a read to the end, so it seeks
        // backwards. Both readers go through the same calls in the same order, which leaves the
        // buffering as the only difference.
        for (const sf_count_t from : {sf_count_t(0), plain_info.frames / 3}) {
            const auto expected = read_pieces(plain, plain_info, from);
            const auto got = read_pieces(buffered->handle(), buffered_info, from);
            // Two empty results would be equal too; this makes sure that real data was compared.
            EXPECT_GT(expected.size(), 100000u) << path;
            EXPECT_TRUE(expected == got) << path << " from frame " << from;
        }
        sf_close(plain);
    }
    SF_INFO info{};
    EXPECT_FALSE(decoding::BufferedSndFile::open(dir.file("missing.wav"), info));
}

TEST(Decoding, LargeDecodesReuseReleasedMemoryAndStillGiveTheirOwnFrames) {
    // Files of several MiB are held in mapped blocks that a later decode may reuse while they
    // still hold another file's samples: every sample of the new decode is its own.
    test::TempDir dir;
    const std::string first = dir.file("first.wav"), second = dir.file("second.wav");
    // 1000003 stereo float frames are about 8 MB. The two files hold different tones, so samples
    // left over from one would not match the other.
    for (const auto& [path, tone] : {std::pair{first, "440"}, std::pair{second, "97-5000"}})
        ASSERT_TRUE(test::run_tool({"sox", "-R", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", path,
                                    "synth", "1000003s", "sine", tone, "pinknoise", "vol", "0.5"}));
    DecodeSettings settings;
    settings.sample_rate = 48000;
    settings.ffmpeg_available = false;
    for (int threads : {1, 4}) {
        settings.decode_threads = threads;
        SF_INFO info{};
        // Each result is released at the end of its pass, before the next decode starts. The first
        // file comes again at the end, after memory may have held the second.
        for (const std::string& path : {first, second, first}) {
            const auto decoded = AudioEngine::decode_audio_file(path, settings);
            ASSERT_TRUE(decoded) << path;
            const auto expected = read_all(path, info);  // 48 kHz stereo: copied as it is
            // Stops the test on a mismatch, because the memcmp below reads the expected size from
            // both buffers.
            ASSERT_EQ(decoded->samples.size(), expected.size()) << path;
            EXPECT_EQ(std::memcmp(decoded->samples.data(), expected.data(), expected.size() * sizeof(float)), 0)
                << path << " on " << threads << " threads";
        }
    }
}

TEST(Decoding, ASegmentThatFailsFallsBackToOneThread) {
    // A FLAC file cut short: the segment that reaches the cut fails, the file is decoded again on
    // one thread, and that decode reports the damaged file just as it always has.
    test::TempDir dir;
    const std::string whole = dir.file("whole.flac"), cut = dir.file("cut.flac");
    ASSERT_TRUE(test::run_tool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", whole, "synth", "200000s", "sine",
                                "440", "pinknoise", "vol", "0.5"}));
    const auto size = fs::file_size(whole);
    {
        std::ifstream in(whole, std::ios::binary);
        // Three quarters of the bytes. The FLAC header is at the start and still states the full
        // length, so the missing part is noticed only when the decoding gets there.
        std::vector<char> bytes(size * 3 / 4);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    test::LogCapture log;
    // 200000 frames in four segments make 50000 each, well above the minimum of 10000, so the file
    // really is split in four.
    const auto decodes = decode_both(cut, 4, 10000);
    EXPECT_FALSE(decodes.one);
    EXPECT_FALSE(decodes.segmented);
    EXPECT_TRUE(log.contains("in 4 segments did not succeed; decoding it on one thread")) << log.text();
    const std::string error = "Error loading audio file " + cut + ": ";
    const std::string text = log.text();
    // decode_both decodes twice, so the same error is expected twice: first from its one-thread
    // decode, then from the fallback after the segments failed. Searching from first + 1 finds the
    // second one.
    const auto first = text.find(error);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(error, first + 1), std::string::npos) << "the one-thread decode reports it too";
}
