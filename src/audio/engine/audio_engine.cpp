#include "audio/engine/audio_engine.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <stdexcept>

#include "audio/engine/output_device_worker.h"
#include "audio/engine/portaudio_host.h"
#include "audio/engine/soft_clip.h"
#include "rt/thread_priority.h"
#include "utils/logger.h"
#include "utils/plain_text.h"

namespace zentavo::audio {
namespace {

utils::Logger& log() { return utils::get_logger("audio_engine"); }

constexpr int kDefaultCode = -1;
constexpr int kNullCode = -2;

std::string strip(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\r\f\v");
    return text.substr(first, last - first + 1);
}

using utils::lower;

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The setting that validates to the given device.
DeviceSetting setting_of(const OutputDevice& device) {
    if (device.is_null()) return std::string(AudioEngine::NULL_OUTPUT_DEVICE);
    if (device.is_default()) return std::monostate{};
    return static_cast<long long>(device.index);
}

/// A worker's stream: start, stop and close under the engine lock, so they never run beside a
/// device query or another stream's open (the sound library is not safe for that). The callback
/// never takes the lock, so stopping under it cannot wait on the audio thread.
class EngineLockedStream final : public HostOutputStream {
public:
    EngineLockedStream(std::recursive_mutex& engine_lock, std::unique_ptr<HostOutputStream> stream)
        : engine_lock_(engine_lock), stream_(std::move(stream)) {}
    ~EngineLockedStream() override {
        std::lock_guard lock(engine_lock_);
        stream_.reset();
    }
    void start() override {
        std::lock_guard lock(engine_lock_);
        stream_->start();
    }
    void stop() override {
        std::lock_guard lock(engine_lock_);
        stream_->stop();
    }
    bool is_active() const override {
        std::lock_guard lock(engine_lock_);
        return stream_->is_active();
    }
    double output_latency() const override {
        std::lock_guard lock(engine_lock_);
        return stream_->output_latency();
    }

private:
    std::recursive_mutex& engine_lock_;
    std::unique_ptr<HostOutputStream> stream_;
};

}  // namespace

std::string OutputDevice::key() const {
    switch (kind) {
        case Kind::Default: return "default";
        case Kind::Null: return "null";
        case Kind::Index: return std::to_string(index);
    }
    return "default";
}

// The clock thread's shared state. The thread owns a reference, so a thread that outlives the
// 1 s wait touches only this, never the engine.
// For the null device the clock renders every block. Beside a physical device it follows the
// device: it sleeps while the device takes blocks, and renders the master itself, at the same
// pace, while the device takes none (stalled, gone, failed), so the recorders and the live stream
// keep wall-clock time. Only one of the two renders at any instant (`rendering`); a device that
// calls again takes its blocks back at once and gets the newest audio, never a backlog.
struct AudioEngine::ClockContext {
    RenderCallback callback;
    std::shared_ptr<Clock> clock;
    std::size_t frames = 0;
    int sample_rate = 0;
    std::vector<float> buffer;  // allocated before the thread starts
    std::jthread thread;
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    // Late blocks: at most one report a second, with the count of the blocks in between.
    Clock::time_point last_late_report{};
    bool late_reported = false;
    std::uint64_t late_blocks = 0;

    // Following a physical device.
    bool follows_device = false;
    // What the device holds ahead of what is heard, and how long it may take no block before it
    // counts as stalled (its latency and two blocks); set again when the device is opened again.
    std::atomic<Clock::duration::rep> device_latency_ns{0};
    std::atomic<Clock::duration::rep> stall_limit_ns{0};
    Clock::duration device_latency() const noexcept {
        return Clock::duration(device_latency_ns.load(std::memory_order_acquire));
    }
    Clock::duration stall_limit() const noexcept {
        return Clock::duration(stall_limit_ns.load(std::memory_order_acquire));
    }
    std::atomic<Clock::duration::rep> last_device_block{0};
    std::atomic<bool> clock_renders{false};
    std::atomic<bool> rendering{false};
    std::atomic<std::uint64_t> clock_blocks{0};
    std::atomic<std::uint64_t> device_blocks{0};
    std::atomic<Clock::duration::rep> opened_at{0};  // when that stream was opened
    std::atomic<Clock::duration::rep> start_grace_until{0};  // a stream just started: no takeover before

