// An internet stream (http/https) decoded by an FFmpeg child into 16-bit stereo PCM at the
// engine rate, collected by a reader thread into a FIFO that keeps the newest 10 seconds.
// A source that delivers well ahead of real time is an on-demand file, not a station: its reader
// then waits for room in the FIFO instead of dropping audio, so the file plays from start to end
// at the pace it is taken, and its end is an end (or, looping, a new start), not a failure.
// A source that gives no audio for NO_AUDIO_SECONDS (stalled, or never answering) is restarted,
// and that counts as a failed start.
// Threads: start/stop/set_reconnect_settings from the deck's thread; the reader thread runs the
// child and calls on_connected, on_disconnected and on_error; get_audio_data() on the audio thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/sources/live_source.h"
#include "config/record.h"

namespace zentavo::audio {

/// What get_status() reports.
struct StreamStatus {
    std::string url;
    bool connected = false;
    bool running = false;
    std::size_t buffer_samples = 0;  ///< frames in the FIFO
    double buffer_seconds = 0.0;

    /// The keys url, connected, running, buffer_samples, buffer_seconds in that order.
    config::Record to_record() const;
};

class StreamHandler : public LiveSource {
public:
    static constexpr int FIFO_SECONDS = 10;
    static constexpr std::size_t READ_BYTES = 16384;  ///< one read: 4096 stereo 16-bit frames
    /// A child whose output ends without audio, or within this time of its start, counts as a failed start.
    static constexpr double EARLY_EXIT_SECONDS = 1.0;
    /// A child that gives no audio for this long is ended and counts as a failed start.
    static constexpr int NO_AUDIO_SECONDS = 10;
    /// Delivered audio this far ahead of the time since the child started marks an on-demand file.
    static constexpr double ON_DEMAND_LEAD_SECONDS = 2.0;
    /// FFmpeg children of all handlers of the process that may be starting at once (spawned and
    /// not yet delivering audio); further starts wait their turn, so opening a project or
    /// playlist with many stream decks never starts them all in one burst.
    static constexpr int MAX_CONCURRENT_STARTS = 4;

    /// `ffmpeg_program` is the program to run (looked up on PATH without a slash); the program
    /// always uses "ffmpeg", tests may name another.
    StreamHandler(std::string url, int sample_rate, std::string ffmpeg_program = "ffmpeg");
    ~StreamHandler() override;
    StreamHandler(const StreamHandler&) = delete;
    StreamHandler& operator=(const StreamHandler&) = delete;

    bool start() override;
    /// Ends the child and waits up to STOP_WAIT for the reader; a reader that takes longer ends
    /// on its own (it holds only state it shares with the handler).
    void stop() override;
    /// Signals the reader to end its child and returns at once.
    void stop_soon() override;
    static constexpr std::chrono::milliseconds STOP_WAIT{1000};
    bool get_audio_data(float* out, std::size_t frames) noexcept override;
    bool is_running() const override;

    bool is_connected() const;
    /// An on-demand file has been read to its end and its audio taken (never for a live station).
    bool has_ended() const override;
    /// The reader has given up ("Max reconnect attempts reached", or a failure without
    /// auto_reconnect); it stays so until a new start.
    bool has_failed() const override;
    /// Whether an on-demand file starts again from the beginning at its end.
    void set_loop(bool loop) override;
    bool has_data() const;
    void clear_buffer();
    /// Stored as given (no clamping); the reader uses them from its next decision on.
    void set_reconnect_settings(bool auto_reconnect = true, int reconnect_wait = 5, int max_reconnect_attempts = 5);
    bool auto_reconnect() const;
    int reconnect_wait() const;
    int max_reconnect_attempts() const;
    StreamStatus get_status() const;

    const std::string& url() const { return url_; }
    int sample_rate() const { return sample_rate_; }

    /// Hooks called on the reader thread with no arguments.
    void set_on_connected(std::function<void()> hook);
    void set_on_disconnected(std::function<void()> hook);

    /// Children started since construction (successful spawns).
    int spawn_count() const;

    /// The child's argument list for a URL and rate.
    static std::vector<std::string> ffmpeg_arguments(const std::string& program, const std::string& url,
                                                     int sample_rate);

    struct Shared;
    struct Run;

private:
    std::string url_;
    int sample_rate_;
    std::string program_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Run> run_;  // the current reader's own stop signal and completion
    std::thread reader_;
};

}  // namespace zentavo::audio
