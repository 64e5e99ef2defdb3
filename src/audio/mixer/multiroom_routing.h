// Multiroom routing of the mixer: one OutputDeviceWorker per output device that a deck with a
// source plays on, the routing table (workers by slot, each deck's slot, the mix buffers of one
// pass) and the two threads that use it. A routing controller thread opens and closes the workers
// and publishes the table as a snapshot; the render thread only reads the table, renders through
// the mixer's BlockRenderer, hands each device its mix and the virtual master sum back to the
// mixer. The render thread never opens a device, never allocates and logs through the real-time
// log; it asks the controller for a fresh table every 200 ms of engine time. A device that fails
// to open is retried with a growing pause; meanwhile its decks play on the global device.
// Threads: start, stop and the queries from control threads (the mixer's mode and deck-list
// changes). Hooks (called with no routing lock held):
//   on_routing_error          the caller of start or report_virtual_only, or the controller thread
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/engine/engine_clock.h"
#include "audio/engine/output_device.h"
#include "audio/mixer/control_thread.h"
#include "rt/signal.h"
#include "rt/snapshot.h"
#include "rt/wake_signal.h"

namespace zentavo::audio {

class AudioEngine;
class Deck;
class Mixer;
class OutputDeviceWorker;

class MultiroomRouting {
public:
    /// What the render thread reads: the workers by slot, each deck's slot, and the mix buffers of
    /// one pass (made by the controller, written by the render thread only).
    struct RoutingTable {
        struct Route {
            int deck_id = 0;
            int slot = -1;  // -1: not heard
        };
        std::vector<std::shared_ptr<OutputDeviceWorker>> slots;
        std::vector<Route> routes;
        mutable std::vector<std::vector<float>> slot_mix;
        mutable std::vector<float> virtual_sum;

        /// The slot a deck is heard on, or -1.
        int slot_of(int deck_id) const noexcept;
    };

    /// How the render thread renders one block (both called on the render thread, so neither may
    /// allocate, lock or do I/O).
    struct BlockRenderer {
        /// Renders every playing deck once into the table's device mixes and its virtual sum.
        std::function<void(std::size_t frames, const RoutingTable& table)> render;
        /// Takes the block's virtual master sum once every device has its mix.
        std::function<void(float* block, std::size_t frames)> master;
    };

    using RoutingErrorHook = std::function<void(const std::string& message)>;

    /// Opens nothing. Blocks have the engine's block size, the size of the engine's workers. The
    /// mixer is asked for its deck list whenever the workers are brought up to date with it.
    MultiroomRouting(AudioEngine& engine, const Mixer& mixer);
    MultiroomRouting(const MultiroomRouting&) = delete;
    MultiroomRouting& operator=(const MultiroomRouting&) = delete;

    /// Opens the workers of the deck list as it is (each failure warned) and starts the
    /// controller and render threads; does nothing while the render thread runs.
    void start(BlockRenderer renderer);
    /// Stops both threads (at most 1 s each; the final stop waits for them) and the workers.
    void stop(bool final_stop);
    /// Warns that multiroom mode runs without physical outputs (the null device as global output).
    void report_virtual_only();

    /// Device keys of the running workers, sorted.
    std::vector<std::string> worker_keys() const;
    bool running() const;

    void set_on_routing_error(RoutingErrorHook hook) { on_routing_error_.set(std::move(hook)); }

private:
    struct Retry {
        Clock::time_point next_try{};
        Clock::duration pause{std::chrono::seconds(1)};  // doubles on each failure, up to 30 s
    };
    using TableSnapshot = rt::Snapshot<RoutingTable, 16>;

    void emit_warning(const std::string& message);
    /// Logs and tells a room's device lost or back (the controller thread, routing lock held).
    void tell_device(OutputDeviceState state, const OutputDevice& device);
    OutputDevice resolve_output_device(const Deck& deck, bool warn, std::vector<std::string>* warnings);
    /// Brings the workers up to date with the deck list and publishes a new table (routing lock
    /// held). Warnings are collected when `warnings` is given, emitted otherwise.
    void ensure_workers(bool warn, std::vector<std::string>* warnings = nullptr);
    void controller_loop(std::stop_token stop);
    void render_loop(std::stop_token stop, const BlockRenderer& renderer);

    AudioEngine& engine_;
    const Mixer& mixer_;
    const int block_size_;

    mutable std::mutex mutex_;  // the controller's state below (workers, resolved, failed)
    std::map<std::string, std::shared_ptr<OutputDeviceWorker>> workers_;
    std::map<int, OutputDevice> resolved_;  // deck id -> device, from the last routing start
    std::map<std::string, Retry> failed_;
    std::set<std::string> lost_;  // keys of devices told as lost and not yet back
    bool global_failure_logged_ = false;

    TableSnapshot table_;
    rt::WakeSignal controller_wake_;

    mutable std::mutex thread_mutex_;
    std::shared_ptr<ControlThread> render_thread_;
    std::shared_ptr<ControlThread> controller_;
    ControlThread::Lingering lingering_;

    rt::Signal<const std::string&> on_routing_error_;
};

}  // namespace zentavo::audio
