/*
 * Keeps the open output devices in step with the decks and feeds them blocks from a single render
 * pass, so a block is rendered once however many devices play it. The controller side reconciles
 * decks with device workers under a mutex and publishes the result as a complete table. The render
 * loop reads the latest table without taking the routing mutexes, and asks for a newer one by
 * waking the controller. The emptiest device queue normally sets the rendering pace; when the
 * running devices have all stalled, the engine clock does. Starting builds the first table before
 * either thread is launched, and stopping ends the threads before it takes the workers away.
 */
#include "audio/mixer/multiroom_routing.h"

#include <algorithm>

#include <fmt/format.h>

#include "audio/engine/audio_engine.h"
#include "audio/engine/output_device_worker.h"
#include "audio/mixer/mixer.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

utils::Logger& log() { return utils::get_logger("mixer"); }

constexpr int TARGET_QUEUED_BLOCKS = 6;
// Refilling begins at this level but runs up to TARGET_QUEUED_BLOCKS, so a poll that finds 4 or 5
// blocks queued renders nothing.
constexpr int REFILL_THRESHOLD = 3;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);
constexpr auto IDLE_POLL_INTERVAL = std::chrono::milliseconds(50);
/// How often the render thread brings its workers up to date with the deck list.
constexpr auto ROUTING_REFRESH = std::chrono::milliseconds(200);
constexpr auto RETRY_MAX = std::chrono::seconds(30);
// A room's device that takes no block for this long is told as lost; one whose stream ended is
// opened again at this pace.
constexpr auto DEVICE_LOST_AFTER_STALL = std::chrono::milliseconds(1000);
constexpr auto LOST_DEVICE_RETRY = std::chrono::seconds(3);
// A stalled room's queue keeps at most this many blocks: its device gets the newest audio.
constexpr std::size_t MAX_ROOM_BACKLOG = 8;

constexpr const char* NULL_DEVICE_WARNING =
    "Multiroom mode is running without physical outputs; only the virtual master bus remains available.";

bool has_source(const Deck& deck) {
    const auto path = deck.file_path();
    return path && !path->empty();
}

}  // namespace

// A deck without a route and a deck routed to no device both give -1, so callers need a single
// test.
int MultiroomRouting::RoutingTable::slot_of(int deck_id) const noexcept {
    for (const auto& route : routes)
        if (route.deck_id == deck_id) return route.slot;
    return -1;
}

MultiroomRouting::MultiroomRouting(AudioEngine& engine, const Mixer& mixer)
    : engine_(engine), mixer_(mixer), block_size_(engine.buffer_size()) {}

// --- warnings -------------------------------------------------------------------------------------------

void MultiroomRouting::emit_warning(const std::string& message) {
    log().warning("{}", message);
    // The message is already logged at this point, and an exception from a listener is caught so
    // that it cannot break off the caller's remaining work.
    try {
        on_routing_error_.emit(message);
    } catch (const std::exception& e) {
        log().error("Error in routing warning callback: {}", e.what());
    } catch (...) {
        log().error("Error in routing warning callback: {}", "unknown error");
    }
}

void MultiroomRouting::report_virtual_only() { emit_warning(NULL_DEVICE_WARNING); }

// ensure_workers calls this with mutex_ held, so anything the engine runs synchronously from here
// must not come back into worker_keys or stop, which lock the same mutex.
void MultiroomRouting::tell_device(OutputDeviceState state, const OutputDevice& device) {
    const std::string name = engine_.device_name(device);
    if (state == OutputDeviceState::Lost) {
        log().warning("Output device lost: {}. Playing on without it.", name);
    } else {
        log().info("Output device back: {}", name);
    }
    engine_.tell_output_device(state, name);
}