    Clock::duration block_time(std::uint64_t n) const noexcept {
        // Block n is due n * frames / rate seconds after a start, in whole nanoseconds (exact
        // integer arithmetic, so long runs do not drift).
        const __int128 ns = static_cast<__int128>(n) * static_cast<__int128>(frames) * 1000000000 / sample_rate;
        return Clock::duration(static_cast<Clock::duration::rep>(ns));
    }
    void run(std::stop_token stop) noexcept;
    void run_free(std::stop_token stop) noexcept;
    void run_following(std::stop_token stop) noexcept;
    void render_one() noexcept;
    bool take_turn() noexcept {
        bool expected = false;
        return rendering.compare_exchange_strong(expected, true, std::memory_order_acquire);
    }
    void give_turn() noexcept { rendering.store(false, std::memory_order_release); }
    void device_block(float* out, std::size_t n, const CallbackTimeInfo& time, CallbackStatus status) noexcept;
    void report_late_block(Clock::duration late, Clock::time_point now) noexcept;
};

void AudioEngine::ClockContext::report_late_block(Clock::duration late, Clock::time_point now) noexcept {
    ++late_blocks;
    if (late_reported && now - last_late_report < std::chrono::seconds(1)) return;
    const double ms = std::chrono::duration<double, std::milli>(late).count();
    if (late_blocks == 1) {
        log().log_rt_fmt(utils::LogLevel::Warning, "Virtual audio clock: late block ({:.1f} ms past its deadline)", ms);
    } else {
        log().log_rt_fmt(utils::LogLevel::Warning,
                         "Virtual audio clock: late block ({:.1f} ms past its deadline; {} late blocks)", ms,
                         late_blocks);
    }
    last_late_report = now;
    late_reported = true;
    late_blocks = 0;
}

void AudioEngine::ClockContext::render_one() noexcept {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    try {
        callback(buffer.data(), frames, CallbackTimeInfo{}, 0);
    } catch (const std::exception& e) {
        log().log_rt_fmt(utils::LogLevel::Error, "Error in virtual audio callback: {}", e.what());
    } catch (...) {
        log().log_rt(utils::LogLevel::Error, "Error in virtual audio callback: unknown error");
    }
}

void AudioEngine::ClockContext::device_block(float* out, std::size_t n, const CallbackTimeInfo& time,
                                             CallbackStatus status) noexcept {
    last_device_block.store(clock->now().time_since_epoch().count(), std::memory_order_release);
    if (!take_turn()) {
        // The clock is rendering this very block: the device plays it as silence and takes its
        // blocks back from the next one on.
        std::memset(out, 0, n * 2 * sizeof(float));
        clock_renders.store(false, std::memory_order_release);
        return;
    }
    clock_renders.store(false, std::memory_order_release);
    try {
        callback(out, n, time, status);
    } catch (...) {
        std::memset(out, 0, n * 2 * sizeof(float));
    }
    device_blocks.fetch_add(1, std::memory_order_relaxed);
    give_turn();
}

void AudioEngine::ClockContext::run(std::stop_token stop) noexcept {
    if (follows_device) {
        run_following(stop);
    } else {
        run_free(stop);
    }
    std::lock_guard lock(mutex);
    done = true;
    done_cv.notify_all();
}

void AudioEngine::ClockContext::run_free(std::stop_token stop) noexcept {
    Clock::time_point start = clock->now();
    std::uint64_t blocks_since_start = 0;
    while (!stop.stop_requested()) {
        if (!callback) {
            if (!clock->wait_until(clock->now() + std::chrono::milliseconds(10), stop)) break;
            continue;
        }
        render_one();
        // Absolute deadlines: block n is due at start + n * d. A late clock starts counting
        // again from now instead of rendering extra blocks to catch up.
        ++blocks_since_start;
        const Clock::time_point deadline = start + block_time(blocks_since_start);
        const Clock::time_point now = clock->now();
        if (deadline > now) {
            if (!clock->wait_until(deadline, stop)) break;
        } else {
            if (now > deadline) report_late_block(now - deadline, now);
            start = now;
            blocks_since_start = 0;
        }
    }
}

void AudioEngine::ClockContext::run_following(std::stop_token stop) noexcept {
    // Blocks rendered at once when the clock takes over: the ones the device missed since it held
    // its last block, at most this many.
    constexpr std::uint64_t max_catch_up = 8;
    while (!stop.stop_requested()) {
        // Watching: sleep until the device would be overdue. A stream just started plays its
        // silent prefill and, on a sound server, may then ask for nothing for a second or more
        // while the server starts it: the audio of that time is heard late, not lost, so the
        // clock stays out of it (what it rendered then would never be heard).
        auto overdue_at = [this] {
            const Clock::time_point last{Clock::duration(last_device_block.load(std::memory_order_acquire))};
            const Clock::time_point grace{Clock::duration(start_grace_until.load(std::memory_order_acquire))};
            return std::max(last + stall_limit(), grace);
        };
        const Clock::time_point overdue = overdue_at();
        if (const Clock::time_point now = clock->now(); now < overdue) {
            // Never longer than a stall at a time, so that a device's first block is seen soon.
            if (!clock->wait_until(std::min(overdue, now + stall_limit()), stop)) break;
            continue;
        }
        if (!take_turn()) {
            // The device is inside a block right now: it is alive.
            if (!clock->wait_until(clock->now() + std::chrono::milliseconds(1), stop)) break;
            continue;
        }
        const Clock::time_point seen{Clock::duration(last_device_block.load(std::memory_order_acquire))};
        Clock::time_point now = clock->now();
        if (now < overdue_at()) {
            give_turn();
            continue;
        }
        // Stalled: render what the device did not take since the audio it held ran out, then go
        // on at the block pace until the device calls again.
        clock_renders.store(true, std::memory_order_release);
        log().log_rt_fmt(utils::LogLevel::Info,
                         "Output device took no audio for {:.0f} ms; the master plays on the engine's clock",
                         std::chrono::duration<double, std::milli>(now - seen).count());
        const std::uint64_t rendered_before = clock_blocks.load(std::memory_order_relaxed);
        const Clock::time_point base = seen + device_latency() + block_time(1);
        std::uint64_t due = now >= base ? static_cast<std::uint64_t>((now - base) / block_time(1)) + 1 : 1;
        due = std::min(due, max_catch_up);
        for (std::uint64_t i = 0; i < due; ++i) render_one();
        clock_blocks.fetch_add(due, std::memory_order_relaxed);
        give_turn();
        Clock::time_point start = base;
        std::uint64_t blocks_since_start = due;
        if (start + block_time(due) <= now) {  // more was missed than is made up at once
            start = now;
            blocks_since_start = 1;
        }
        while (!stop.stop_requested() && clock_renders.load(std::memory_order_acquire)) {
            const Clock::time_point deadline = start + block_time(blocks_since_start);
            now = clock->now();
            if (deadline > now) {
                if (!clock->wait_until(deadline, stop)) return;
            } else if (now - deadline >= block_time(1)) {
                // Late by a block or more: count again from now, without a burst.
                report_late_block(now - deadline, now);
                start = now;
                blocks_since_start = 0;
            }
            if (!take_turn()) break;  // the device is back and renders
            if (!clock_renders.load(std::memory_order_acquire)) {
                give_turn();
                break;
            }
            render_one();
            clock_blocks.fetch_add(1, std::memory_order_relaxed);
            give_turn();
            ++blocks_since_start;
        }
        if (stop.stop_requested()) return;
        log().log_rt_fmt(utils::LogLevel::Info, "Output device takes audio again ({} block(s) rendered without it)",
                         clock_blocks.load(std::memory_order_relaxed) - rendered_before);
    }
}

AudioEngine::AudioEngine(int buffer_size, int sample_rate, DeviceSetting device, std::shared_ptr<AudioHost> host,
                         std::shared_ptr<Clock> clock, int render_threads)
    : buffer_size_(buffer_size > 0 ? buffer_size : DEFAULT_BUFFER_SIZE),
      sample_rate_(sample_rate > 0 ? sample_rate : DEFAULT_SAMPLE_RATE),
      host_(std::move(host)),
      clock_(clock ? std::move(clock) : steady_clock()),
      render_pool_(std::make_unique<RenderPool>(render_threads)) {
    store_device(validate_device(device));
}

AudioEngine::~AudioEngine() { stop_stream(); }

AudioHost& AudioEngine::host() {
    std::lock_guard lock(mutex_);
    if (!host_) host_ = std::make_shared<PortAudioHost>();
    return *host_;
}

OutputDevice AudioEngine::device() const noexcept {
    const int code = device_code_.load(std::memory_order_acquire);
    if (code == kNullCode) return OutputDevice::null_device();
    if (code < 0) return OutputDevice::system_default();
    return OutputDevice::at(code);
}

void AudioEngine::store_device(const OutputDevice& device) noexcept {
    int code = kDefaultCode;
    if (device.is_null()) code = kNullCode;
    else if (device.kind == OutputDevice::Kind::Index) code = device.index;
    device_code_.store(code, std::memory_order_release);
}

bool AudioEngine::is_null_output_device(std::optional<OutputDevice> device) const noexcept {
    return device ? device->is_null() : this->device().is_null();
}

OutputDevice AudioEngine::validate_device(const DeviceSetting& setting) {
    if (std::holds_alternative<std::monostate>(setting)) return OutputDevice::system_default();
    if (const auto* text = std::get_if<std::string>(&setting)) {
        if (*text == "default") return OutputDevice::system_default();
        if (lower(strip(*text)) == NULL_OUTPUT_DEVICE) return OutputDevice::null_device();
    }
    try {
        std::lock_guard lock(mutex_);
        const std::vector<HostDeviceInfo> devices = host().devices();
        std::optional<long long> index;
        std::string shown;
        if (const auto* number = std::get_if<long long>(&setting)) {
            index = *number;
            shown = std::to_string(*number);
        } else {
            const std::string& text = std::get<std::string>(setting);
            if (all_digits(text)) {
                long long value = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (ec != std::errc() || end != text.data() + text.size())
                    throw std::out_of_range("device index " + text + " is not a whole number in range");
                index = value;
                shown = text;
            } else {
                for (const HostDeviceInfo& device : devices)
                    if (device.name == text && device.max_output_channels > 0) return OutputDevice::at(device.index);
                log().warning("Device '{}' not found, using default", text);
                return OutputDevice::system_default();
            }
        }
        if (*index >= 0 && *index < static_cast<long long>(devices.size())) {
            if (devices[static_cast<std::size_t>(*index)].max_output_channels > 0)
                return OutputDevice::at(static_cast<int>(*index));
            log().warning("Device {} has no output channels, using default", shown);
            return OutputDevice::system_default();
        }
        log().warning("Device index {} out of range, using default", shown);
        return OutputDevice::system_default();
    } catch (const std::exception& e) {
        log().error("Error validating device: {}, using default", e.what());
        return OutputDevice::system_default();
    }
}

std::vector<OutputDeviceInfo> AudioEngine::get_available_devices() {
    std::lock_guard lock(mutex_);
    try {
        const std::vector<HostDeviceInfo> devices = host().devices();
        const std::vector<std::string> apis = host().host_api_names();
        std::vector<OutputDeviceInfo> result;
        for (const HostDeviceInfo& device : devices) {
            if (device.max_output_channels <= 0) continue;
            const int api = device.host_api < 0 ? 0 : device.host_api;
            const std::string api_name = api < static_cast<int>(apis.size()) ? apis[static_cast<std::size_t>(api)] : "";
            OutputDeviceInfo info;
            info.index = device.index;
            info.name = device.name;
            info.display_name = api_name.empty() ? device.name : device.name + " (" + api_name + ")";
            info.channels = device.max_output_channels;
            info.sample_rate = device.default_sample_rate;
            result.push_back(std::move(info));
        }
        return result;
    } catch (const std::exception& e) {
        log().error("Error querying audio devices: {}", e.what());
        return {};
    }
}

std::optional<OutputDeviceInfo> AudioEngine::get_default_device() {
    std::lock_guard lock(mutex_);
    try {
        const int index = host().default_output_device();
        if (index < 0) throw AudioDeviceError("No default output device available");
        const std::vector<HostDeviceInfo> devices = host().devices();
        if (index >= static_cast<int>(devices.size())) throw AudioDeviceError("Invalid device");
        const HostDeviceInfo& device = devices[static_cast<std::size_t>(index)];
        OutputDeviceInfo info;
        info.index = index;
        info.name = device.name;
        info.channels = device.max_output_channels;
        info.sample_rate = device.default_sample_rate;
        return info;
    } catch (const std::exception& e) {
        log().error("Error getting default device: {}", e.what());
        return std::nullopt;
    }
}

OutputStreamParams AudioEngine::stream_params(int device_index) const {
    OutputStreamParams params;
    params.device = device_index;
    params.channels = 2;
    params.sample_rate = sample_rate_;
    params.frames_per_buffer = static_cast<std::size_t>(buffer_size_);
    params.suggested_latency = OUTPUT_LATENCY_SECONDS;
    return params;
}

std::string AudioEngine::device_name_locked(int device_index) {
    try {
        const int index = device_index >= 0 ? device_index : host().default_output_device();
        const std::vector<HostDeviceInfo> devices = host().devices();
        if (index >= 0 && index < static_cast<int>(devices.size())) return devices[static_cast<std::size_t>(index)].name;
    } catch (const std::exception&) {
    }
    return device_index >= 0 ? std::to_string(device_index) : std::string("default");
}

void AudioEngine::open_physical_locked(int device_index, const std::shared_ptr<ClockContext>& feed, bool starting) {
    auto stream = host().open_output_stream(stream_params(device_index),
                                            [feed](float* out, std::size_t frames, const CallbackTimeInfo& time,
                                                   CallbackStatus status) { feed->device_block(out, frames, time, status); });
    const auto latency = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(0.0, stream->output_latency())));
    feed->device_latency_ns.store(latency.count(), std::memory_order_release);
    feed->stall_limit_ns.store((latency + feed->block_time(2)).count(), std::memory_order_release);
    feed->last_device_block.store(clock_->now().time_since_epoch().count(), std::memory_order_release);
    const Clock::time_point opened = clock_->now();
    feed->opened_at.store(opened.time_since_epoch().count(), std::memory_order_release);
    // Started by the operator (or the program), the stream's start-up wait delays the first audio
    // and loses none; opened again after a loss, the clock goes on until the device calls.
    feed->start_grace_until.store(starting ? (opened + DEVICE_START_GRACE).time_since_epoch().count() : 0,
                                  std::memory_order_release);
    stream->start();
    master_stream_ = std::move(stream);
    master_device_index_ = device_index;
}

