// The value rules of the accessible spin control: how its text field's text reads as a number,
// how a value is written, stepped and limited, and where the spin button stands for it.
// No toolkit code, so the rules are tested without a display.
// Threads: a plain value type; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace k83wxcontrols {

/// Reads a decimal number as the C locale writes it ("2.5", "-1", "1e3", ".5"), blanks around
/// it ignored, whatever the process locale. Empty for any other text, and for texts that read
/// as infinity or as an undefined number ("inf", "nan", "1e999").
std::optional<double> parse_decimal(std::string_view text);

/// The value with exactly one decimal, the nearest such text to the stored value as the
/// fixed-point format writes it ("2.0", "10.0"; 2.15, stored just below, gives "2.1"), whatever
/// the process locale.
std::string format_one_decimal(double value);

class SpinValueModel {
public:
    /// The value that text which is not a number stands for, before it is limited to the range.
    static constexpr double fallback_value = 2.0;

    SpinValueModel(double min_val, double max_val, double inc);

    double min_val() const { return min_val_; }
    double max_val() const { return max_val_; }
    double inc() const { return inc_; }

    /// The value limited to min_val … max_val.
    double clamp(double value) const;

    /// What the field's text stands for: the number limited to the range, or the fallback
    /// value limited to the range when the text is not a number.
    double value_of(std::string_view text) const;

    /// The field's text after one step up (direction > 0) or down (direction < 0): the number
    /// plus or minus one step, limited to the range, with one decimal. Empty when the text is
    /// not a number (the field stays as it is). Typed text outside the range comes back inside
    /// on the first step.
    std::optional<std::string> step(std::string_view text, int direction) const;

    /// The spin button's position for a value: value / inc to the nearest whole number, kept
    /// within the button's range.
    int position_of(double value) const;
    int min_position() const { return min_position_; }
    int max_position() const { return max_position_; }

    /// The value a spin-button position stands for (position × inc).
    double value_at(int position) const { return position * inc_; }

private:
    double min_val_;
    double max_val_;
    double inc_;
    int min_position_;
    int max_position_;
};

}  // namespace k83wxcontrols
