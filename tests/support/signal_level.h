#pragma once
// Level checks on audio that came back from a real device (a sink's monitor, a stream): the
// measured level against the level the test's own signal must give, inside a window in dB that
// the caller states and explains. A failure shows both levels and the window.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <span>

#include <fmt/format.h>

namespace zentavo::test {

inline double to_db(double level) { return 20.0 * std::log10(level); }

/// RMS of every `step`-th sample from `first` (step 2 with first 0 is the left channel of stereo).
inline double rms_of(std::span<const float> samples, std::size_t step = 1, std::size_t first = 0) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = first; i < samples.size(); i += step, ++count) sum += static_cast<double>(samples[i]) * samples[i];
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

/// RMS of `shape(amplitude * sin(x))` over a period: a sine of that amplitude after a memoryless
/// law (the mixer's tanh, or none).
inline double sine_rms(double amplitude, const std::function<double(double)>& shape = [](double v) { return v; }) {
    constexpr int kSteps = 4096;
    double sum = 0.0;
    for (int i = 0; i < kSteps; ++i) {
        const double v = shape(amplitude * std::sin(2.0 * std::numbers::pi * (i + 0.5) / kSteps));
        sum += v * v;
    }
    return std::sqrt(sum / kSteps);
}

/// Passes when `measured` lies from `below_db` (negative) to `above_db` around `expected`.
inline ::testing::AssertionResult level_within(double measured, double expected, double below_db, double above_db) {
    const double low = expected * std::pow(10.0, below_db / 20.0);
    const double high = expected * std::pow(10.0, above_db / 20.0);
    const std::string text = fmt::format("level {:.4f} ({:+.2f} dBFS), expected {:.4f} ({:+.2f} dBFS), allowed {:.4f}..{:.4f} "
                                         "({:+.2f}..{:+.2f} dB)",
                                         measured, to_db(measured), expected, to_db(expected), low, high, below_db,
                                         above_db);
    if (measured >= low && measured <= high) return ::testing::AssertionSuccess() << text;
    return ::testing::AssertionFailure() << text;
}

}  // namespace zentavo::test