std::shared_ptr<AudioEngine::ClockContext> AudioEngine::make_clock(RenderCallback callback, bool follows_device) {
    auto context = std::make_shared<ClockContext>();
    context->callback = std::move(callback);
    context->clock = clock_;
    context->frames = static_cast<std::size_t>(buffer_size_);
    context->sample_rate = sample_rate_;
    context->buffer.assign(context->frames * 2, 0.0f);
    context->follows_device = follows_device;
    return context;
}

void AudioEngine::start_clock_locked(const std::shared_ptr<ClockContext>& context) {
    context->thread = std::jthread([context](std::stop_token stop) { context->run(stop); });
    // The clock thread is an audio thread: it gets the render threads' priority where the system
    // allows it.
    pthread_setname_np(context->thread.native_handle(), "zentavo-clock");
    rt::request_realtime_priority(context->thread.native_handle());
    clock_context_ = context;
}

void AudioEngine::start_stream(RenderCallback callback, bool retry_with_default) {
    std::lock_guard lock(mutex_);
    if (master_stream_ || clock_context_) stop_stream();
    current_callback_ = callback;
    render_pool_->log_once();
    try {
        const OutputDevice chosen = device();
        if (chosen.is_null()) {
            start_clock_locked(make_clock(std::move(callback), false));
            running_.store(true, std::memory_order_release);
            return;
        }
        auto feed = make_clock(std::move(callback), true);
        try {
            open_physical_locked(chosen.is_default() ? -1 : chosen.index, feed, true);
        } catch (const AudioDeviceError& e) {
            if (!retry_with_default || chosen.is_default()) throw;
            log().warning("Device {} failed ({}), trying default device", chosen.index, e.what());
            open_physical_locked(-1, feed, true);
        }
        running_.store(true, std::memory_order_release);
        if (!keeps_time_without_device_) return;
        // The clock stands by beside the device, and a monitor tells when the device goes and
        // comes back, and opens it again while it is gone.
        start_clock_locked(feed);
        auto monitor = std::make_shared<DeviceMonitor>();
        monitor->device_name = device_name_locked(master_device_index_);
        monitor->thread = std::jthread(
            [this, monitor, feed](std::stop_token stop) { monitor_output(stop, *monitor, feed); });
        pthread_setname_np(monitor->thread.native_handle(), "zentavo-devmon");
        monitor_ = std::move(monitor);
        running_.store(true, std::memory_order_release);
    } catch (const std::exception& e) {
        log().error("Error starting audio stream: {}", e.what());
        running_.store(false, std::memory_order_release);
        throw;
    }
}

