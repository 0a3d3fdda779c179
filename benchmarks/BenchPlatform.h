#pragma once

// The platform of the device agent's benchmarks: one UDP socket on 127.0.0.1 that
// sends and reads SIP text, the few SIP texts the benchmarks need, and the agent
// opened and registered with it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "CGbtDeviceAgent.h"

namespace bench {

constexpr int kSipWaitMs = 3000;

/// The platform: one UDP socket on 127.0.0.1, SIP text in and out.
class Platform {
public:
    Platform() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Platform() { ::close(m_fd); }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    int port() const { return m_port; }

    void send(const std::string& text, int port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        sendto(m_fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    }

    /// The next datagram whose first line starts with prefix; "" after kSipWaitMs.
    std::string receiveStarting(const std::string& prefix) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSipWaitMs);
        while (Clock::now() < deadline) {
            pollfd wait{m_fd, POLLIN, 0};
            if (poll(&wait, 1, kSipWaitMs) <= 0) {
                break;
            }
            char buffer[65536];
            const ssize_t size = recv(m_fd, buffer, sizeof buffer, 0);
            if (size > 0 && std::string(buffer, static_cast<size_t>(size)).rfind(prefix, 0) == 0) {
                return std::string(buffer, static_cast<size_t>(size));
            }
        }
        return {};
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

/// The value of header name in message (exact name at a line start), "" without one.
inline std::string header(const std::string& message, const std::string& name) {
    const size_t at = message.find("\r\n" + name + ":");
    if (at == std::string::npos) {
        return {};
    }
    const size_t begin = message.find_first_not_of(' ', at + name.size() + 3);
    return message.substr(begin, message.find("\r\n", begin) - begin);
}

/// A 200 answer to request.
inline std::string ok(const std::string& request) {
    return "SIP/2.0 200 OK\r\nVia: " + header(request, "Via") +
           "\r\nFrom: " + header(request, "From") + "\r\nTo: " + header(request, "To") +
           ";tag=plat\r\nCall-ID: " + header(request, "Call-ID") +
           "\r\nCSeq: " + header(request, "CSeq") +
           "\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n";
}

/// Opens agent on 127.0.0.1 as device deviceId of the platform serverId that platform
/// plays, and answers its REGISTER 200. The agent's SIP port; 0 when it did not open.
inline int openRegistered(gbt::CGbtDeviceAgent& agent, Platform& platform, const char* deviceId,
                          const char* serverId) {
    GBT_ServerParam server{};
    std::strcpy(server.ip, "127.0.0.1");
    server.port = platform.port();
    std::strcpy(server.serverId, serverId);
    std::strcpy(server.user, deviceId);
    std::strcpy(server.password, "12345678");
    if (agent.open("127.0.0.1", 0, &server) != 0) {
        return 0;
    }
    const int agentPort = agent.sipAgent().getLocalPort();
    platform.send(ok(platform.receiveStarting("REGISTER ")), agentPort);
    return agentPort;
}

}  // namespace bench
