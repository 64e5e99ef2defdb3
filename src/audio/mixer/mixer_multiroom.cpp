// Output routing of the mixer. Every mode but "multiroom" plays the master bus through the
// engine's master output. In "multiroom" mode a render thread of the mixer renders every playing
// deck once per block, mixes the decks of each output device (tanh of their sum) into that
// device's OutputDeviceWorker, and sends the virtual master sum (after master volume and the
// master chain) to the master recorder and the live stream. With the null device as global
// output only that virtual master bus remains, driven by the engine's virtual clock.
// Threads: start, stop, restart and per-deck devices from the control thread. A routing controller
// thread opens and closes the workers and publishes the routing table (workers, deck routes, mix
// buffers) as a snapshot; the render thread only reads the table, never opens a device, never
// allocates and logs through the real-time log. It asks the controller for a fresh table every
// 200 ms of engine time. A device that fails to open is retried with a growing pause; meanwhile its
// decks play on the global device. Routing warnings are emitted with no routing lock held.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "audio/mixer/mixer.h"
#include "audio/mixer/output_device_worker.h"
#include "config/constants.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

utils::Logger& log() { return utils::get_logger("mixer"); }

constexpr int TARGET_QUEUED_BLOCKS = 6;
constexpr int REFILL_THRESHOLD = 3;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);
constexpr auto IDLE_POLL_INTERVAL = std::chrono::milliseconds(50);
/// How often the render thread brings its workers up to date with the deck list.
constexpr auto ROUTING_REFRESH = std::chrono::milliseconds(200);
constexpr auto RETRY_FIRST = std::chrono::seconds(1);
constexpr auto RETRY_MAX = std::chrono::seconds(30);

constexpr const char* NULL_DEVICE_WARNING =
    "Multiroom mode is running without physical outputs; only the virtual master bus remains available.";

bool has_source(const Deck& deck) {
    const auto path = deck.file_path();
    return path && !path->empty();
}

}  // namespace

/// What the render thread reads: the workers by slot, each deck's slot, and the mix buffers of
/// one pass (written by the render thread only).
struct Mixer::RoutingTable {
    struct Route {
        int deck_id = 0;
        int slot = -1;  // -1: not heard
    };
    std::vector<std::shared_ptr<OutputDeviceWorker>> slots;
    std::vector<Route> routes;
    mutable std::vector<std::vector<float>> slot_mix;
    mutable std::vector<float> virtual_sum;
};

struct Mixer::MultiroomState {
    struct Thread {
        std::stop_source stop;
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread thread;
    };
    struct Retry {
        Clock::time_point next_try{};
        Clock::duration pause{RETRY_FIRST};
    };
    using TableSnapshot = rt::Snapshot<RoutingTable, 16>;

    std::mutex mutex;  // the controller's state below (workers, resolved, failed)
    std::map<std::string, std::shared_ptr<OutputDeviceWorker>> workers;
    std::map<int, OutputDevice> resolved;  // deck id -> device, from the last routing start
    std::map<std::string, Retry> failed;
    bool global_failure_logged = false;

    TableSnapshot table;
    rt::WakeSignal controller_wake;

    std::mutex thread_mutex;
    std::shared_ptr<Thread> render_thread;
    std::shared_ptr<Thread> controller;
    std::vector<std::shared_ptr<Thread>> lingering;
};

namespace {

/// Stops a thread of the routing: at most 1 s, or until it ends for the final stop. False when it
/// outlived the wait.
template <typename ThreadPointer>
bool stop_routing_thread(const ThreadPointer& thread, bool final_stop, rt::WakeSignal* wake) {
    if (!thread) return true;
    thread->stop.request_stop();
    if (wake) wake->notify();
    std::unique_lock lock(thread->mutex);
    bool ended;
    if (final_stop) {
        thread->ended.wait(lock, [&] { return thread->done; });
        ended = true;
    } else {
        ended = thread->ended.wait_for(lock, std::chrono::seconds(1), [&] { return thread->done; });
    }
    lock.unlock();
    if (ended && thread->thread.joinable()) thread->thread.join();
    return ended;
}

}  // namespace