void AudioEngine::monitor_output(std::stop_token stop, DeviceMonitor& monitor,
                                 const std::shared_ptr<ClockContext>& feed) noexcept {
    bool lost = false;
    Clock::time_point next_retry{};
    while (clock_->wait_until(clock_->now() + DEVICE_MONITOR_INTERVAL, stop)) {
        const Clock::time_point now = clock_->now();
        bool dead = false;
        {
            // Never waits for the engine lock: a stop holds it while it waits for this thread.
            std::unique_lock lock(mutex_, std::try_to_lock);
            if (!lock.owns_lock()) continue;
            if (stop.stop_requested()) break;
            try {
                dead = !master_stream_ || !master_stream_->is_active();
                if (lost && dead && now >= next_retry) {
                    next_retry = now + DEVICE_RETRY_INTERVAL;
                    dead = !reopen_master_locked(feed, monitor);
                }
            } catch (...) {
                dead = true;
            }
        }
        const Clock::time_point last{Clock::duration(feed->last_device_block.load(std::memory_order_acquire))};
        const bool clock_renders = feed->clock_renders.load(std::memory_order_acquire);
        // A stream just opened takes its prefill and then, on a sound server, may ask for nothing
        // for a second or more while the server starts it (the clock covers it meanwhile); only
        // a longer wait counts as lost then.
        const Clock::time_point opened{Clock::duration(feed->opened_at.load(std::memory_order_acquire))};
        const auto lost_after = now - opened < DEVICE_FIRST_BLOCK_WAIT ? DEVICE_FIRST_BLOCK_WAIT : DEVICE_LOST_AFTER;
        if (!lost && (dead || (clock_renders && now - last >= lost_after))) {
            lost = true;
            next_retry = now + DEVICE_RETRY_INTERVAL;
            log().warning("Output device lost: {}. Playing on without it.", monitor.device_name);
            notify_output_device(OutputDeviceState::Lost, monitor.device_name);
        } else if (lost && !dead && !clock_renders && now - last < feed->stall_limit()) {
            lost = false;
            log().info("Output device back: {}", monitor.device_name);
            notify_output_device(OutputDeviceState::Back, monitor.device_name);
        }
    }
}

