// The small interfaces through which the window's rules reach the window: status bar, speech,
// project state and the deck views. The frame implements them with widgets; tests with fakes.
// Threads: GUI thread only.
#pragma once

#include <string>

namespace zentavo::gui {

class StatusPort {
public:
    virtual ~StatusPort() = default;
    /// Writes a status-bar field (0 messages, 1 mode, 2 master volume).
    virtual void set_status_text(const std::string& text, int field = 0) = 0;
};

class SpeechPort {
public:
    virtual ~SpeechPort() = default;
    virtual void speak(const std::string& text) = 0;
};

class ProjectStatePort {
public:
    virtual ~ProjectStatePort() = default;
    /// Asks about unsaved changes; false when the operator cancelled or the save failed or was
    /// cancelled, so the close must not go on.
    virtual bool check_unsaved_changes() = 0;
};

class DeckViewPort {
public:
    virtual ~DeckViewPort() = default;
    /// Relabels the global play button (mixer panel).
    virtual void update_global_play_button() = 0;
    /// Refreshes the row and, when selected, the panel of one deck.
    virtual void update_deck_panel(int deck_id) = 0;
};

}  // namespace zentavo::gui