// --- the output arrangement ---------------------------------------------------------------------------

void Mixer::apply_output_mode() {
    if (!multiroom_) multiroom_ = std::make_shared<MultiroomState>();
    if (intro_buffer_.empty()) {
        // Sized before anything renders; the audio thread never resizes them.
        intro_buffer_.assign(static_cast<std::size_t>(block_size_) * 2, 0.0f);
        crossfade_buffer_.assign(static_cast<std::size_t>(block_size_) * 2, 0.0f);
    }
    if (mode_value() == MixerMode::Multiroom) {
        if (engine_.is_null_output_device()) {
            stop_multiroom_playback();
            if (!engine_.is_running()) _start_playback();
            _emit_routing_warning(NULL_DEVICE_WARNING);
            return;
        }
        _stop_global_playback();
        _start_multiroom_playback();
        return;
    }
    stop_multiroom_playback();
    if (!engine_.is_running()) _start_playback();
}

void Mixer::restart_multiroom_routing() {
    if (mode_value() != MixerMode::Multiroom) return;
    stop_multiroom_playback();
    apply_output_mode();
}

bool Mixer::set_deck_output_device(int deck_id, std::optional<int> device_id, std::optional<std::string> device_name) {
    auto deck = get_deck_by_id(deck_id);
    if (!deck) return false;
    if (!device_name || device_name->empty()) device_name = std::string("default");
    deck->set_output_device(device_id, std::move(device_name));
    if (mode_value() == MixerMode::Multiroom) restart_multiroom_routing();
    return true;
}

void Mixer::_emit_routing_warning(const std::string& message) {
    log().warning("{}", message);
    try {
        on_routing_error_.emit(message);
    } catch (const std::exception& e) {
        log().error("Error in routing warning callback: {}", e.what());
    } catch (...) {
        log().error("Error in routing warning callback: {}", "unknown error");
    }
}

OutputDevice Mixer::_resolve_output_device_for_deck(const Deck& deck, bool warn, std::vector<std::string>* warnings) {
    const OutputDevice global = engine_.device();
    const auto id = deck.output_device_id();
    if (!id) return global;
    auto& state = *multiroom_;
    if (!warn) {
        // The render thread never validates (validation logs): it uses the routing start's answer.
        if (auto it = state.resolved.find(deck.deck_id()); it != state.resolved.end()) return it->second;
    }
    OutputDevice device = engine_.validate_device(DeviceSetting{static_cast<long long>(*id)});
    if (device.is_default() && !(global == OutputDevice::at(*id))) {
        if (warn) {
            auto text = fmt::format("Deck {} output device '{}' unavailable; falling back to global output",
                                    deck.deck_id(), deck.output_device_name());
            if (warnings) {
                warnings->push_back(std::move(text));
            } else {
                _emit_routing_warning(text);
            }
        }
        device = global;
    }
    state.resolved[deck.deck_id()] = device;
    return device;
}

// --- workers --------------------------------------------------------------------------------------------

