/*
 * Builds the mixer panel's labels and status texts from plain values, looking up each pattern in
 * the current translation on every call. The slider label and the master status share
 * percent_text, so both show the same number. Names are put in through format_text, which leaves
 * their place in the sentence to the translation.
 */
#include "gui/core/mixer_panel_model.h"

#include "gui/core/text_format.h"
#include "utils/i18n.h"

namespace zentavo::gui {

// The match is exact, including case: "automatic" gives 2, "Automatic" gives -1.
int mode_choice_index(const std::string& mode) {
    for (std::size_t i = 0; i < MODE_CHOICES.size(); ++i)
        if (mode == MODE_CHOICES[i].mode) return static_cast<int>(i);
    return -1;
}

std::string mode_radio_label(const ModeChoice& choice) {
    return utils::_(choice.label) + "\t" + choice.key;
}

std::string percent_text(int percent) { return std::to_string(percent) + "%"; }

std::string master_status_text_for_percent(int percent) { return utils::_("Master") + ": " + percent_text(percent); }

std::string global_play_button_label(bool any_playing) {
    return any_playing ? utils::_("Pause All") : utils::_("Play All");
}

std::string play_all_not_started_text(const std::vector<NotStartedDeck>& decks) {
    if (decks.empty()) return {};
    std::string list;
    for (const NotStartedDeck& deck : decks) {
        // The separator goes before every entry but the first, so none trails at the end.
        if (!list.empty()) list += ", ";
        // Each reason is a whole pattern of its own, so a translation can reorder name and reason.
        list += format_text(deck.file_missing ? utils::_("{} (file not found)") : utils::_("{} (audio could not be loaded)"),
                            deck.name);
    }
    return format_text(utils::_("Could not start: {}"), list);
}

std::string deck_finished_text(const std::string& deck_name) { return format_text(utils::_("{} finished"), deck_name); }

std::string output_device_lost_text(const std::string& device_name) {
    return format_text(utils::_("Output device lost: {}. Playing on without it."), device_name);
}

std::string output_device_back_text(const std::string& device_name) {
    return format_text(utils::_("Output device back: {}"), device_name);
}

std::string active_deck_status_text(const std::string& deck_name) {
    return format_text(utils::_("Active deck: {}"), deck_name);
}

}  // namespace zentavo::gui
