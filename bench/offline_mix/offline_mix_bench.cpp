// offline_mix_bench [--rounds N] [--ours-only]
// Makes ten different 60 s 48 kHz stereo 16-bit WAV files with sox in a temporary folder, then
// mixes them to one 16-bit WAV three ways, interleaved round by round (median of N rounds,
// default 3), each in a fresh process as a user runs it:
//   ours:   this program with --mix, a fresh process whose first mix it is: a Mixer with ten decks
//           (volume 1/10, mixer mode) on a fake master output that only renders when pulled; the
//           decks are decoded (OfflinePreload: every file on a thread of its own, its audio
//           published as it is written), played, and rendered with Mixer::render_block in
//           2048-frame blocks as soon as every deck has decoded a block's frames, written with
//           libsndfile by a writer thread of its own (as a recorder's is) while the next blocks
//           render;
//   sox:    sox -m f1 ... f10 -b 16 out.wav
//   ffmpeg: ffmpeg -i f1 ... -i f10 -filter_complex amix=inputs=10 -c:a pcm_s16le out.wav
// Each is timed alike from exec to exit: wall time from spawn to reap, and CPU-seconds (user and
// system over every thread). Prints both and the ratios ours/sox and ours/ffmpeg, and the parts
// of ours as the child measured them: setting up the mixer, waiting for the first block's frames,
// rendering plus writing (beside the decodes), the render's waits for the decoders in that part,
// and the writer's own busy time.
// The output is compared with sox's sum at the same gains (sox -m -v 0.1 each, written as float):
// the mixer's master bus gives master volume x tanh(sum), so sox's sum goes through the same
// master volume and soft clip, and the largest difference of any sample is printed (the 16-bit
// output rounds to 1.5e-5).
// Prints "name: value unit" lines. --ours-only runs our mix alone, N rounds in this one process,
// for a profiler.
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/fake_audio_host.h"
#include "../support/child_cost.h"
#include "audio/mixer/mixer.h"
#include "audio/mixer/offline_preload.h"
#include "utils/child_process.h"
#include "utils/logger.h"

using namespace zentavo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 10;
constexpr int kSeconds = 60;
constexpr int kRate = 48000;
constexpr int kBlock = 2048;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

bool run_tool(const std::vector<std::string>& argv) {
    const auto result = utils::run_process(argv, std::chrono::minutes(5));
    if (result.exit_status != 0)
        std::fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), result.exit_status, result.stderr_text.c_str());
    return result.exit_status == 0;
}

struct OurMix {
    bool ok = false;
    double total = 0, setup = 0, decode = 0, waits = 0, writing = 0;  // decode: until the first block's frames
    long long frames = 0;
};

/// Writes rendered runs of frames to a WAV file on a thread of its own, so that converting and
/// writing one run overlaps the rendering of the next. The runs are a few buffers used in turn:
/// the render side waits for a free one only when the writer is that far behind.
class OutputWriter {
public:
    static constexpr std::size_t kRunFrames = 32 * kBlock;
    static constexpr std::size_t kRuns = 4;

    explicit OutputWriter(SNDFILE* out) : out_(out) {
        for (std::size_t i = 0; i < kRuns; ++i) free_.push_back(std::vector<float>(kRunFrames * 2));
        thread_ = std::thread([this] { write_runs(); });
    }
    ~OutputWriter() { finish(); }

    /// A free run of kRunFrames frames to render into (waits while every run is being written).
    std::vector<float> take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty(); });
        std::vector<float> run = std::move(free_.front());
        free_.pop_front();
        return run;
    }
    /// Hands the first `frames` frames of a run taken with take() to the writer.
    void give(std::vector<float> run, std::size_t frames) {
        {
            std::lock_guard lock(mutex_);
            full_.push_back(Full{std::move(run), frames});
        }
        changed_.notify_all();
    }
    /// Writes what is left and stops the thread; true when every frame was written.
    bool finish() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                done_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
        return ok_;
    }
    /// Seconds the writer spent converting and writing.
    double busy_seconds() const { return busy_; }

private:
    struct Full {
        std::vector<float> run;
        std::size_t frames;
    };

    void write_runs() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return done_ || !full_.empty(); });
            if (full_.empty()) return;
            Full full = std::move(full_.front());
            full_.pop_front();
            lock.unlock();
            const auto start = Clock::now();
            const auto frames = static_cast<sf_count_t>(full.frames);
            if (sf_writef_float(out_, full.run.data(), frames) != frames) ok_ = false;
            busy_ += seconds_since(start);
            lock.lock();
            free_.push_back(std::move(full.run));
            changed_.notify_all();
        }
    }

    SNDFILE* out_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<float>> free_;
    std::deque<Full> full_;
    bool done_ = false;
    bool ok_ = true;  // written by the writer thread, read after the join
    double busy_ = 0.0;
    std::thread thread_;
};