void Mixer::_ensure_multiroom_workers(bool warn, std::vector<std::string>* warnings) {
    auto& state = *multiroom_;  // routing lock held by the caller (the controller, or a routing start)
    const auto now = engine_.clock()->now();
    const OutputDevice global = engine_.device();
    const std::string global_key = global.key();
    const DeckList decks = deck_snapshot();

    std::map<std::string, std::shared_ptr<OutputDeviceWorker>> next;
    // Opens (or keeps) the worker of a key; false while the device is failed or pausing.
    auto obtain = [&](const std::string& key, const OutputDevice& device, const Deck& deck) -> bool {
        if (next.count(key)) return true;
        if (auto it = state.workers.find(key); it != state.workers.end()) {
            next.emplace(key, std::move(it->second));
            state.workers.erase(it);
            return true;
        }
        auto retry = state.failed.find(key);
        if (retry != state.failed.end() && now < retry->second.next_try) return false;
        try {
            auto worker = std::make_shared<OutputDeviceWorker>(engine_, sample_rate_, block_size_, device);
            worker->start();
            next.emplace(key, std::move(worker));
            state.failed.erase(key);
            return true;
        } catch (const std::exception& e) {
            if (warn) {
                auto text = fmt::format("Failed to open output device for Deck {} ({}): {}", deck.deck_id(), deck.name(),
                                        e.what());
                if (warnings) {
                    warnings->push_back(std::move(text));
                } else {
                    _emit_routing_warning(text);
                }
            }
            auto& entry = state.failed[key];
            if (retry != state.failed.end()) entry.pause = std::min<Clock::duration>(entry.pause * 2, RETRY_MAX);
            entry.next_try = now + entry.pause;
            return false;
        }
    };

    std::vector<std::pair<int, std::string>> targets;
    for (const auto& deck : decks) {
        if (!has_source(*deck)) continue;
        const OutputDevice device = _resolve_output_device_for_deck(*deck, warn, warnings);
        const std::string key = device.key();
        std::string target = key;
        if (!obtain(key, device, *deck)) {
            // Heard on the global device until its own device opens again.
            target = global_key;
            if (key == global_key || !obtain(global_key, global, *deck)) {
                target.clear();
                if (!state.global_failure_logged) {
                    log().error("No output device could be opened for Deck {} ({}); it is not heard", deck->deck_id(),
                                deck->name());
                    state.global_failure_logged = true;
                }
            }
        }
        targets.emplace_back(deck->deck_id(), std::move(target));
    }

    // Workers no deck needs any longer.
    auto unused = std::move(state.workers);
    for (auto& [key, worker] : unused) worker->stop();
    unused.clear();
    state.workers = std::move(next);

    // The table the render thread reads from now on (buffers made here, never by the renderer).
    auto table = std::make_shared<RoutingTable>();
    std::map<std::string, int> slot_of;
    for (const auto& [key, worker] : state.workers) {
        slot_of[key] = static_cast<int>(table->slots.size());
        table->slots.push_back(worker);
    }
    for (const auto& [deck_id, key] : targets) {
        auto it = slot_of.find(key);
        table->routes.push_back({deck_id, it == slot_of.end() ? -1 : it->second});
    }
    const std::size_t samples = static_cast<std::size_t>(block_size_) * 2;
    table->slot_mix.assign(table->slots.size(), std::vector<float>(samples, 0.0f));
    table->virtual_sum.assign(samples, 0.0f);
    state.table.publish(std::move(table));
}

std::vector<std::string> Mixer::multiroom_worker_keys() const {
    std::vector<std::string> keys;
    if (!multiroom_) return keys;
    std::lock_guard lock(multiroom_->mutex);
    for (const auto& [key, worker] : multiroom_->workers) keys.push_back(key);
    return keys;
}

bool Mixer::multiroom_running() const {
    if (!multiroom_) return false;
    std::lock_guard lock(multiroom_->thread_mutex);
    if (!multiroom_->render_thread) return false;
    std::lock_guard state(multiroom_->render_thread->mutex);
    return !multiroom_->render_thread->done;
}

// --- start and stop ----------------------------------------------------------------------------------------

