// Contexts: one registry, the backends created from it, and an optional availability poller
// thread that reports changes through the caller's callbacks.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "core_log.h"
#include "registry.h"

using namespace vocel::native;

namespace {

// Also used when the caller sets the interval to 0, which would otherwise poll without a break.
constexpr std::uint32_t DEFAULT_POLL_INTERVAL_MS = 1000;
constexpr std::uint32_t MAX_DEBOUNCE_SAMPLES = 1000;  // more would never report a change in practice

/// Polls every kind's availability and reports changes; runs until stopped.
class AvailabilityPoller {
public:
    // Keeps a copy of the config and a share of the registry, so the caller may discard its config
    // afterwards. The thread starts in the body, once every other member is ready for it.
    AvailabilityPoller(std::shared_ptr<const RegistryData> registry, const VocelConfig& config)
        : registry_(std::move(registry)), config_(config) {
        thread_ = std::thread([this] { run(); });
    }
    // Waits for a pass in progress to finish, so no callback comes after this returns. It must
    // therefore not run on the poller's own thread, as from inside a callback: a thread cannot
    // join itself.
    ~AvailabilityPoller() {
        {
            // The flag changes under the mutex so that the change cannot fall between the thread's
            // test of it and its going to sleep. The wake-up would then be lost, and a paused
            // poller would never end.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void set_paused(bool paused) {
        {
            std::lock_guard lock(mutex_);
            paused_ = paused;
        }
        wake_.notify_all();
    }

private:
    // Samples every kind once per pass and compares each with what was last reported. The first
    // pass runs at once and reports everything as the baseline; later ones report only changes
    // that last for `needed` samples.
    void run() {
        const std::uint32_t base = config_.availability_poll_interval_ms ? config_.availability_poll_interval_ms
                                                                          : DEFAULT_POLL_INTERVAL_MS;
        // A debounce of 0 means the same as 1: report on the first differing sample.
        const std::uint32_t needed = std::max<std::uint32_t>(1, config_.availability_debounce_samples);
        std::uint32_t interval = base;
        std::map<VocelBackendId, bool> reported;
        std::map<VocelBackendId, std::uint32_t> streak;  // samples in a row that differ from what was reported
        bool first = true;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // Only a stop cuts this wait short. Resuming does not, so a poller paused and
                // resumed within one interval keeps its rhythm.
                if (!first) wake_.wait_for(lock, std::chrono::milliseconds(interval), [&] { return stop_; });
                // While paused the thread sleeps here with no time limit, then samples immediately
                // on resume.
                wake_.wait(lock, [&] { return stop_ || !paused_; });
                if (stop_) return;
            }
            bool changed = false;
            // Runs without the mutex, so a slow check or callback does not block set_paused.
            for (const auto& kind : registry_->kinds) {
                bool now = kind->available ? kind->available() : false;
                auto it = reported.find(kind->id);
                // The first sample of a kind is reported without debounce, as there is nothing yet
                // to compare it with.
                if (it == reported.end()) {
                    reported[kind->id] = now;
                    report(*kind, now);
                    continue;
                }
                if (it->second == now) {
                    // One sample that agrees with the reported state starts the count over. With
                    // `needed` at 3 and "available" reported, the samples off, off, on, off leave
                    // the streak at 1 and report nothing.
                    streak[kind->id] = 0;
                    continue;
                }
                if (++streak[kind->id] >= needed) {
                    it->second = now;
                    streak[kind->id] = 0;
                    changed = true;
                    report(*kind, now);
                }
            }
            // Sent once, after every kind has had its first report, so the caller knows the
            // starting picture is complete.
            if (first) {
                first = false;
                if (config_.availability_baseline_callback) config_.availability_baseline_callback(config_.availability_userdata);
            }
            // Quiet passes double the wait up to the maximum, and a reported change brings it back
            // to the base. With a base of 1000 and a maximum of 5000, the waits after the first
            // pass are 2000, 4000, 5000, 5000. A maximum of 0 keeps the interval fixed.
            if (changed || config_.availability_backoff_max_ms <= base)
                interval = base;
            else
                interval = std::min<std::uint32_t>(interval * 2, config_.availability_backoff_max_ms);
        }
    }

    void report(const BackendKind& kind, bool available) {
        log(VOCEL_LOG_LEVEL_DEBUG, "availability", "%s is %s", kind.name.c_str(), available ? "available" : "unavailable");
        // Called without a null check because vocel_init only builds a poller when this callback
        // is set. It runs on the poller thread.
        config_.availability_callback(config_.availability_userdata, kind.id, kind.name.c_str(), available);
    }

