// The source side of the Icecast protocol over one TCP connection: the SOURCE (legacy) or HTTP PUT
// request with Basic authentication, the content type and the ice- headers, the server's answer,
// then the encoded stream.
// Threads: connect() on any thread; send_all() from one thread; shutdown() from any other thread
// to end a send that waits on a stalled server.
#pragma once

#include <atomic>
#include <chrono>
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
    /// accepted no byte for `stall_timeout` (it stopped reading or is frozen).
    bool send_all(const void* data, std::size_t size, std::string* error,
                  std::chrono::milliseconds stall_timeout = std::chrono::milliseconds::max());
    /// Ends the connection; a send_all() waiting on it returns false.
    void shutdown() noexcept;

private:
    explicit IcecastSourceConnection(int fd) : fd_(fd) {}
    int fd_;
    std::atomic<bool> shut_down_{false};
};

}  // namespace zentavo::audio