OutputDevice MultiroomRouting::resolve_output_device(const Deck& deck, bool warn, std::vector<std::string>* warnings) {
    const OutputDevice global = engine_.device();
    const auto id = deck.output_device_id();
    // A deck with no device of its own follows the global one, and this is not cached, so a change
    // of the global device is seen on the next pass.
    if (!id) return global;
    if (!warn) {
        // The controller never validates again (validation logs): it uses the routing start's answer.
        if (auto it = resolved_.find(deck.deck_id()); it != resolved_.end()) return it->second;
    }
    OutputDevice device = engine_.validate_device(DeviceSetting{static_cast<long long>(*id)});
    // Getting the default device back for an explicit id is read as that device being unavailable,
    // unless the id is the global device itself.
    if (device.is_default() && !(global == OutputDevice::at(*id))) {
        if (warn) {
            auto text = fmt::format("Deck {} output device '{}' unavailable; falling back to global output",
                                    deck.deck_id(), deck.output_device_name());
            if (warnings) {
                warnings->push_back(std::move(text));
            } else {
                emit_warning(text);
            }
        }
        device = global;
    }
    // The fallback is remembered too, so later passes without warnings reuse it until start clears
    // the map.
    resolved_[deck.deck_id()] = device;
    return device;
}

// --- workers --------------------------------------------------------------------------------------------