    std::shared_ptr<const RegistryData> registry_;
    VocelConfig config_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool paused_ = false;
    std::thread thread_;
};

}  // namespace

// Holds only weak references to shared backends, so a backend ends with its last handle, not with
// the context. The poller is declared last and is thus destroyed first, which stops its thread
// before the other members go.
struct VocelContext {
    std::shared_ptr<const RegistryData> registry;
    std::mutex mutex;  // guards shared
    std::map<VocelBackendId, std::weak_ptr<BackendImpl>> shared;  // backends handed out by acquire
    std::unique_ptr<AvailabilityPoller> poller;
};

namespace {

// Looks the kind up again to get its shared pointer: the handle then keeps the kind alive, and
// with it the name it returns, even after the context is gone. Null means no implementation, an
// unknown kind or no memory.
VocelBackend* wrap(std::shared_ptr<BackendImpl> impl, const BackendKind* kind, const RegistryData& registry) {
    if (!impl) return nullptr;
    for (const auto& k : registry.kinds)
        if (k.get() == kind) return new (std::nothrow) VocelBackend{std::move(impl), k};
    return nullptr;
}

// Makes a backend without starting it; the caller still has to call vocel_backend_initialize.
VocelBackend* create_one(VocelContext* context, VocelBackendId id) {
    if (!context) return nullptr;
    const BackendKind* kind = context->registry->find(id);
    if (!kind || !kind->make) return nullptr;
    try {
        return wrap(std::shared_ptr<BackendImpl>(kind->make()), kind, *context->registry);
    } catch (...) {
        return nullptr;
    }
}

/// Kinds by priority, highest first (registry order among equals).
std::vector<const BackendKind*> by_priority(const RegistryData& registry) {
    std::vector<const BackendKind*> order;
    for (const auto& k : registry.kinds) order.push_back(k.get());
    // The sort has to be stable to keep registry order among equals, such as the many kinds with
    // priority 0.
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->priority > b->priority; });
    return order;
}

