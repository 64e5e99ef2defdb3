#include "audio/recording/icecast_source_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/tcp.h>  // tcp_info with the peer window (newer than the C library's copy)
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace zentavo::audio {

namespace {

constexpr std::size_t MAX_ANSWER_BYTES = 8192;
constexpr int POLL_SLICE_MS = 100;
// Kept small: audio that waits in our kernel is late for the listener, and a server that stops
// reading is seen sooner (the window watch below does the rest).
constexpr int SEND_BUFFER_BYTES = 16 * 1024;
// Data the server does not acknowledge for this long ends the connection (ETIMEDOUT), also while
// the kernel probes a closed window.
constexpr unsigned USER_TIMEOUT_MS = 10000;

// A header value on one line: control characters become blanks, so no value can add a header.
std::string header_value(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

// The mount point in the request line: bytes that would break it are percent-encoded.
std::string request_path(std::string_view mount) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char c : mount) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '%' || c == '?' || c == '#') {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, POLL_SLICE_MS));
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_acquire); }

// Waits for `events` on fd until the deadline; false on time-out, cancel or error (*error set).
bool wait_for(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* cancel, std::string* error) {
    for (;;) {
        if (cancelled(cancel)) {
            *error = "cancelled";
            return false;
        }
        const int wait = remaining_ms(deadline);
        if (wait == 0) {
            *error = "timed out";
            return false;
        }
        pollfd pfd{fd, events, 0};
        const int ready = ::poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (ready > 0) return true;
    }
}

int connect_to(const std::string& host, int port, Clock::time_point deadline, const std::atomic<bool>* cancel,
               std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        *error = std::string("cannot resolve ") + host + ": " + gai_strerror(status);
        return -1;
    }
    int fd = -1;
    std::string last = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last = std::strerror(errno);
            continue;
        }
        int size = SEND_BUFFER_BYTES;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        unsigned user_timeout = USER_TIMEOUT_MS;
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        if (errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline, cancel, &last)) {
            int so_error = 0;
            socklen_t len = sizeof so_error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
            if (so_error == 0) break;
            last = std::strerror(so_error);
        } else if (errno != EINPROGRESS) {
            last = std::strerror(errno);
        }
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0) *error = "cannot connect to " + host + ":" + service + ": " + last;
    return fd;
}

bool send_with_deadline(int fd, const char* data, std::size_t size, Clock::time_point deadline,
                        const std::atomic<bool>* cancel, std::string* error) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, deadline, cancel, error)) return false;
            continue;
        }
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

constexpr std::size_t MAX_REFUSAL_BODY_BYTES = 512;
constexpr std::chrono::milliseconds REFUSAL_BODY_WAIT{500};

// What follows the answer's header block.
std::string answer_body(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    if (end != std::string::npos) return answer.substr(end + 4);
    end = answer.find("\n\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 2);
}

bool contains_words(std::string text, std::string_view words) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find(words) != std::string::npos;
}

}  // namespace

std::string refusal_text(int code, const std::string& status_line, const std::string& body,
                         const std::string& mountpoint) {
    if (code == 401) return "wrong user name or password";
    if (code == 403 && contains_words(body, "in use")) return "mount point in use (" + header_value(mountpoint) + ")";
    // The body's first line, on one line and short, beside the status.
    std::string why = body.substr(0, body.find_first_of("\r\n"));
    why = header_value(why.substr(0, 120));
    while (!why.empty() && why.back() == ' ') why.pop_back();
    std::string text = "the server refused the stream: " + status_line;
    if (!why.empty()) text += " (" + why + ")";
    return text;
}

