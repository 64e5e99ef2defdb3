// A recording that fails on a real small disk, with a real encoder and ffprobe: it stops at the
// first failure, is told once with its reason, leaves a file that opens with the length written,
// and the next start records again.
#include <signal.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include <sndfile.h>

#include "audio/recording/recorder.h"
#include "recording_test_support.h"
#include "support/small_disk.h"
#include "utils/child_process.h"

using namespace zentavo;
using namespace recording_test;
using audio::Recorder;
using audio::RecordingFailure;

namespace {

constexpr int RATE = 48000;
constexpr std::size_t BLOCK = 4800;  // 0.1 s

bool have_ffmpeg() { return utils::find_program("ffmpeg") && utils::find_program("ffprobe"); }

// Noise that no encoder can squeeze much, so the disk fills after a few seconds.
std::vector<float> noise_block(std::uint32_t& seed) {
    std::vector<float> block(BLOCK * 2);
    for (float& v : block) {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
    }
    return block;
}

void feed(Recorder& recorder, const std::vector<float>& block) {
    if (recorder.is_recording())
        recorder.write_frames(block.data(), BLOCK);
    else
        recorder.buffer_frames(block.data(), BLOCK);
    recorder.flush();
}

// The duration ffprobe reads from the file's header; NaN when it gives none ("N/A").
double probed_seconds(const fs::path& file) {
    const auto result = utils::run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                            "default=noprint_wrappers=1:nokey=1", file.string()},
                                           std::chrono::seconds(60));
    try {
        return std::stod(result.stdout_text);
    } catch (...) {
        return std::nan("");
    }
}

// The frames the file really holds: all that ffmpeg decodes of it.
std::int64_t decoded_frames(const fs::path& file, const fs::path& scratch) {
    const fs::path wav = scratch / (file.filename().string() + ".decoded.wav");
    utils::run_process({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-ar", std::to_string(RATE), "-ac", "2",
                        "-c:a", "pcm_s16le", wav.string()},
                       std::chrono::seconds(120));
    SF_INFO info{};
    SNDFILE* in = sf_open(wav.c_str(), SFM_READ, &info);
    if (!in) return -1;
    sf_close(in);
    return info.frames;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

enum class Cause { DiskFills, EncoderKilled, FolderRemoved };

struct FailureCase {
    const char* format;
    Cause cause;
    RecordingFailure::Kind expected;
    double tolerance_seconds;  // between the header's length and the decoded length
};

}  // namespace

TEST(RecorderFailure, StopsAtTheFirstFailureIsToldOnceAndLeavesAWholeFile) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const FailureCase cases[] = {
        {"wav", Cause::DiskFills, RecordingFailure::Kind::DiskFull, 0.01},
        {"mp3", Cause::DiskFills, RecordingFailure::Kind::DiskFull, 0.2},
        {"flac", Cause::DiskFills, RecordingFailure::Kind::DiskFull, 0.01},
        {"flac", Cause::EncoderKilled, RecordingFailure::Kind::EncoderEnded, 0.01},
        {"wav", Cause::FolderRemoved, RecordingFailure::Kind::FolderGone, 0.0},
        {"mp3", Cause::FolderRemoved, RecordingFailure::Kind::FolderGone, 0.0},
    };
    TempDir scratch;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " cause " + std::to_string(static_cast<int>(c.cause)));
        test::SmallDisk disk(1 << 20);
        if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.why_not;
        const fs::path folder = disk.path() / "takes";

        Recorder recorder(RATE, 2, 16, c.format, 192, 0.0);
        std::mutex mutex;
        int failed = 0;
        int stopped = 0;
        RecordingFailure failure;
        std::string failed_file;
        std::int64_t failed_frames = -1;
        recorder.set_on_recording_failed([&](const std::string& file, std::int64_t frames, const RecordingFailure& f) {
            std::lock_guard lock(mutex);
            ++failed;
            failure = f;
            failed_file = file;
            failed_frames = frames;
        });
        recorder.set_on_recording_stopped([&](const std::string&, std::int64_t) {
            std::lock_guard lock(mutex);
            ++stopped;
        });
        const auto failures_told = [&] {
            std::lock_guard lock(mutex);
            return failed;
        };
        const std::size_t lines_before = count_of(log_text(), "Recording stopped: ");
        ASSERT_TRUE(recorder.start_recording(std::nullopt, folder));

        std::uint32_t seed = 1;
        // At most ten minutes of audio; the failure comes well before.
        for (int i = 0; i < 6000 && failures_told() == 0; ++i) {
            feed(recorder, noise_block(seed));
            if (i == 20 && c.cause == Cause::EncoderKilled) {
                const auto pids = test::child_pids("ffmpeg");
                ASSERT_EQ(pids.size(), 1u);
                kill(pids[0], SIGKILL);
            }
            if (i == 20 && c.cause == Cause::FolderRemoved) fs::remove_all(folder);
        }
        ASSERT_EQ(failures_told(), 1) << "the failure was told";
        EXPECT_FALSE(recorder.is_recording());
        EXPECT_FALSE(recorder.output_file().has_value());
        EXPECT_FALSE(recorder.stop_recording());
        // Told once: the blocks after it go to the pre-roll and say nothing more.
        for (int i = 0; i < 20; ++i) feed(recorder, noise_block(seed));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(failed, 1);
            EXPECT_EQ(stopped, 0);
            EXPECT_EQ(failure.kind, c.expected) << failure.detail;
        }
        const std::string log = log_text();
        EXPECT_EQ(count_of(log, "Recording stopped: ") - lines_before, 1u) << "one log line";
        EXPECT_EQ(log.find("Error writing frames"), std::string::npos);
        EXPECT_TRUE(test::child_pids("ffmpeg").empty()) << "the encoder was reaped";

        if (c.cause != Cause::FolderRemoved) {
            // The file opens with the length it holds.
            ASSERT_TRUE(fs::exists(failed_file));
            const std::int64_t frames = decoded_frames(failed_file, scratch.path);
            EXPECT_GT(frames, RATE) << "more than a second was kept";
            const double probed = probed_seconds(failed_file);
            ASSERT_FALSE(std::isnan(probed)) << "ffprobe reads a length from the header";
            EXPECT_NEAR(probed, static_cast<double>(frames) / RATE, c.tolerance_seconds);
            if (std::string(c.format) == "wav") {
                // Every frame told is kept, and of the block the disk took in part its whole frames.
                EXPECT_GE(frames, failed_frames);
                EXPECT_LT(frames, failed_frames + static_cast<std::int64_t>(BLOCK));
            }
            fs::remove(failed_file);
        }

        // The next start records again.
        ASSERT_TRUE(recorder.start_recording(std::nullopt, folder));
        for (int i = 0; i < 5; ++i) feed(recorder, noise_block(seed));
        EXPECT_TRUE(recorder.stop_recording());
        std::lock_guard lock(mutex);
        EXPECT_EQ(stopped, 1);
        EXPECT_EQ(failed, 1);
    }
}