void Mixer::_start_multiroom_playback() {
    auto& state = *multiroom_;
    std::vector<std::string> warnings;
    {
        std::lock_guard thread_lock(state.thread_mutex);
        if (state.render_thread) {
            std::lock_guard lock(state.render_thread->mutex);
            if (!state.render_thread->done) return;
        }
        {
            std::lock_guard lock(state.mutex);
            state.resolved.clear();
            state.failed.clear();
            state.global_failure_logged = false;
            _ensure_multiroom_workers(true, &warnings);
        }
        if (state.render_thread && state.render_thread->thread.joinable()) state.render_thread->thread.join();
        if (state.controller && state.controller->thread.joinable()) state.controller->thread.join();

        auto controller = std::make_shared<MultiroomState::Thread>();
        controller->thread = std::thread([this, controller] {
            multiroom_controller_loop(controller->stop.get_token());
            std::lock_guard lock(controller->mutex);
            controller->done = true;
            controller->ended.notify_all();
        });
        state.controller = std::move(controller);

        auto context = std::make_shared<MultiroomState::Thread>();
        auto readers = std::make_shared<RenderReaders>(make_render_readers());
        context->thread = std::thread([this, context, readers] {
            _multiroom_loop(context->stop.get_token(), *readers);
            std::lock_guard lock(context->mutex);
            context->done = true;
            context->ended.notify_all();
        });
        state.render_thread = std::move(context);
    }
    // Outside every routing lock: the listener may call back into the mixer.
    for (const auto& text : warnings) _emit_routing_warning(text);
}

void Mixer::multiroom_controller_loop(std::stop_token stop) {
    auto& state = *multiroom_;
    while (!stop.stop_requested()) {
        state.controller_wake.wait_for(std::chrono::seconds(1));
        if (stop.stop_requested()) break;
        try {
            std::lock_guard lock(state.mutex);
            _ensure_multiroom_workers(false);
        } catch (const std::exception& e) {
            log().error("Error in multiroom routing: {}", e.what());
        }
    }
}

void Mixer::stop_multiroom_playback() {
    if (!multiroom_) return;
    auto& state = *multiroom_;
    const bool final_stop = cleaned_up_.load();
    std::shared_ptr<MultiroomState::Thread> render_thread;
    std::shared_ptr<MultiroomState::Thread> controller;
    {
        std::lock_guard lock(state.thread_mutex);
        render_thread = std::move(state.render_thread);
        controller = std::move(state.controller);
    }
    if (!stop_routing_thread(render_thread, final_stop, nullptr)) {
        log().warning("Multiroom render thread did not stop within 1 s");
        std::lock_guard thread_lock(state.thread_mutex);
        state.lingering.push_back(std::move(render_thread));
    }
    if (!stop_routing_thread(controller, final_stop, &state.controller_wake)) {
        log().warning("Multiroom routing controller did not stop within 1 s");
        std::lock_guard thread_lock(state.thread_mutex);
        state.lingering.push_back(std::move(controller));
    }
    if (final_stop) {
        std::vector<std::shared_ptr<MultiroomState::Thread>> lingering;
        {
            std::lock_guard thread_lock(state.thread_mutex);
            lingering.swap(state.lingering);
        }
        for (auto& thread : lingering)
            if (thread->thread.joinable()) thread->thread.join();
    }
    std::map<std::string, std::shared_ptr<OutputDeviceWorker>> workers;
    {
        std::lock_guard lock(state.mutex);
        workers.swap(state.workers);
        state.table.publish(nullptr);
    }
    for (auto& [key, worker] : workers) worker->stop();
    workers.clear();
    state.table.collect();
}

// --- rendering ----------------------------------------------------------------------------------------------

void Mixer::_render_multiroom_block(std::size_t frames, const RenderView& view, const RoutingTable& table) {
    const std::size_t samples = frames * 2;
    std::fill(table.virtual_sum.begin(), table.virtual_sum.begin() + samples, 0.0f);
    for (auto& mix : table.slot_mix) std::fill(mix.begin(), mix.begin() + samples, 0.0f);
    if (view.decks) {
        render_decks(view, frames);
        for (const auto& deck : *view.decks) {
            if (!deck->render_result_rt().rendered) {
                _decay_deck_rms(*deck);
                continue;
            }
            const float* block = take_deck_block(view, *deck, frames);
            if (!block) continue;  // silence
            float* sum = table.virtual_sum.data();
            for (std::size_t i = 0; i < samples; ++i) sum[i] += block[i];
            int slot = -1;
            for (const auto& route : table.routes) {
                if (route.deck_id == deck->deck_id()) {
                    slot = route.slot;
                    break;
                }
            }
            if (slot < 0) continue;
            float* mix = table.slot_mix[static_cast<std::size_t>(slot)].data();
            for (std::size_t i = 0; i < samples; ++i) mix[i] += block[i];
        }
    }
    for (auto& mix : table.slot_mix) {
        const float* sum = mix.data();
        AudioEngine::mix_audio(std::span<const float* const>(&sum, 1), frames, mix.data());
    }
    const float* sum = table.virtual_sum.data();
    AudioEngine::mix_audio(std::span<const float* const>(&sum, 1), frames, table.virtual_sum.data());
}