bool AudioEngine::reopen_master_locked(const std::shared_ptr<ClockContext>& feed, DeviceMonitor& monitor) {
    if (std::unique_ptr<HostOutputStream> old = std::move(master_stream_)) {
        try {
            old->stop();
        } catch (const std::exception&) {
            // A stream that ended by itself may refuse to stop; it is closed all the same.
        }
        old.reset();
    }
    try {
        open_physical_locked(master_device_index_, feed, false);
        return true;
    } catch (const std::exception& e) {
        if (!monitor.retry_failure_logged) {
            log().info("Output device {} cannot be opened yet ({}); trying again every {} s", monitor.device_name,
                       e.what(), DEVICE_RETRY_INTERVAL.count());
            monitor.retry_failure_logged = true;
        }
        return false;
    }
}

std::string AudioEngine::device_name(const OutputDevice& device) {
    std::lock_guard lock(mutex_);
    return device_name_locked(device.is_default() ? -1 : device.index);
}

void AudioEngine::tell_output_device(OutputDeviceState state, const std::string& name) noexcept {
    notify_output_device(state, name);
}

void AudioEngine::set_on_output_device_state(OutputDeviceHook hook) {
    std::lock_guard lock(hook_mutex_);
    on_output_device_state_ = std::move(hook);
}