void MultiroomRouting::ensure_workers(bool warn, std::vector<std::string>* warnings) {
    // One reading of the clock serves the whole pass, so stall tests and retry times are judged
    // against the same instant for every deck.
    const auto now = engine_.clock()->now();
    const OutputDevice global = engine_.device();
    const std::string global_key = global.key();
    const auto decks = mixer_.deck_snapshot();

    // Workers still wanted are moved from workers_ into this map; whatever is left behind
    // afterwards is needed by no deck and gets stopped.
    std::map<std::string, std::shared_ptr<OutputDeviceWorker>> next;
    // Opens (or keeps) the worker of a key; false while the device is failed or pausing.
    auto obtain = [&](const std::string& key, const OutputDevice& device, const Deck& deck) -> bool {
        // Decks that share a device share its worker: the second deck with the same key ends here.
        if (next.count(key)) return true;
        if (auto it = workers_.find(key); it != workers_.end()) {
            const auto& worker = it->second;
            const bool ended = worker->stream_ended();
            if (!ended && !worker->stalled(now, DEVICE_LOST_AFTER_STALL)) {
                // A device told as lost must also pass the stall test with its default limit
                // before it is told as back.
                if (lost_.count(key) && !worker->stalled(now)) {
                    lost_.erase(key);
                    tell_device(OutputDeviceState::Back, device);
                }
                next.emplace(key, std::move(it->second));
                workers_.erase(it);
                return true;
            }
            // Membership in lost_ makes the loss a single message, although this branch may run
            // again on every pass while the device stays silent.
            if (!lost_.count(key)) {
                lost_.insert(key);
                tell_device(OutputDeviceState::Lost, device);
            }
            if (!ended) {
                // Stalled but not gone: kept, and heard again as soon as it calls.
                next.emplace(key, std::move(it->second));
                workers_.erase(it);
                return true;
            }
            // Its stream has ended: closed, and opened again after a pause.
            it->second->stop();
            // After the erase neither the iterator nor the worker reference may be used, since
            // both point into the removed entry; key belongs to the caller and stays valid.
            workers_.erase(it);
            auto& entry = failed_[key];
            entry.pause = LOST_DEVICE_RETRY;
            entry.next_try = now + entry.pause;
            return false;
        }
        auto retry = failed_.find(key);
        // During the pause the device is not touched at all, and the caller tries the global
        // device instead.
        if (retry != failed_.end() && now < retry->second.next_try) return false;
        try {
            auto worker = engine_.create_output_worker(device);
            worker->start();
            // The worker is stored only after start has succeeded, so one that throws never
            // reaches the table. If its key is in lost_, a later pass that finds it taking blocks
            // tells the device as back.
            next.emplace(key, std::move(worker));
            // Forgetting the failure makes the next one begin again with the initial pause of one
            // second.
            failed_.erase(key);
            return true;
        } catch (const std::exception& e) {
            if (warn) {
                auto text = fmt::format("Failed to open output device for Deck {} ({}): {}", deck.deck_id(), deck.name(),
                                        e.what());
                if (warnings) {
                    warnings->push_back(std::move(text));
                } else {
                    emit_warning(text);
                }
            }
            // The lookup creates an entry with a one second pause on the first failure. Further
            // failures of a device not told as lost double it up to the cap: 1, 2, 4, 8, 16, then
            // 30 seconds.
            auto& entry = failed_[key];
            if (lost_.count(key)) {
                entry.pause = LOST_DEVICE_RETRY;  // a device that went away is asked for again soon
            } else if (retry != failed_.end()) {
                entry.pause = std::min<Clock::duration>(entry.pause * 2, RETRY_MAX);
            }
            entry.next_try = now + entry.pause;
            return false;
        }
    };

    std::vector<std::pair<int, std::string>> targets;
    for (const auto& deck : decks) {
        // A deck without a source gets no route and keeps no device open.
        if (!has_source(*deck)) continue;
        const OutputDevice device = resolve_output_device(*deck, warn, warnings);
        const std::string key = device.key();
        std::string target = key;
        if (!obtain(key, device, *deck)) {
            // Heard on the global device until its own device opens again.
            target = global_key;
            // When the deck's own device is the global one it has just failed, so it is not asked
            // for twice.
            if (key == global_key || !obtain(global_key, global, *deck)) {
                target.clear();
                // The flag is reset only by start, so this error is logged once per routing start,
                // for the first deck affected.
                if (!global_failure_logged_) {
                    log().error("No output device could be opened for Deck {} ({}); it is not heard", deck->deck_id(),
                                deck->name());
                    global_failure_logged_ = true;
                }
            }
        }
        targets.emplace_back(deck->deck_id(), std::move(target));
    }

    // Workers no deck needs any longer.
    auto unused = std::move(workers_);
    // The render thread may still hold the previous table while these workers stop. Its slots
    // share ownership of them, so the objects stay alive, and the render loop tests is_running
    // before it counts their queues.
    for (auto& [key, worker] : unused) worker->stop();
    unused.clear();
    workers_ = std::move(next);

    // The table the render thread reads from now on (buffers made here, never by the renderer).
    auto table = std::make_shared<RoutingTable>();
    std::map<std::string, int> slot_of;
    for (const auto& [key, worker] : workers_) {
        // Slots follow the sorted order of the keys and can shift when a device is added or
        // removed, so a slot number is valid only within the table it came from.
        slot_of[key] = static_cast<int>(table->slots.size());
        table->slots.push_back(worker);
    }
    for (const auto& [deck_id, key] : targets) {
        auto it = slot_of.find(key);
        // A target that has no worker gets slot -1, which slot_of reports as not heard.
        table->routes.push_back({deck_id, it == slot_of.end() ? -1 : it->second});
    }
    // Two samples are held per frame, so a block of 512 frames needs 1024 floats in each buffer.
    const std::size_t samples = static_cast<std::size_t>(block_size_) * 2;
    table->slot_mix.assign(table->slots.size(), std::vector<float>(samples, 0.0f));
    table->virtual_sum.assign(samples, 0.0f);
    // Publishing comes last, when slots, routes and buffers all agree; the table must not be
    // resized afterwards, because the render thread writes into its buffers.
    table_.publish(std::move(table));
}

std::vector<std::string> MultiroomRouting::worker_keys() const {
    std::vector<std::string> keys;
    std::lock_guard lock(mutex_);
    for (const auto& [key, worker] : workers_) keys.push_back(key);
    return keys;
}

bool MultiroomRouting::running() const {
    std::lock_guard lock(thread_mutex_);
    return render_thread_ && render_thread_->running();
}

// --- start and stop ----------------------------------------------------------------------------------------