void Mixer::_handle_virtual_master_output(float* block, std::size_t frames) noexcept {
    const float volume = static_cast<float>(master_volume());
    for (std::size_t i = 0; i < frames * 2; ++i) block[i] *= volume;
    try {
        master_effects_->process(block, frames);
    } catch (...) {
        std::fill(block, block + frames * 2, 0.0f);
    }
    _handle_master_capture_output(block, frames);
}

void Mixer::_multiroom_loop(std::stop_token stop, const RenderReaders& readers) {
    auto& state = *multiroom_;
    auto table_reader = state.table.register_reader();
    Clock& clock = *engine_.clock();
    const auto frames = static_cast<std::size_t>(block_size_);
    double last_error_report = -1.0e9;
    Clock::time_point next_refresh = clock.now() + ROUTING_REFRESH;
    while (!stop.stop_requested()) {
        auto pause = POLL_INTERVAL;
        try {
            const auto table = table_reader.read();
            const auto now = clock.now();
            if (now >= next_refresh || !table || table->slots.empty()) {
                // The controller brings the workers up to date with the deck list.
                state.controller_wake.notify();
                next_refresh = now + ROUTING_REFRESH;
            }
            if (!table || table->slots.empty()) {
                pause = IDLE_POLL_INTERVAL;
            } else {
                // Workers the controller has stopped meanwhile take no blocks and do not count.
                auto emptiest = [&] {
                    int q = OutputDeviceWorker::MAX_QUEUED_BLOCKS;
                    for (const auto& worker : table->slots)
                        if (worker->is_running()) q = std::min(q, worker->get_queued_blocks());
                    return q;
                };
                int q = emptiest();
                if (q <= REFILL_THRESHOLD) {
                    for (int rendered = 0; q < TARGET_QUEUED_BLOCKS && rendered < TARGET_QUEUED_BLOCKS &&
                                           !stop.stop_requested();
                         ++rendered) {
                        const RenderPins pins = pin_render_view(readers);
                        _render_multiroom_block(frames, pins.view, *table);
                        for (std::size_t i = 0; i < table->slots.size(); ++i)
                            table->slots[i]->submit(table->slot_mix[i].data(), frames);
                        _handle_virtual_master_output(table->virtual_sum.data(), frames);
                        q = emptiest();
                    }
                }
            }
        } catch (const std::exception& e) {
            // The thread goes on; the report is limited to one a second.
            const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
            if (now - last_error_report >= 1.0) {
                rt_log_->log_rt_fmt(utils::LogLevel::Error, "Error in multiroom rendering: {}", e.what());
                last_error_report = now;
            }
        }
        clock.wait_until(clock.now() + pause, stop);
    }
}

void Mixer::_generate_multiroom_master(float* out, std::size_t frames, const RenderView& view) {
    // The master callback in multiroom mode (the null device): the virtual master sum only.
    std::fill(out, out + frames * 2, 0.0f);
    if (!view.decks) return;
    render_decks(view, frames);
    for (const auto& deck : *view.decks) {
        if (!deck->render_result_rt().rendered) {
            _decay_deck_rms(*deck);
            continue;
        }
        const float* block = take_deck_block(view, *deck, frames);
        if (!block) continue;
        for (std::size_t i = 0; i < frames * 2; ++i) out[i] += block[i];
    }
    const float* sum = out;
    AudioEngine::mix_audio(std::span<const float* const>(&sum, 1), frames, out);
}

}  // namespace zentavo::audio