std::string base64_encode(std::string_view bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

void IcecastSourceRequest::set_credentials(std::string_view credentials) {
    const auto colon = credentials.find(':');
    if (colon == std::string_view::npos) {
        user = "source";
        password = std::string(credentials);
    } else {
        user = std::string(credentials.substr(0, colon));
        password = std::string(credentials.substr(colon + 1));
    }
}

std::string IcecastSourceRequest::build() const {
    std::string r;
    r += legacy ? "SOURCE " : "PUT ";
    r += request_path(mountpoint);
    r += legacy ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
    r += "Host: " + header_value(host) + ":" + std::to_string(port) + "\r\n";
    r += "Authorization: Basic " + base64_encode(user + ":" + password) + "\r\n";
    r += "User-Agent: Zentavo\r\n";
    r += "Content-Type: " + header_value(content_type) + "\r\n";
    if (!name.empty()) r += "Ice-Name: " + header_value(name) + "\r\n";
    if (!description.empty()) r += "Ice-Description: " + header_value(description) + "\r\n";
    if (!genre.empty()) r += "Ice-Genre: " + header_value(genre) + "\r\n";
    if (!url.empty()) r += "Ice-Url: " + header_value(url) + "\r\n";
    r += std::string("Ice-Public: ") + (is_public ? "1" : "0") + "\r\n";
    r += "\r\n";
    return r;
}

std::unique_ptr<IcecastSourceConnection> IcecastSourceConnection::connect(const IcecastSourceRequest& request,
                                                                          std::chrono::milliseconds timeout,
                                                                          const std::atomic<bool>* cancel,
                                                                          std::string* error) {
    const auto deadline = Clock::now() + timeout;
    const int fd = connect_to(request.host, request.port, deadline, cancel, error);
    if (fd < 0) return nullptr;
    std::unique_ptr<IcecastSourceConnection> connection(new IcecastSourceConnection(fd));

    const std::string head = request.build();
    std::string failure;
    if (!send_with_deadline(fd, head.data(), head.size(), deadline, cancel, &failure)) {
        *error = "cannot send the source request: " + failure;
        return nullptr;
    }
    std::string answer;
    char chunk[1024];
    while (answer.find("\r\n\r\n") == std::string::npos && answer.find("\n\n") == std::string::npos) {
        if (answer.size() > MAX_ANSWER_BYTES) break;
        if (!wait_for(fd, POLLIN, deadline, cancel, &failure)) {
            *error = "no answer from the server: " + failure;
            return nullptr;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (answer.empty()) {
                *error = n == 0 ? "the server closed the connection" : std::string(std::strerror(errno));
                return nullptr;
            }
            break;
        }
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string status_line = answer.substr(0, answer.find_first_of("\r\n"));
    int code = 0;
    const auto space = status_line.find(' ');
    if (status_line.rfind("HTTP/", 0) == 0 && space != std::string::npos)
        code = std::atoi(status_line.c_str() + space + 1);
    if (code < 200 || code > 299) {
        // The body, when the server sends one, says why (it closes the connection after it).
        std::string body = answer_body(answer);
        while (body.size() < MAX_REFUSAL_BODY_BYTES && wait_for(fd, POLLIN, Clock::now() + REFUSAL_BODY_WAIT, cancel,
                                                                 &failure)) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            body.append(chunk, static_cast<std::size_t>(n));
        }
        *error = refusal_text(code, header_value(status_line.substr(0, 200)), body, request.mountpoint);
        return nullptr;
    }
    return connection;
}

IcecastSourceConnection::IcecastSourceConnection(int fd) : fd_(fd), last_taken_(Clock::now()), last_acked_(Clock::now()), last_sent_(Clock::now()) {}

IcecastSourceConnection::~IcecastSourceConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool IcecastSourceConnection::stall_check(std::chrono::milliseconds stall_timeout) {
    const auto now = Clock::now();
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) queued = 0;
    tcp_info info{};
    socklen_t length = sizeof info;
    const bool window_known = ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
                              length >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd;
    // Nothing handed over for a while and nothing unacknowledged: the server is owed nothing.
    const bool idle = queued == 0 && now - last_sent_ >= IDLE_AFTER;
    if (idle || !watching_) {
        last_taken_ = now;
        last_acked_ = now;
        acked_ = window_known ? info.tcpi_bytes_acked : 0;
        reference_window_ = window_known ? info.tcpi_snd_wnd : 0;
        last_window_ = reference_window_;
        watching_ = true;
        return false;
    }
    // Bytes our kernel holds that the server does not acknowledge (it is gone, or its window is
    // closed).
    const bool acked_more = window_known && info.tcpi_bytes_acked > acked_;
    if (window_known) acked_ = info.tcpi_bytes_acked;
    if (queued == 0 || acked_more) last_acked_ = now;
    const bool timed = stall_timeout != std::chrono::milliseconds::max();
    if (timed && now - last_acked_ >= stall_timeout) return true;
    if (!window_known || !timed) return false;
    // A server that reads keeps its window open: the acknowledgement after a read advertises the
    // room its program has freed, so the window grows again. One that has stopped reading still
    // acknowledges (its kernel buffers the bytes, and enlarges its buffer as they come) while its
    // window only shrinks. But so does a busy server that has fallen behind and reads in later,
    // larger gulps: for many seconds its window narrows by a few kilobytes a second too, and it is
    // no loss. So a stall is a window that has not grown for the stall time and has lost at least
    // half of what it offered when it last grew: seen long before the socket buffers on both sides
    // are full, and not for a server that is slow for a while.
    const std::uint32_t window = info.tcpi_snd_wnd;
    if (window > last_window_) {
        reference_window_ = window;
        last_taken_ = now;
    }
    last_window_ = window;
    const std::uint32_t lost = reference_window_ > window ? reference_window_ - window : 0;
    return lost >= std::max(STALL_WINDOW_SHRINK, reference_window_ / 2) && now - last_taken_ >= stall_timeout;
}

bool IcecastSourceConnection::stalled(std::chrono::milliseconds stall_timeout) { return stall_check(stall_timeout); }

std::string IcecastSourceConnection::stall_details() const {
    const auto now = Clock::now();
    auto ms = [&](Clock::time_point t) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count());
    };
    return "window " + std::to_string(last_window_) + " bytes, " + std::to_string(reference_window_) +
           " when it last grew " + ms(last_taken_) + " ms ago; last acknowledgement " + ms(last_acked_) + " ms ago";
}

bool IcecastSourceConnection::peer_closed(std::string* error) {
    for (;;) {
        char sink[512];
        const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) continue;  // nothing is expected after the answer: dropped
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        *error = n == 0 ? std::string("the server closed the connection") : std::string(std::strerror(errno));
        return true;
    }
}

bool IcecastSourceConnection::send_all(const void* data, std::size_t size, std::string* error,
                                       std::chrono::milliseconds stall_timeout) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (shut_down_.load(std::memory_order_acquire)) {
            *error = "closed";
            return false;
        }
        if (stall_check(stall_timeout)) {
            *error = "the server has taken nothing for a while (" + stall_details() + ")";
            return false;
        }
        const ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
            last_sent_ = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd_, POLLOUT, 0};
            ::poll(&pfd, 1, POLL_SLICE_MS);
            if (pfd.revents & (POLLERR | POLLHUP)) {
                *error = "connection closed";
                return false;
            }
            continue;
        }
        *error = n == 0 ? std::string("connection closed") : std::string(std::strerror(errno));
        return false;
    }
    return true;
}

void IcecastSourceConnection::shutdown() noexcept {
    shut_down_.store(true, std::memory_order_release);
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace zentavo::audio
