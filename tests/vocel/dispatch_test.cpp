// The availability dispatcher: order of jobs per backend, the newest pending job winning, errors
// that never stop it, and a close that always returns within its limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_records.h"
#include "test_env.h"
#include "vocel/dispatch.h"
#include "vocel/log.h"

using namespace vocel;
using namespace std::chrono_literals;

namespace {

/// What the jobs and callbacks did, in order.
class Journal {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    // Returns a copy, so a test can look through it while jobs go on adding entries.
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    /// Waits (generously) until entry has been added.
    bool wait_for(const std::string& entry, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait, so an entry added earlier is found at
        // once. The result is false only if the limit passes without it.
        return changed_.wait_for(lock, limit, [&] {
            for (const auto& e : entries_)
                if (e == entry) return true;
            return false;
        });
    }
    // Looks at the present state without waiting, which suits checks that something has not
    // happened.
    bool has(const std::string& entry) {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e == entry) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// tag is taken by value because a coroutine keeps its parameters across suspensions, while a
// reference to the caller's string could dangle after the first sleep. The journal is only pointed
// to and has to outlive the job.
Job step_job(Journal* journal, std::string tag, std::chrono::milliseconds each, int steps) {
    journal->add(tag + " start");
    try {
        for (int i = 0; i < steps; ++i) co_await sleep_for(each);
    } catch (const JobCancelled&) {
        journal->add(tag + " cancelled");
        // Without the rethrow, control would run on to the last line and a cancelled job would
        // also report its end.
        throw;
    }
    journal->add(tag + " end");
}

Job failing_job(Journal* journal) {
    journal->add("failing start");
    // Suspends once, so the error comes out of a job already running and not out of the callback
    // that made it.
    co_await next_turn();
    throw std::runtime_error("job broke");
}

// Swallows the cancellation and carries on for 3 more seconds, to stand for a job that does not
// cooperate.
Job stubborn_job(Journal* journal) {
    journal->add("stubborn start");
    try {
        co_await sleep_for(10s);
    } catch (const JobCancelled&) {
        journal->add("stubborn ignores cancel");
    }
    // Placed after the handler, as C++ does not allow co_await inside a catch block.
    co_await sleep_for(3s);
    journal->add("stubborn end");
}

Job blocking_job(Journal* journal) {
    journal->add("blocking start");
    std::this_thread::sleep_for(3s);  // holds the loop's thread: cancellation cannot reach it
    journal->add("blocking end");
    // The function never suspends; this statement is what makes it a coroutine.
    co_return;
}

/// The dispatcher's log records (each from its own logger).
struct Records : vocel_test::LogRecords {
    // Hides the base version and fixes the logger name, so tests pass only the message. The
    // qualified call reaches the hidden function.
    int count(const std::string& message) { return LogRecords::count("vocel.dispatch", message); }
};

const BackendId A = BackendId::from_number(std::uint64_t{101});
const BackendId B = BackendId::from_number(std::uint64_t{202});
const std::string RAISED = "availability callback raised an exception, which is not allowed";

}  // namespace

TEST(DispatcherTest, NewestPendingJobWinsAndJobsOfOneBackendNeverOverlap) {
    Journal journal;
    std::atomic<int> calls{0};
    {
        Dispatcher dispatcher;
        AvailabilityCallback cb = [&](BackendId, const std::string& name, bool) -> Job {
            ++calls;
            return step_job(&journal, name, 50ms, 4);
        };
        dispatcher.submit(cb, A, "first", true);
        // The first job must be running before more are submitted, since a job that is still
        // waiting could itself be replaced. It lasts 4 x 50 ms, which leaves about 200 ms for the
        // next two submissions.
        ASSERT_TRUE(journal.wait_for("first start"));
        dispatcher.submit(cb, A, "second", false);
        dispatcher.submit(cb, A, "third", true);
        ASSERT_TRUE(journal.wait_for("third end"));
        dispatcher.close();
    }
    // Only the job is dropped, not the callback call. As step_job writes its start entry first,
    // the missing "second start" shows that a returned job does nothing until the dispatcher runs
    // it.
    EXPECT_EQ(calls.load(), 3);  // every callback ran, but the second job was dropped unrun
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"first start", "first end", "third start", "third end"}));
}

TEST(DispatcherTest, CallbacksWithoutJobsAndCallbacksThatRaise) {
    Journal journal;
    Records records;
    Dispatcher dispatcher;
    std::atomic<int> plain{0};
    AvailabilityCallback nothing = [&](BackendId, const std::string&, bool) -> Job {
        ++plain;
        return {};
    };
    AvailabilityCallback raising = [&](BackendId, const std::string&, bool) -> Job { throw std::runtime_error("callback broke"); };
    // Here the callback itself succeeds and the error comes later, from the job it returned.
    AvailabilityCallback failing = [&](BackendId, const std::string&, bool) -> Job { return failing_job(&journal); };
    for (int i = 0; i < 3; ++i) dispatcher.submit(nothing, A, "a", true);
    dispatcher.submit(raising, A, "a", true);
    dispatcher.submit(failing, B, "b", true);
    // Uses the same backend as the raising callback, to show that the error does not block later
    // submissions for it.
    dispatcher.submit(nothing, A, "a", false);
    dispatcher.submit_baseline([&]() -> Job { throw std::runtime_error("baseline broke"); });
    dispatcher.submit_baseline([&]() -> Job { return step_job(&journal, "baseline", 1ms, 1); });
    // The baseline job was submitted last, so its end is taken as the sign that the earlier work
    // has been handled; closing sooner could drop some of it.
    ASSERT_TRUE(journal.wait_for("baseline end"));
    dispatcher.close();
    // Three calls from the loop and one after the raising callback.
    EXPECT_EQ(plain.load(), 4);
    EXPECT_EQ(records.count(RAISED), 2);  // the raising callback and the failing job
    EXPECT_EQ(records.count("baseline callback raised an exception, which is not allowed"), 1);
    bool traced = false;
    // The record has to carry the text of the original exception, not just the fixed message.
    for (const auto& r : records.all()) traced |= r.exception == "job broke";
    EXPECT_TRUE(traced);
}

