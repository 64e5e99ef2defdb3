// The mixer panel's rules without the toolkit: the four operating modes with their keys, the
// percentage texts of the master volume, the global play button's label and the active-deck text.
// Threads: pure functions.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace zentavo::gui {

/// One operating mode as the panel offers it: the mixer's mode text, the radio button's
/// untranslated label and the key that selects it.
struct ModeChoice {
    const char* mode;
    const char* label;
    const char* key;
};

/// The radio buttons from top to bottom; the first is the group's first and starts selected.
inline constexpr std::array<ModeChoice, 4> MODE_CHOICES{{
    {"mixer", "Mixer Mode", "F3"},
    {"solo", "Solo Mode", "F4"},
    {"automatic", "Automatic Mode", "F5"},
    {"multiroom", "Multiroom Mode", "F7"},
}};

/// The index of a mode in MODE_CHOICES, or -1 for any other text.
int mode_choice_index(const std::string& mode);
/// The radio label: the translated label, a TAB and the key ("Mixer Mode\tF3"), so a screen
/// reader reads the key with the label.
std::string mode_radio_label(const ModeChoice& choice);

/// A whole percentage as shown beside a slider: "37%".
std::string percent_text(int percent);
/// Status field 2 for a master slider value: "Master: 37%" (the same number as the label).
std::string master_status_text_for_percent(int percent);
/// The global play button: "Pause All" while any deck plays, else "Play All".
std::string global_play_button_label(bool any_playing);
/// A deck Play All could not start, and why.
struct NotStartedDeck {
    std::string name;
    bool file_missing = false;  ///< the local file is gone (otherwise its audio did not decode)
};
/// Status field 0 and speech after Play All left decks out: "Could not start: Bad (audio could
/// not be loaded), Deck 3 (file not found)"; empty when every deck started.
std::string play_all_not_started_text(const std::vector<NotStartedDeck>& decks);
/// Status field 0 and speech when a deck ran out by itself: "Deck 2 finished".
std::string deck_finished_text(const std::string& deck_name);

/// Status field 0 and speech when the master output device took no audio for a while or went
/// away ("Output device lost: pulse. Playing on without it."), and when it is back.
std::string output_device_lost_text(const std::string& device_name);
std::string output_device_back_text(const std::string& device_name);

/// Status field 0 after the active deck moved: "Active deck: Deck 2".
std::string active_deck_status_text(const std::string& deck_name);

}  // namespace zentavo::gui
