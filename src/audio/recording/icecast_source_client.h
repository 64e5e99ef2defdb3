// The source side of the Icecast protocol over one TCP connection: the SOURCE (legacy) or HTTP PUT
// request with Basic authentication, the content type and the ice- headers, the server's answer,
// then the encoded stream.
// Threads: connect() on any thread; send_all() and peer_closed() from one thread; shutdown() from
// any other thread to end a send that waits on a stalled server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zentavo::audio {

struct IcecastSourceRequest {
    std::string host;
    int port = 8000;
    std::string mountpoint = "/stream";
    std::string user = "source";
    std::string password;  ///< a secret: only ever inside the Authorization header
    std::string content_type = "audio/mpeg";
    std::string name, description, genre, url;
    bool is_public = false;
    bool legacy = true;  ///< SOURCE rather than PUT

    /// "user:password" split at the first colon; without a colon the whole text is the password
    /// and the user is "source".
    void set_credentials(std::string_view credentials);
    /// The request's header block (ends with an empty line).
    std::string build() const;
};

/// Standard base64 of a byte string.
std::string base64_encode(std::string_view bytes);

/// Why a server refused a source request, from its status code, status line and body: "wrong user
/// name or password" for 401, "mount point in use (/live)" for a 403 that says the mount is
/// taken, otherwise "the server refused the stream: {status line} ({first line of the body})".
std::string refusal_text(int code, const std::string& status_line, const std::string& body,
                         const std::string& mountpoint);

class IcecastSourceConnection {
public:
    /// Connects, sends the request and reads the answer; null with *error (free of the password)
    /// unless the server accepted the stream. `cancel` (may be null) ends the wait early.
    static std::unique_ptr<IcecastSourceConnection> connect(const IcecastSourceRequest& request,
                                                            std::chrono::milliseconds timeout,
                                                            const std::atomic<bool>* cancel, std::string* error);
    ~IcecastSourceConnection();
    IcecastSourceConnection(const IcecastSourceConnection&) = delete;
    IcecastSourceConnection& operator=(const IcecastSourceConnection&) = delete;

    /// Sends every byte; false when the connection failed or was shut down, or when the server
    /// has acknowledged nothing for `stall_timeout` while data waited for it (it is frozen or
    /// gone), or its program has stopped reading: its advertised window has not grown for
    /// `stall_timeout` and has lost half of its size meanwhile. Judged by the window, not by what
    /// our kernel has buffered, so a stall shows long before the socket buffers are full.
    bool send_all(const void* data, std::size_t size, std::string* error,
                  std::chrono::milliseconds stall_timeout = std::chrono::milliseconds::max());
    /// True once the server has closed the connection or it failed (a source is sent nothing
    /// after the answer, so anything but "nothing to read" means the end). Never waits.
    bool peer_closed(std::string* error);
    /// The same stall test as send_all(), for a sender that has nothing to send at the moment.
    bool stalled(std::chrono::milliseconds stall_timeout);
    /// Ends the connection; a send_all() waiting on it returns false.
    void shutdown() noexcept;
    /// What the last stall test saw, for the log (figures only).
    std::string stall_details() const;

private:
    explicit IcecastSourceConnection(int fd);
    /// Updates what the server has taken; true when it has taken nothing for `stall_timeout`
    /// while bytes waited for it.
    bool stall_check(std::chrono::milliseconds stall_timeout);

    int fd_;
    std::atomic<bool> shut_down_{false};
    // The stall watch (sending thread only).
    static constexpr std::chrono::milliseconds IDLE_AFTER{1000};
    static constexpr std::uint32_t STALL_WINDOW_SHRINK = 8192;  // least window lost without a read
    bool watching_ = false;
    std::uint64_t acked_ = 0;
    std::uint32_t reference_window_ = 0;  // the window when it last grew
    std::uint32_t last_window_ = 0;
    std::chrono::steady_clock::time_point last_taken_;  // the window last grew
    std::chrono::steady_clock::time_point last_acked_;  // nothing unacknowledged, or more acknowledged
    std::chrono::steady_clock::time_point last_sent_;
};

}  // namespace zentavo::audio