OurMix mix_with_mixer(const std::vector<std::string>& files, const std::string& out_path) {
    OurMix result;
    const auto start = Clock::now();
    auto host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{audio::FakeDevice{"Offline"}});
    audio::AudioEngine engine(kBlock, kRate, audio::DeviceSetting{}, host);
    // The output renders only when this rig pulls a block: without this the engine takes the
    // fake device, which never pulls, for a stalled one and keeps time on its own clock once the
    // mix has run a while (on a busy machine, within it), advancing the decks between blocks.
    engine.set_keeps_time_without_device(false);
    audio::Mixer mixer(engine, kFiles);
    mixer.set_mode("mixer");
    const auto decks = mixer.deck_snapshot();
    for (std::size_t i = 0; i < decks.size(); ++i) {
        if (!decks[i]->load_file(files[i])) return result;
        decks[i]->set_volume(1.0 / kFiles);
        decks[i]->set_loop(false);
    }
    result.setup = seconds_since(start);
    audio::OfflinePreload preload(mixer);
    // The longest deck, as far as its decode tells yet: a file that ends early shortens its deck.
    auto mix_length = [&]() -> std::int64_t {
        std::int64_t length = 0;
        for (const auto& deck : decks)
            if (const auto entry = mixer.cached_audio(deck->deck_id())) length = std::max(length, entry->frames);
        return length;
    };
    preload.wait_for_next_block(kBlock);
    for (const auto& deck : decks) {
        if (!mixer.cached_audio(deck->deck_id())) {
            std::fprintf(stderr, "deck %d was not decoded\n", deck->deck_id());
            return result;
        }
    }
    result.decode = seconds_since(start);

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(out_path.c_str(), SFM_WRITE, &info);
    if (!out) {
        std::fprintf(stderr, "cannot write %s: %s\n", out_path.c_str(), sf_strerror(nullptr));
        return result;
    }
    for (const auto& deck : decks) deck->play();
    bool written = false;
    {
        OutputWriter writer(out);
        std::int64_t length = mix_length();
        while (result.frames < length) {
            std::vector<float> run = writer.take();
            std::size_t filled = 0;
            while (filled < OutputWriter::kRunFrames && result.frames < length) {
                const auto frames = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, length - result.frames));
                const auto wait_start = Clock::now();
                const bool whole = preload.wait_for_next_block(static_cast<std::int64_t>(frames));
                result.waits += seconds_since(wait_start);
                if (!whole && mix_length() != length) {  // a file ended early: the mix is as long as the rest
                    length = mix_length();
                    continue;
                }
                mixer.render_block(run.data() + filled * 2, frames);
                filled += frames;
                result.frames += static_cast<long long>(frames);
            }
            writer.give(std::move(run), filled);
        }
        written = writer.finish();
        result.writing = writer.busy_seconds();
    }
    const bool decoded = preload.finish().empty();
    result.ok = sf_close(out) == 0 && written && decoded;
    mixer.cleanup();
    result.total = seconds_since(start);
    return result;
}

/// Largest absolute sample of a WAV file (0 for a silent or unreadable file).
double wav_peak(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return 0.0;
    std::vector<float> buffer(65536 * 2);
    double peak = 0.0;
    sf_count_t got = 0;
    while ((got = sf_readf_float(f, buffer.data(), 65536)) > 0)
        for (sf_count_t i = 0; i < got * info.channels; ++i) peak = std::max(peak, static_cast<double>(std::abs(buffer[i])));
    sf_close(f);
    return peak;
}

/// Every sample of a WAV file as float, interleaved (empty for an unreadable file).
std::vector<float> wav_samples(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0) * info.channels));
    return samples;
}

long long wav_frames(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

}  // namespace

