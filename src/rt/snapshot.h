// Read-copy-update holder for state that the audio thread reads: writers publish a new immutable
// version, readers take the current one without locks, and old versions are freed by writers
// only once no reader holds them (hazard slots), never on the audio thread.
// Threads: publish/update/current/collect/register_reader from non-real-time threads (serialised
// by an internal mutex). Reader::read() and the returned guard are wait-free (no retry loop) and
// allocation-free; each Reader is used by one thread at a time. A version still pinned when it is
// replaced is freed by a later publish() or collect().
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zentavo::rt {

template <typename T, std::size_t MaxReaders = 8>
class Snapshot {
public:
    explicit Snapshot(std::shared_ptr<const T> initial = nullptr) { publish(std::move(initial)); }
    ~Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    /// The current version pinned while the guard lives. get() may be null.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)), value_(other.value_) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                slot_ = std::exchange(other.slot_, nullptr);
                value_ = other.value_;
            }
            return *this;
        }
        ~Guard() { release(); }
        const T* get() const noexcept { return value_; }
        const T* operator->() const noexcept { return value_; }
        const T& operator*() const noexcept { return *value_; }
        explicit operator bool() const noexcept { return value_ != nullptr; }

    private:
        friend class Snapshot;
        Guard(std::atomic<const T*>* slot, const T* value) : slot_(slot), value_(value) {}
        void release() noexcept {
            if (slot_ != nullptr) slot_->store(nullptr, std::memory_order_release);
            slot_ = nullptr;
        }
        std::atomic<const T*>* slot_ = nullptr;
        const T* value_ = nullptr;
    };

    /// A registered reader (one hazard slot). Obtain it off the audio thread.
    class Reader {
    public:
        Reader() = default;
        Reader(Reader&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), slot_(std::exchange(other.slot_, 0)) {}
        Reader& operator=(Reader&& other) noexcept {
            if (this != &other) {
                unregister();
                owner_ = std::exchange(other.owner_, nullptr);
                slot_ = std::exchange(other.slot_, 0);
            }
            return *this;
        }
        ~Reader() { unregister(); }
        bool valid() const noexcept { return owner_ != nullptr; }

        /// Pins and returns the current version. At most one guard per reader at a time.
        Guard read() const noexcept { return owner_->pin(slot_); }

    private:
        friend class Snapshot;
        Reader(Snapshot* owner, std::size_t slot) : owner_(owner), slot_(slot) {}
        void unregister() noexcept {
            if (owner_ != nullptr) owner_->release_slot(slot_);
            owner_ = nullptr;
        }
        Snapshot* owner_ = nullptr;
        std::size_t slot_ = 0;
    };

    /// Takes one of the MaxReaders hazard slots; throws std::length_error when all are taken.
    Reader register_reader() {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < MaxReaders; ++i) {
            if (!slot_used_[i]) {
                slot_used_[i] = true;
                return Reader(this, i);
            }
        }
        throw std::length_error("no free snapshot reader slot");
    }

    /// Makes next the current version; the previous one is freed here once no reader pins it.
    void publish(std::shared_ptr<const T> next) {
        std::vector<std::shared_ptr<const T>> to_free;
        {
            std::lock_guard lock(mutex_);
            current_.store(next.get(), std::memory_order_seq_cst);
            if (owner_) retired_.push_back(std::move(owner_));
            owner_ = std::move(next);
            collect_locked(to_free);
        }
        // to_free ends here, outside the lock.
    }

    /// Copy-on-write: publishes make_next(current) where current may be null.
    template <typename F>
    void update(F&& make_next) {
        std::lock_guard write_lock(update_mutex_);
        publish(std::forward<F>(make_next)(current()));
    }

    /// The current version, shared (non-real-time threads).
    std::shared_ptr<const T> current() const {
        std::lock_guard lock(mutex_);
        return owner_;
    }

    /// Frees retired versions that no reader pins any more.
    void collect() {
        std::vector<std::shared_ptr<const T>> to_free;
        std::lock_guard lock(mutex_);
        collect_locked(to_free);
    }

    /// Retired versions still waiting for a reader to let go.
    std::size_t retired_count() const {
        std::lock_guard lock(mutex_);
        return retired_.size();
    }

private:
    // Wait-free: the hazard is first marked busy (which keeps every retired version alive), then
    // the current version is read once and named in the hazard. A writer that retires a version
    // after the read sees either the busy mark or that version in the slot.
    Guard pin(std::size_t slot) noexcept {
        std::atomic<const T*>& hazard = hazards_[slot];
        hazard.store(busy(), std::memory_order_seq_cst);
        const T* value = current_.load(std::memory_order_seq_cst);
        hazard.store(value, std::memory_order_seq_cst);
        return Guard(&hazard, value);
    }

    static const T* busy() noexcept { return reinterpret_cast<const T*>(busy_marker_); }

    void release_slot(std::size_t slot) noexcept {
        std::lock_guard lock(mutex_);
        hazards_[slot].store(nullptr, std::memory_order_release);
        slot_used_[slot] = false;
    }

    void collect_locked(std::vector<std::shared_ptr<const T>>& to_free) {
        for (const auto& hazard : hazards_)
            if (hazard.load(std::memory_order_seq_cst) == busy()) return;  // a reader is choosing
        auto pinned = [this](const T* value) {
            for (const auto& hazard : hazards_)
                if (hazard.load(std::memory_order_seq_cst) == value) return true;
            return false;
        };
        for (auto it = retired_.begin(); it != retired_.end();) {
            if (!pinned(it->get())) {
                to_free.push_back(std::move(*it));
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }

    alignas(std::max_align_t) static inline const unsigned char busy_marker_[alignof(std::max_align_t)] = {};
    mutable std::mutex mutex_;
    std::mutex update_mutex_;
    std::atomic<const T*> current_{nullptr};
    std::shared_ptr<const T> owner_;
    std::vector<std::shared_ptr<const T>> retired_;
    std::array<std::atomic<const T*>, MaxReaders> hazards_{};
    std::array<bool, MaxReaders> slot_used_{};
};

}  // namespace zentavo::rt
