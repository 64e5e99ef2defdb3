#pragma once
// Loopback sockets for the tests' own small servers: a free port on 127.0.0.1, and one where
// nothing listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zentavo::test {

/// Binds the socket to 127.0.0.1 on a port the system picks, and returns that port.
inline int bind_loopback(int fd) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

/// A loopback port with nothing listening on it.
inline int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int port = bind_loopback(fd);
    close(fd);
    return port;
}

}  // namespace zentavo::test
