#pragma once
// Waiting in tests for a thing to happen: poll the condition until it holds or a generous limit
// passes, never a fixed sleep that a slow machine outruns.
#include <chrono>
#include <thread>

namespace zentavo::test {

/// True as soon as done() holds; false when it still does not hold after `limit`.
template <typename Condition>
bool eventually(Condition&& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    return static_cast<bool>(done());
}

}  // namespace zentavo::test