void AudioEngine::notify_output_device(OutputDeviceState state, const std::string& name) noexcept {
    OutputDeviceHook hook;
    {
        std::lock_guard lock(hook_mutex_);
        hook = on_output_device_state_;
    }
    if (!hook) return;
    try {
        hook(state, name);
    } catch (const std::exception& e) {
        log().error("Error in output device hook: {}", e.what());
    }
}

AudioEngine::MasterFeedCounts AudioEngine::master_feed_counts() const {
    std::lock_guard lock(mutex_);
    MasterFeedCounts counts;
    if (!clock_context_) return counts;
    counts.clock_blocks = clock_context_->clock_blocks.load(std::memory_order_relaxed);
    counts.device_blocks = clock_context_->device_blocks.load(std::memory_order_relaxed);
    counts.clock_renders = clock_context_->clock_renders.load(std::memory_order_relaxed);
    return counts;
}

void AudioEngine::stop_stream() noexcept {
    std::shared_ptr<ClockContext> clock_to_join;
    std::unique_ptr<HostOutputStream> stream_to_close;
    std::shared_ptr<DeviceMonitor> monitor_to_join;
    {
        std::lock_guard lock(mutex_);
        if (monitor_) {
            monitor_to_join = std::move(monitor_);
            monitor_to_join->thread.request_stop();
        }
        stop_stream_locked(clock_to_join, stream_to_close);
    }
    // The monitor never waits for the engine lock, so it ends at once even when this stop runs
    // under the lock (inside start_stream or set_device).
    if (monitor_to_join && monitor_to_join->thread.joinable()) monitor_to_join->thread.join();
    // The stream is already stopped under the lock (the callback never takes the engine lock);
    // the clock thread is waited for here, outside it.
    finish_stop(std::move(clock_to_join), std::move(stream_to_close));
}