TEST(DispatcherTest, JobsOfTwoBackendsRunSideBySide) {
    Journal journal;
    Dispatcher dispatcher;
    AvailabilityCallback cb = [&](BackendId, const std::string& name, bool) -> Job {
        return step_job(&journal, name, 100ms, 3);
    };
    dispatcher.submit(cb, A, "a1", true);
    dispatcher.submit(cb, B, "b1", true);
    dispatcher.submit(cb, A, "a2", true);
    ASSERT_TRUE(journal.wait_for("a2 end"));
    ASSERT_TRUE(journal.wait_for("b1 end"));
    dispatcher.close();
    auto e = journal.entries();
    // A missing entry would get the position after the last one; the two waits above make sure
    // that the entries compared here exist.
    auto pos = [&](const std::string& s) { return std::find(e.begin(), e.end(), s) - e.begin(); };
    // a1 takes about 300 ms in steps of 100 ms, and b1 starts in one of its pauses.
    EXPECT_LT(pos("b1 start"), pos("a1 end"));  // interleaved on the one loop
    EXPECT_LT(pos("a1 end"), pos("a2 start"));  // in order per backend
}

TEST(DispatcherTest, CloseCancelsRunningJobsAndDropsPendingOnes) {
    Journal journal;
    Records records;
    Dispatcher dispatcher;
    AvailabilityCallback cb = [&](BackendId, const std::string& name, bool) -> Job {
        // 30 steps of one second: the job cannot finish by itself during the test, so a quick
        // close has to come from cancellation.
        return step_job(&journal, name, 1s, 30);
    };
    dispatcher.submit(cb, A, "running", true);
    ASSERT_TRUE(journal.wait_for("running start"));
    dispatcher.submit(cb, A, "pending", true);
    auto started = std::chrono::steady_clock::now();
    dispatcher.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_TRUE(journal.has("running cancelled"));
    EXPECT_FALSE(journal.has("pending start"));
    // The job gave way to cancellation, so close never had to use force.
    EXPECT_EQ(records.count("availability dispatcher shutdown timed out; forcing"), 0);

    dispatcher.close();  // a second close does nothing
    std::atomic<int> late{0};
    // After close not even the callback is called, so late counts callback calls and not jobs.
    dispatcher.submit([&](BackendId, const std::string&, bool) -> Job {
        ++late;
        return {};
    }, A, "late", true);
    dispatcher.submit_baseline([&]() -> Job {
        ++late;
        return {};
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(late.load(), 0);
}

TEST(DispatcherTest, CloseOfAJobThatIgnoresCancellationIsBounded) {
    Journal journal;
    Records records;
    Dispatcher dispatcher;
    dispatcher.submit([&](BackendId, const std::string&, bool) -> Job { return stubborn_job(&journal); }, A, "s", true);
    ASSERT_TRUE(journal.wait_for("stubborn start"));
    auto started = std::chrono::steady_clock::now();
    dispatcher.close(300ms);
    // The job sleeps another 3 seconds after ignoring the cancellation, so a close that waited for
    // it would exceed this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    // Shows that cancellation was really delivered before the dispatcher gave up.
    EXPECT_TRUE(journal.has("stubborn ignores cancel"));
    EXPECT_FALSE(journal.has("stubborn end"));
    EXPECT_EQ(records.count("availability dispatcher shutdown timed out; forcing"), 1);
}

TEST(DispatcherTest, CloseDoesNotHangOnAJobThatBlocksTheLoop) {
    Journal journal;
    Records records;
    // Held by pointer so that the destructor can run inside the measured time, while the job is
    // still blocking.
    auto dispatcher = std::make_unique<Dispatcher>();
    dispatcher->submit([&](BackendId, const std::string&, bool) -> Job { return blocking_job(&journal); }, A, "b", true);
    ASSERT_TRUE(journal.wait_for("blocking start"));
    auto started = std::chrono::steady_clock::now();
    dispatcher->close(200ms);
    dispatcher.reset();  // the thread co-owns what it still uses
    // The job holds the thread for 3 seconds, so staying below 2.5 shows that neither close nor
    // the destructor waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_EQ(records.count("availability dispatcher shutdown timed out; forcing"), 1);
    // The abandoned thread ends on its own once the job returns, touching only its own state.
    EXPECT_TRUE(journal.wait_for("blocking end"));
    // The entry is written before the thread has quite finished, so this gives it time to end
    // while the journal and the log records still exist.
    std::this_thread::sleep_for(100ms);
}
