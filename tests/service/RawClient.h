#pragma once

// A client connection of a test's own to the service on 127.0.0.1, from a loopback address
// of its choice (all of 127.0.0.0/8 is the loopback, so 127.0.0.2 is another client to the
// service), that sends as little and as slowly as the test wants and reads what comes back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace tabulo::test {

class RawClient {
public:
    // receiveBuffer: a small one makes a client that cannot take an answer faster than it reads.
    explicit RawClient(int port, const char* from = "127.0.0.1", int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in service{};
        service.sin_family = AF_INET;
        service.sin_port = htons(std::uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.1", &service.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || ::connect(fd_, reinterpret_cast<sockaddr*>(&service), sizeof service) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // False once the service has closed the connection.
    bool send(std::string_view bytes)
    {
        while (fd_ >= 0 && !bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return fd_ >= 0;
    }

    // Whether the service has sent something (or closed) by now, without waiting.
    bool answered() const
    {
        pollfd ready{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&ready, 1, 0) > 0;
    }

    // What the service sends until it closes the connection, waiting at most `within`;
    // closedByService() tells whether it did close.
    std::string read(std::chrono::milliseconds within)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (fd_ >= 0 && !closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0)
                break;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true; // the end, or a reset
                break;
            }
            received_.append(buffer, std::size_t(n));
        }
        return received_;
    }
    bool closedByService() const { return closed_; }

    // The status of what was read, 0 for no answer.
    int status() const
    {
        if (received_.compare(0, 9, "HTTP/1.1 ") != 0 || received_.size() < 12)
            return 0;
        return std::stoi(received_.substr(9, 3));
    }
    std::string header(const std::string& name) const
    {
        const std::size_t at = received_.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return {};
        const std::size_t from = at + name.size() + 4;
        return received_.substr(from, received_.find("\r\n", from) - from);
    }
    std::string body() const
    {
        const std::size_t at = received_.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : received_.substr(at + 4);
    }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

} // namespace tabulo::test