void AudioEngine::stop_stream_locked(std::shared_ptr<ClockContext>& clock_to_join,
                                     std::unique_ptr<HostOutputStream>& stream_to_close) noexcept {
    try {
        if (master_stream_) {
            stream_to_close = std::move(master_stream_);
            stream_to_close->stop();
        }
    } catch (const std::exception& e) {
        log().error("Error stopping audio stream: {}", e.what());
    }
    try {
        stream_to_close.reset();  // closes the stream
    } catch (...) {
    }
    if (clock_context_) {
        clock_to_join = std::move(clock_context_);
        clock_to_join->thread.request_stop();
    }
    running_.store(false, std::memory_order_release);
}

void AudioEngine::finish_stop(std::shared_ptr<ClockContext> clock_to_join,
                              std::unique_ptr<HostOutputStream> stream_to_close) noexcept {
    stream_to_close.reset();
    if (!clock_to_join) return;
    bool ended = false;
    {
        std::unique_lock lock(clock_to_join->mutex);
        ended = clock_to_join->done_cv.wait_for(lock, std::chrono::seconds(1), [&] { return clock_to_join->done; });
    }
    try {
        if (ended) {
            clock_to_join->thread.join();
        } else {
            // Its stop signal stays set: it will not call the callback again once the current call
            // returns, and it holds its own reference to what it touches.
            log().warning("Virtual audio clock did not stop within 1 s");
            clock_to_join->thread.detach();
        }
    } catch (const std::exception& e) {
        log().error("Error stopping audio stream: {}", e.what());
    }
}