// Makes and starts a backend, or returns null so that the caller can try the next kind. Exceptions
// count as a failed start for the same reason.
std::shared_ptr<BackendImpl> make_initialised(const BackendKind& kind) {
    try {
        std::shared_ptr<BackendImpl> impl(kind.make());
        if (!impl || !impl->is_supported()) return nullptr;
        VocelResult result = impl->initialize();
        if (result != VOCEL_OK && result != VOCEL_ERROR_ALREADY_INITIALIZED) {
            log(VOCEL_LOG_LEVEL_DEBUG, "registry", "%s did not start: %s", kind.name.c_str(), vocel_error_string(result));
            return nullptr;
        }
        // Set here because this path bypasses vocel_backend_initialize, which normally sets it;
        // without it the entry points would refuse the running backend.
        impl->initialized = true;
        return impl;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

VOCEL_API void vocel_config_init(VocelConfig* config) {
    if (!config) return;
    *config = VocelConfig{};
    // vocel_init compares this with its own struct size, so a config that was never set up here,
    // or was built with another layout, is refused.
    config->size = sizeof(VocelConfig);
    config->availability_poll_interval_ms = DEFAULT_POLL_INTERVAL_MS;
    config->availability_debounce_samples = 1;
    config->availability_backoff_max_ms = 0;
    config->availability_auto_power_manage = true;
}

VOCEL_API VocelContext* vocel_init(const VocelConfig* config) {
    if (!config || config->size != sizeof(VocelConfig)) return nullptr;
    // The debounce limit only matters when polling was asked for, so without a callback any value
    // is accepted.
    if (config->availability_callback && config->availability_debounce_samples > MAX_DEBOUNCE_SAMPLES) {
        log(VOCEL_LOG_LEVEL_WARN, "availability", "debounce of %u samples refused (at most %u)",
            config->availability_debounce_samples, MAX_DEBOUNCE_SAMPLES);
        return nullptr;
    }
    auto* context = new (std::nothrow) VocelContext();
    if (!context) return nullptr;
    try {
        // A registry passed in is shared with the caller; otherwise the context builds its own.
        context->registry = config->registry ? config->registry->data : make_builtin_registry();
        if (!context->registry) {
            delete context;
            return nullptr;
        }
        // Starting the thread can throw, which is why this sits inside the try: the context is
        // then deleted and the caller gets null.
        if (config->availability_callback) context->poller = std::make_unique<AvailabilityPoller>(context->registry, *config);
    } catch (...) {
        delete context;
        return nullptr;
    }
    return context;
}

// Stops the poller and waits for it. Backends already handed out remain usable, since they hold
// their own shares.
VOCEL_API void vocel_shutdown(VocelContext* context) { delete context; }

VOCEL_API size_t vocel_registry_count(VocelContext* context) {
    return context ? context->registry->kinds.size() : 0;
}

// Indexes follow registration order, not priority. The built-in registry has 18 kinds, so 0 to 17
// are valid there.
VOCEL_API VocelBackendId vocel_registry_id_at(VocelContext* context, size_t index) {
    if (!context || index >= context->registry->kinds.size()) return VOCEL_BACKEND_ID_INVALID;
    return context->registry->kinds[index]->id;
}

VOCEL_API VocelBackendId vocel_registry_id(VocelContext* context, const char* name) {
    if (!context || !name) return VOCEL_BACKEND_ID_INVALID;
    // The match is exact, including upper and lower case.
    for (const auto& k : context->registry->kinds)
        if (k->name == name) return k->id;
    return VOCEL_BACKEND_ID_INVALID;
}

VOCEL_API const char* vocel_registry_name(VocelContext* context, VocelBackendId id) {
    if (!context) return nullptr;
    const BackendKind* kind = context->registry->find(id);
    return kind ? kind->name.c_str() : nullptr;
}

// -1 marks an unknown id, which sets it apart from the valid priority 0.
VOCEL_API int32_t vocel_registry_priority(VocelContext* context, VocelBackendId id) {
    if (!context) return -1;
    const BackendKind* kind = context->registry->find(id);
    return kind ? kind->priority : -1;
}

VOCEL_API bool vocel_registry_exists(VocelContext* context, VocelBackendId id) {
    return context && context->registry->find(id) != nullptr;
}

VOCEL_API VocelBackend* vocel_registry_create(VocelContext* context, VocelBackendId id) { return create_one(context, id); }

// Takes the first kind, from the highest priority down, that really starts. The handle is ready to
// use and is not shared with acquire.
VOCEL_API VocelBackend* vocel_registry_create_best(VocelContext* context) {
    if (!context) return nullptr;
    for (const BackendKind* kind : by_priority(*context->registry))
        if (auto impl = make_initialised(*kind)) return wrap(std::move(impl), kind, *context->registry);
    return nullptr;
}

VOCEL_API VocelBackend* vocel_registry_acquire(VocelContext* context, VocelBackendId id) {
    if (!context) return nullptr;
    const BackendKind* kind = context->registry->find(id);
    if (!kind) return nullptr;
    // Held across lookup and creation, so two threads asking for the same id cannot each create an
    // instance.
    std::lock_guard lock(context->mutex);
    // Every handle gets its own wrapper around the same implementation. Settings and the
    // initialized flag are shared, so initialising a second handle answers
    // VOCEL_ERROR_ALREADY_INITIALIZED once the first has started.
    if (auto existing = context->shared[id].lock()) return wrap(existing, kind, *context->registry);
    VocelBackend* backend = create_one(context, id);
    if (backend) context->shared[id] = backend->impl;
    return backend;
}

VOCEL_API VocelBackend* vocel_registry_acquire_best(VocelContext* context) {
    if (!context) return nullptr;
    std::lock_guard lock(context->mutex);
    for (const BackendKind* kind : by_priority(*context->registry)) {
        // Within one kind a live shared instance is preferred to starting another, but a kind of
        // higher priority that starts still goes first.
        if (auto existing = context->shared[kind->id].lock()) return wrap(existing, kind, *context->registry);
        if (auto impl = make_initialised(*kind)) {
            context->shared[kind->id] = impl;
            return wrap(std::move(impl), kind, *context->registry);
        }
    }
    return nullptr;
}

VOCEL_API VocelResult vocel_availability_poll_pause(VocelContext* context) {
    if (!context) return VOCEL_ERROR_INVALID_PARAM;
    if (!context->poller) return VOCEL_ERROR_INVALID_OPERATION;
    // A pass already under way finishes and may still report; the pause applies before the next
    // one.
    context->poller->set_paused(true);
    return VOCEL_OK;
}

VOCEL_API VocelResult vocel_availability_poll_resume(VocelContext* context) {
    if (!context) return VOCEL_ERROR_INVALID_PARAM;
    if (!context->poller) return VOCEL_ERROR_INVALID_OPERATION;
    context->poller->set_paused(false);
    return VOCEL_OK;
}

VOCEL_API bool vocel_availability_auto_power_supported(void) { return false; }

}  // extern "C"