void MultiroomRouting::start(BlockRenderer renderer) {
    std::vector<std::string> warnings;
    {
        // thread_mutex_ is taken before mutex_ here. Keep that order in new code; stop takes the
        // two one after the other and never nested.
        std::lock_guard thread_lock(thread_mutex_);
        if (render_thread_ && render_thread_->running()) return;
        {
            std::lock_guard lock(mutex_);
            // Cleared so that each start validates the decks' devices afresh and is not held back
            // by pauses left from an earlier run.
            resolved_.clear();
            failed_.clear();
            global_failure_logged_ = false;
            ensure_workers(true, &warnings);
        }
        // Reached when the old render thread has ended by itself: both old threads are joined
        // before their handles are replaced, so two controllers never run side by side.
        if (render_thread_) render_thread_->join();
        if (controller_) controller_->join();
        controller_ = ControlThread::launch([this](std::stop_token stop) { controller_loop(stop); });
        render_thread_ = ControlThread::launch(
            [this, renderer = std::move(renderer)](std::stop_token stop) { render_loop(stop, renderer); });
    }
    // Outside every routing lock: the listener may call back into the mixer.
    for (const auto& text : warnings) emit_warning(text);
}

void MultiroomRouting::controller_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // The render loop normally wakes this about every 200 ms; the one second limit keeps the
        // deck list followed, and a stop request noticed, without a wake.
        controller_wake_.wait_for(std::chrono::seconds(1));
        // Tested again after the wait, so that a wake meant to end the thread does not open
        // devices once more.
        if (stop.stop_requested()) break;
        try {
            std::lock_guard lock(mutex_);
            ensure_workers(false);
        } catch (const std::exception& e) {
            log().error("Error in multiroom routing: {}", e.what());
        }
    }
}

void MultiroomRouting::stop(bool final_stop) {
    std::shared_ptr<ControlThread> render_thread;
    std::shared_ptr<ControlThread> controller;
    {
        // The handles are moved out under the lock and waited for without it, so running() answers
        // at once, and already says false.
        std::lock_guard lock(thread_mutex_);
        render_thread = std::move(render_thread_);
        controller = std::move(controller_);
    }
    if (!lingering_.stop(std::move(render_thread), final_stop)) {
        log().warning("Multiroom render thread did not stop within 1 s");
    }
    if (!lingering_.stop(std::move(controller), final_stop, &controller_wake_)) {
        log().warning("Multiroom routing controller did not stop within 1 s");
    }
    if (final_stop) lingering_.join_all();
    // Swapping the map out lets the workers be stopped without mutex_, so a device that is slow to
    // close does not hold up worker_keys.
    std::map<std::string, std::shared_ptr<OutputDeviceWorker>> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
        // A render thread that outlived its wait then finds no table, and idles instead of feeding
        // stopped workers.
        table_.publish(nullptr);
    }
    for (auto& [key, worker] : workers) worker->stop();
    // Tables share ownership of the workers through their slots, so clearing this map need not
    // destroy them while a table still exists.
    workers.clear();
    table_.collect();
}

// --- the render thread --------------------------------------------------------------------------------------

