// What the engine tells the window: one value per event, carrying everything the window needs
// to show it (the new deck's id with an active-deck change, so the window never takes the
// deck-list lock to find it). The window's own commands tell its views on the same stream what
// they changed (a deck, the deck list, the whole mixer).
// Threads: plain values, made on the thread that fires the hook and read on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace zentavo::gui {

/// A deck stopped itself at the end of its source (the mixer's event thread).
struct DeckPlaybackEnded {
    int deck_id = -1;
};

/// The active deck moved (the caller of the change, the automation thread or the event thread).
struct ActiveDeckChanged {
    int old_position = -1;
    int new_position = -1;
    int deck_id = -1;  ///< the deck at new_position when the change was fired
};

/// The operating mode changed (the caller of set_mode).
struct ModeChanged {
    std::string old_mode;
    std::string new_mode;
};

/// The master recording started or stopped (the caller, or the recorder's writer thread when its
/// encoder dies).
struct RecordingStarted {
    std::string file_path;
};
struct RecordingStopped {
    std::string file_path;
    std::int64_t frames = 0;
};
/// The master recording stopped by itself on a failure (the recorder's writer thread, or the
/// caller of a stop that found it); `reason` is already in the operator's words ("the disk is full").
struct RecordingFailed {
    std::string file_path;
    std::string reason;
};
/// The master recording could not start or stop (the caller); the recorder's own text.
struct RecordingError {
    std::string message;
};

/// A deck recording started or stopped (the caller of the deck-recording operations).
struct DeckRecordingStarted {
    int deck_id = -1;
    std::string file_path;
};
struct DeckRecordingStopped {
    int deck_id = -1;
    std::string file_path;
    std::int64_t frames = 0;
};
/// A deck recording stopped by itself on a failure (its recorder's writer thread).
struct DeckRecordingFailed {
    int deck_id = -1;
    std::string file_path;
    std::string reason;
};

/// The live stream started, stopped or failed (the caller, or the streamer's writer thread).
/// Started: the server accepted the stream, after a start or (back_on_air) after a loss.
struct StreamingStarted {
    std::string stream_url;
    bool back_on_air = false;
};
struct StreamingStopped {
    std::string stream_url;
    std::int64_t frames = 0;
};
/// What a live-stream failure means for the stream.
enum class StreamingErrorKind {
    StartFailed,       ///< a start that never reached the server; the stream is off
    Lost,              ///< a stream that was on air is gone and is not tried again
    LostReconnecting,  ///< a stream that was on air is gone; a reconnection follows
    ReconnectFailed,   ///< a reconnection attempt failed; the next one follows
};
struct StreamingError {
    std::string message;  ///< the streamer's own text
    std::string reason = {};   ///< its cause alone
    StreamingErrorKind kind = StreamingErrorKind::StartFailed;
};

/// The multiroom routing could not open or lost an output (the caller or the routing thread).
struct RoutingError {
    std::string message;
};

/// The master output device stopped taking audio or went away (the program plays on without it),
/// or is back (the engine's device monitor thread).
struct OutputDeviceChanged {
    bool lost = false;
    std::string device_name;
};

/// A command of the window changed one deck or the deck list (the GUI thread, applied at once,
/// ahead of what is queued):
/// the deck's row, the selected deck's panel and the global play button follow.
struct DeckChanged {
    int deck_id = -1;  ///< the deck that changed; -1 for the list as a whole (decks added, removed or replaced)
};

/// A new or opened project replaced the mixer's settings (the GUI thread, applied at once): the
/// mode buttons, the master slider, the status fields and the deck list follow, with the mixer's
/// active deck selected.
struct MixerReplaced {};

using EngineEvent = std::variant<DeckPlaybackEnded, ActiveDeckChanged, ModeChanged, RecordingStarted,
                                 RecordingStopped, RecordingFailed, RecordingError, DeckRecordingStarted,
                                 DeckRecordingStopped, DeckRecordingFailed, StreamingStarted, StreamingStopped,
                                 StreamingError, RoutingError, OutputDeviceChanged, DeckChanged, MixerReplaced>;

}  // namespace zentavo::gui