/// One mix in this fresh process; prints "total setup decode waits writing frames" (seconds, as it saw them).
int mix_child(int argc, char** argv) {
    utils::configure_logging("WARNING", false, false);  // standard output carries the figures only
    std::vector<std::string> files(argv + 3, argv + argc);
    const OurMix mix = mix_with_mixer(files, argv[2]);
    if (!mix.ok) return 1;
    std::printf("%.4f %.4f %.4f %.4f %.4f %lld\n", mix.total, mix.setup, mix.decode, mix.waits, mix.writing,
                mix.frames);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 + kFiles && std::string(argv[1]) == "--mix") return mix_child(argc, argv);
    int rounds = 3;
    bool ours_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        if (std::string(argv[i]) == "--ours-only") ours_only = true;
    }

    std::string tmpl = (fs::temp_directory_path() / "zentavo-offline-mix-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    ::setenv("HOME", dir.c_str(), 1);
    utils::configure_logging("WARNING", false, true);

    std::vector<std::string> files;
    bool made = true;
    for (int i = 0; i < kFiles && made; ++i) {
        const std::string path = (dir / ("input" + std::to_string(i) + ".wav")).string();
        files.push_back(path);
        const std::string low = std::to_string(110 + 55 * i), high = std::to_string(440 + 110 * i);
        made = run_tool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", std::to_string(kSeconds),
                         "sine", low + "-" + high, "pinknoise", "vol", "0.5"});
    }
    if (!made) {
        fs::remove_all(dir);
        return 1;
    }

    const std::string ours_out = (dir / "ours.wav").string();
    if (ours_only) {
        for (int r = 0; r < rounds; ++r) {
            const OurMix ours = mix_with_mixer(files, ours_out);
            if (!ours.ok) {
                std::fprintf(stderr, "the mixer's offline mix failed\n");
                fs::remove_all(dir);
                return 1;
            }
            std::printf("offline_mix_mixer_round: %.3f s (setup %.3f s, first block %.3f s, render waits %.3f s)\n",
                        ours.total, ours.setup, ours.decode - ours.setup, ours.waits);
        }
        fs::remove_all(dir);
        return 0;
    }

    const std::string sox_out = (dir / "sox.wav").string();
    const std::string ffmpeg_out = (dir / "ffmpeg.wav").string();
    std::vector<std::string> ours_argv{(utils::executable_dir() / "offline_mix_bench").string(), "--mix", ours_out};
    for (const auto& f : files) ours_argv.push_back(f);
    std::vector<std::string> sox_argv{"sox", "-m"};
    for (const auto& f : files) sox_argv.push_back(f);
    for (const char* a : {"-b", "16"}) sox_argv.emplace_back(a);
    sox_argv.push_back(sox_out);
    std::vector<std::string> ffmpeg_argv{"ffmpeg", "-v", "error", "-y"};
    for (const auto& f : files) {
        ffmpeg_argv.emplace_back("-i");
        ffmpeg_argv.push_back(f);
    }
    for (const char* a : {"-filter_complex", "amix=inputs=10", "-c:a", "pcm_s16le"}) ffmpeg_argv.emplace_back(a);
    ffmpeg_argv.push_back(ffmpeg_out);

    std::vector<double> ours_wall, ours_cpu, setup_s, decode_s, render_s, waits_s, writing_s, sox_wall, sox_cpu, ffmpeg_wall, ffmpeg_cpu;
    long long ours_frames = 0;
    int status = 0;
    for (int r = 0; r < rounds && status == 0; ++r) {
        const bench::ChildCost ours = bench::run_timed(ours_argv, std::chrono::minutes(5));
        double total = 0, setup = 0, decode = 0, waits = 0, writing = 0;
        if (!ours.ok() || std::sscanf(ours.result.stdout_text.c_str(), "%lf %lf %lf %lf %lf %lld", &total, &setup,
                                      &decode, &waits, &writing, &ours_frames) != 6) {
            std::fprintf(stderr, "the mixer's offline mix failed: %s\n", ours.result.stderr_text.c_str());
            status = 1;
            break;
        }
        ours_wall.push_back(ours.wall_seconds);
        ours_cpu.push_back(ours.cpu_seconds);
        setup_s.push_back(setup);
        decode_s.push_back(decode - setup);
        render_s.push_back(total - decode);
        waits_s.push_back(waits);
        writing_s.push_back(writing);
        const bench::ChildCost sox = bench::run_timed(sox_argv, std::chrono::minutes(5));
        const bench::ChildCost ffmpeg = bench::run_timed(ffmpeg_argv, std::chrono::minutes(5));
        if (!sox.ok() || !ffmpeg.ok()) {
            std::fprintf(stderr, "a peer's mix failed: %s%s\n", sox.result.stderr_text.c_str(),
                         ffmpeg.result.stderr_text.c_str());
            status = 1;
            break;
        }
        sox_wall.push_back(sox.wall_seconds);
        sox_cpu.push_back(sox.cpu_seconds);
        ffmpeg_wall.push_back(ffmpeg.wall_seconds);
        ffmpeg_cpu.push_back(ffmpeg.cpu_seconds);
    }
    if (status == 0) {
        const double wall = median(ours_wall), cpu = median(ours_cpu);
        std::printf("offline_mix_inputs: %d files x %d s, %d Hz stereo\n", kFiles, kSeconds, kRate);
        std::printf("offline_mix_rounds: %d rounds, each a fresh process (median)\n", rounds);
        std::printf("offline_mix_fresh_mixer: %.3f s wall, %.3f s CPU\n", wall, cpu);
        std::printf("offline_mix_fresh_mixer_first_round: %.3f s wall, %.3f s CPU\n", ours_wall.front(),
                    ours_cpu.front());
        std::printf("offline_mix_mixer_setup_part: %.3f s\n", median(setup_s));
        std::printf("offline_mix_mixer_first_block_part: %.3f s (until every deck decoded its first block)\n",
                    median(decode_s));
        std::printf("offline_mix_mixer_render_and_write_part: %.3f s (beside the decodes)\n", median(render_s));
        std::printf("offline_mix_mixer_render_waits_for_decodes: %.3f s (in that part)\n", median(waits_s));
        std::printf("offline_mix_mixer_writer_busy: %.3f s (its own thread, beside the render)\n", median(writing_s));
        std::printf("offline_mix_mixer_speed: %.1f x real time\n", kSeconds / wall);
        std::printf("offline_mix_sox_m: %.3f s wall, %.3f s CPU\n", median(sox_wall), median(sox_cpu));
        std::printf("offline_mix_ffmpeg_amix: %.3f s wall, %.3f s CPU\n", median(ffmpeg_wall), median(ffmpeg_cpu));
        std::printf("offline_mix_fresh_wall_ratio_mixer_to_sox: %.2f x\n", wall / median(sox_wall));
        std::printf("offline_mix_fresh_cpu_ratio_mixer_to_sox: %.2f x\n", cpu / median(sox_cpu));
        std::printf("offline_mix_fresh_wall_ratio_mixer_to_ffmpeg: %.2f x\n", wall / median(ffmpeg_wall));
        std::printf("offline_mix_fresh_cpu_ratio_mixer_to_ffmpeg: %.2f x\n", cpu / median(ffmpeg_cpu));
        std::printf("offline_mix_output_frames: %lld frames (sox %lld, ffmpeg %lld)\n", ours_frames,
                    wav_frames(sox_out), wav_frames(ffmpeg_out));
        const double peak = wav_peak(ours_out);
        std::printf("offline_mix_output_peak: %.3f full scale (sox %.3f, ffmpeg %.3f)\n", peak, wav_peak(sox_out),
                    wav_peak(ffmpeg_out));
        if (peak <= 0.0) {
            std::fprintf(stderr, "the mixer's offline mix is silent\n");
            status = 1;
        }
        // sox's sum at the same gains, through the master bus's volume and soft clip.
        const std::string sum_out = (dir / "sox-sum.wav").string();
        std::vector<std::string> sum_argv{"sox", "-m"};
        for (const auto& f : files) {
            sum_argv.emplace_back("-v");
            sum_argv.push_back(std::to_string(1.0 / kFiles));
            sum_argv.push_back(f);
        }
        for (const char* a : {"-e", "floating-point", "-b", "32"}) sum_argv.emplace_back(a);
        sum_argv.push_back(sum_out);
        const auto sum = run_tool(sum_argv) ? wav_samples(sum_out) : std::vector<float>{};
        const auto mixed = wav_samples(ours_out);
        if (sum.empty() || sum.size() != mixed.size()) {
            std::fprintf(stderr, "the mix has %zu samples, sox's sum %zu\n", mixed.size(), sum.size());
            status = 1;
        } else {
            const double master = audio::Mixer::DEFAULT_MASTER_VOLUME;
            double worst = 0.0;
            for (std::size_t i = 0; i < sum.size(); ++i)
                worst = std::max(worst, std::abs(static_cast<double>(mixed[i]) - master * std::tanh(static_cast<double>(sum[i]))));
            std::printf("offline_mix_max_difference_to_sox_sum: %.3g (master %.2f x tanh of sox -m at %.2f each)\n", worst,
                        master, 1.0 / kFiles);
        }
    }
    fs::remove_all(dir);
    return status;
}