void MultiroomRouting::render_loop(std::stop_token stop, const BlockRenderer& renderer) {
    auto table_reader = table_.register_reader();
    Clock& clock = *engine_.clock();
    const auto frames = static_cast<std::size_t>(block_size_);
    // Far enough in the past that the first error is reported whatever the clock's starting point.
    double last_error_report = -1.0e9;
    utils::Logger& rt_log = log();
    Clock::time_point next_refresh = clock.now() + ROUTING_REFRESH;
    // The playing time of one block: 480 frames at 48000 Hz give 10 ms.
    const auto block_time = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / engine_.sample_rate()));
    bool keeping_time = false;
    Clock::time_point next_paced{};
    while (!stop.stop_requested()) {
        Clock::duration pause = POLL_INTERVAL;
        try {
            const auto table = table_reader.read();
            const auto now = clock.now();
            // With no table or no slots the controller is woken on every idle pass, about every 50
            // ms, so a newly loaded deck need not wait for the regular refresh.
            if (now >= next_refresh || !table || table->slots.empty()) {
                // The controller brings the workers up to date with the deck list.
                controller_wake_.notify();
                next_refresh = now + ROUTING_REFRESH;
            }
            if (!table || table->slots.empty()) {
                pause = IDLE_POLL_INTERVAL;
            } else {
                // Workers the controller has stopped meanwhile take no blocks and do not count.
                auto emptiest = [&] {
                    // When no worker is running this maximum is returned, which reads as full
                    // queues and starts no refill as long as it exceeds the threshold.
                    int q = OutputDeviceWorker::MAX_QUEUED_BLOCKS;
                    for (const auto& worker : table->slots)
                        if (worker->is_running()) q = std::min(q, worker->get_queued_blocks());
                    return q;
                };
                auto render_one = [&] {
                    // The order matters: render fills slot_mix and virtual_sum, the mixes are then
                    // queued, and only after that does master receive the sum. The buffers are
                    // reused for the next block, so all of it must finish before another render.
                    renderer.render(frames, *table);
                    // Only a room whose device has stalled keeps just its newest blocks; one that
                    // plays takes its blocks in bursts and is never cut.
                    for (std::size_t i = 0; i < table->slots.size(); ++i) {
                        const auto& worker = table->slots[i];
                        worker->submit(table->slot_mix[i].data(), frames,
                                       worker->stalled(now) ? MAX_ROOM_BACKLOG : OutputDeviceWorker::MAX_QUEUED_BLOCKS);
                    }
                    renderer.master(table->virtual_sum.data(), frames);
                };
                // Every device has stopped taking blocks (stalled or gone): the virtual master,
                // and with it the recorders and the live stream, goes on at the block pace.
                bool all_stalled = false;
                // One running worker that takes blocks settles the answer as false. With no
                // running worker it also stays false, so clock pacing needs at least one stalled
                // device.
                for (const auto& worker : table->slots) {
                    if (!worker->is_running()) continue;
                    if (!worker->stalled(now)) {
                        all_stalled = false;
                        break;
                    }
                    all_stalled = true;
                }
                int q = emptiest();
                if (all_stalled) {
                    if (!keeping_time) {
                        keeping_time = true;
                        // The schedule begins at the moment the stall is noticed, so the first
                        // paced block is due at once.
                        next_paced = now;
                    }
                    if (now >= next_paced) {
                        render_one();
                        // The due time advances by whole blocks rather than from now, so late
                        // polls do not add up to drift.
                        next_paced += block_time;
                        // With 10 ms blocks, a block due at 100 and rendered at 112 leaves the
                        // next due at 110, which is caught up. Rendered at 125, it would be 15 ms
                        // behind, so the next is set to 135 and the missed blocks are dropped.
                        if (now - next_paced >= block_time) next_paced = now + block_time;  // no burst
                    }
                    // The wait ends at the next due time but lasts no longer than the normal poll,
                    // and at least one clock tick when that time has already passed.
                    pause = std::min<Clock::duration>(pause, std::max<Clock::duration>(next_paced - now, Clock::duration(1)));
                } else {
                    keeping_time = false;
                    if (q <= REFILL_THRESHOLD) {
                        // The emptiest queue decides: with 2 and 5 blocks queued and none played
                        // meanwhile, four passes give 6 and 9. The second bound ends the loop
                        // after six blocks even if a queue drains as fast as it is filled.
                        for (int rendered = 0; q < TARGET_QUEUED_BLOCKS && rendered < TARGET_QUEUED_BLOCKS &&
                                               !stop.stop_requested();
                             ++rendered) {
                            render_one();
                            q = emptiest();
                        }
                    }
                }
            }
        } catch (const std::exception& e) {
            // The thread goes on; the report is limited to one a second.
            const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
            if (now - last_error_report >= 1.0) {
                rt_log.log_rt_fmt(utils::LogLevel::Error, "Error in multiroom rendering: {}", e.what());
                last_error_report = now;
            }
        }
        // The wait lies outside the try block, so a pass that threw also pauses and a repeating
        // error cannot make the thread spin.
        clock.wait_until(clock.now() + pause, stop);
    }
}

}  // namespace zentavo::audio