bool AudioEngine::set_device(const DeviceSetting& setting, RenderCallback callback) {
    const OutputDevice next = validate_device(setting);
    std::lock_guard lock(mutex_);
    const bool was_running = is_running();
    const OutputDevice previous = device();
    if (was_running) stop_stream();
    store_device(next);
    if (!was_running || !callback) return true;
    try {
        start_stream(callback);
        return true;
    } catch (const std::exception& e) {
        log().error("Failed to restart stream with new device: {}", e.what());
    }
    store_device(previous);
    try {
        start_stream(callback);
    } catch (...) {
        // start_stream has logged it; the output stays stopped.
    }
    return false;
}

void AudioEngine::render_block(float* out, std::size_t frames) {
    RenderCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = current_callback_;
    }
    fill_silence(out, frames);
    if (callback) callback(out, frames, CallbackTimeInfo{}, 0);
}

std::unique_ptr<HostOutputStream> AudioEngine::open_device_stream(const OutputDevice& device, RenderCallback callback) {
    if (device.is_null()) throw AudioDeviceError("The null device has no output stream");
    std::lock_guard lock(mutex_);
    const OutputStreamParams params = stream_params(device.is_default() ? -1 : device.index);
    return std::make_unique<EngineLockedStream>(mutex_, host().open_output_stream(params, std::move(callback)));
}

std::shared_ptr<OutputDeviceWorker> AudioEngine::create_output_worker(const OutputDevice& device) {
    const OutputDevice validated = validate_device(setting_of(device));
    return std::shared_ptr<OutputDeviceWorker>(new OutputDeviceWorker(*this, sample_rate_, buffer_size_, validated));
}

// --- block helpers -------------------------------------------------------------------------------

void AudioEngine::mix_audio(std::span<const float* const> blocks, std::size_t frames, float* out) noexcept {
    const std::size_t count = frames * 2;
    if (blocks.empty()) {
        std::memset(out, 0, count * sizeof(float));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        float sum = 0.0f;
        for (const float* block : blocks) sum += block[i];
        out[i] = sum;
    }
    soft_clip(out, count);
}

std::vector<float> AudioEngine::mix_audio(const std::vector<std::vector<float>>& blocks) const {
    if (blocks.empty()) return create_silence(static_cast<std::size_t>(buffer_size_));
    const std::size_t size = blocks.front().size();
    std::vector<const float*> pointers;
    pointers.reserve(blocks.size());
    for (const auto& block : blocks) {
        if (block.size() != size) throw std::invalid_argument("blocks to mix differ in shape");
        pointers.push_back(block.data());
    }
    std::vector<float> out(size);
    mix_audio(pointers, size / 2, out.data());
    return out;
}

void AudioEngine::apply_volume_and_balance(float* block, std::size_t frames, float left_volume,
                                           float right_volume) noexcept {
    apply_volume_and_balance(block, block, frames, left_volume, right_volume);
}

void AudioEngine::apply_volume_and_balance(const float* in, float* out, std::size_t frames, float left_volume,
                                           float right_volume) noexcept {
    for (std::size_t f = 0; f < frames; ++f) {
        out[2 * f] = in[2 * f] * left_volume;
        out[2 * f + 1] = in[2 * f + 1] * right_volume;
    }
}

std::vector<float> AudioEngine::create_silence(std::size_t num_samples, int channels) {
    return std::vector<float>(num_samples * static_cast<std::size_t>(std::max(channels, 0)), 0.0f);
}

void AudioEngine::fill_silence(float* block, std::size_t frames) noexcept {
    std::memset(block, 0, frames * 2 * sizeof(float));
}

}  // namespace zentavo::audio
