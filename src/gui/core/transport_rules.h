// The rules of the position slider, the time texts, jump to time, the F6 focus cycle and the
// level meter, free of the toolkit: what the views show for a deck's position and level.
// Threads: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentavo::gui {

/// The position slider counts thousandths of the duration.
inline constexpr int POSITION_SLIDER_MAX = 1000;

/// Seconds for a slider value on a deck of `duration_seconds`: value / 1000 x duration.
double slider_to_seconds(int value, double duration_seconds);
/// The slider value for a position: position / duration x 1000 truncated toward zero, kept in
/// 0..1000; 0 when the duration is not positive or either number is not finite.
int slider_from_position(double position_seconds, double duration_seconds);

/// What the position area shows for one deck.
struct PositionView {
    bool enabled = false;
    int slider_value = 0;
    bool set_slider = false;  ///< false: the slider keeps its value (a deck of no duration)
    std::string position_label;
    std::string duration_label;
};
/// A deck that cannot seek: slider 0 and disabled, both labels "--:--". Otherwise the two times
/// and, when the duration is positive, the slider value.
PositionView position_view(bool can_seek, double position_seconds, double duration_seconds);

/// "{name}: {position} / {duration}" as the seek and jump commands report it.
std::string position_message(std::string_view deck_name, double position_seconds, double duration_seconds);

/// The target of a typed jump: the text without surrounding blanks read as a time, clamped to
/// 0..duration; empty when the text is not a time.
std::optional<double> jump_target(std::string_view text, double duration_seconds);

/// The area the F6 key moves the focus to, from the area that has it.
enum class FocusArea { ModeRadio, DeckList, DeckMenuButton, Other };
FocusArea next_focus_area(FocusArea current);

// --- level meter --------------------------------------------------------------------------------

/// The bar value 0..100 for a level in dB: (dB + 60) / 60 x 100, clamped and truncated. A level
/// that is not finite gives 0.
int level_bar_value(double level_db);
/// "{:.1f} dB" above -59 dB, otherwise (and for a level that is not finite) "-inf dB".
std::string level_label(double level_db);

/// The bar value and label of a deck: its level while it plays, else an empty bar and "-inf dB".
struct LevelReading {
    int value = 0;
    std::string label;
};
LevelReading level_reading(bool playing, double level_db);

struct BarColour {
    unsigned char red = 0;
    unsigned char green = 0;
    unsigned char blue = 0;
    friend bool operator==(const BarColour&, const BarColour&) = default;
};
inline constexpr BarColour LEVEL_GREEN{50, 180, 50};
inline constexpr BarColour LEVEL_AMBER{220, 180, 50};
inline constexpr BarColour LEVEL_RED{220, 50, 50};
/// Red above 95, amber above 80, green otherwise.
BarColour level_bar_colour(int value);
/// The width in pixels of the fill inside the 1-pixel outline of a bar `bar_width` wide:
/// value / 100 x (width - 2) truncated; 0 for an empty bar or a bar narrower than 3 pixels.
int level_fill_width(int value, int bar_width);

}  // namespace zentavo::gui
