#pragma once
// A TCP port on 127.0.0.1 that listens and never answers: the kernel completes the connections
// (up to the backlog), nobody accepts, reads or writes. For clients that must not hang on a peer
// that has gone quiet. The port is closed when the object goes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace zentavo::test {

class SilentServer {
public:
    explicit SilentServer(int backlog = 8) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        socklen_t length = sizeof address;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(fd_, backlog) != 0) return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    /// False when no port could be set up.
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    /// "http://127.0.0.1:{port}{path}".
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace zentavo::test
