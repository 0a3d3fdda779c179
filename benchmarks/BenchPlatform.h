#pragma once

// The platform of the benchmarks: one UDP socket on 127.0.0.1 that sends and reads
// SIP text, and the few SIP texts the benchmarks need (answers, live-view INVITEs and
// their ACKs). BenchAgent.h opens the kit's agent registered with it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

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
            const std::string message = receive(kSipWaitMs);
            if (message.empty()) {
                break;
            }
            if (message.rfind(prefix, 0) == 0) {
                return message;
            }
        }
        return {};
    }

    /// The next datagram; "" when none came within timeoutMs.
    std::string receive(int timeoutMs) {
        pollfd wait{m_fd, POLLIN, 0};
        if (poll(&wait, 1, timeoutMs) <= 0) {
            return {};
        }
        char buffer[65536];
        const ssize_t size = recv(m_fd, buffer, sizeof buffer, 0);
        return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : std::string();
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

/// The platform's INVITE for a live view of channel (SDP of PS over RTP/AVP on UDP,
/// SSRC 0 and then index), its stream to rtpPort; number index names the dialog.
inline std::string invite(int index, const std::string& channel, const char* serverId, int rtpPort,
                          int platformPort, int agentPort) {
    const std::string sdp = "v=0\r\no=" + std::string(serverId) +
                            " 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=video " +
                            std::to_string(rtpPort) +
                            " RTP/AVP 96\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\ny=0" +
                            std::to_string(100000000 + index) + "\r\n";
    const std::string target = channel + "@127.0.0.1:" + std::to_string(agentPort);
    const std::string platform =
        std::string(serverId) + "@127.0.0.1:" + std::to_string(platformPort);
    return "INVITE sip:" + target +
           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(platformPort) +
           ";rport;branch=z9hG4bKlive" + std::to_string(index) + "\r\nFrom: <sip:" + platform +
           ">;tag=live\r\nTo: <sip:" + target + ">\r\nCall-ID: live" + std::to_string(index) +
           "\r\nCSeq: 1 INVITE\r\nContact: <sip:" + platform +
           ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\n"
           "Content-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

/// The ACK of the agent's 200 to an INVITE.
inline std::string ack(const std::string& answer, int platformPort) {
    return "ACK sip:" + header(answer, "Contact").substr(5) + " SIP/2.0\r\n" +
           "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(platformPort) +
           ";rport;branch=z9hG4bKack" + header(answer, "Call-ID") +
           "\r\nFrom: " + header(answer, "From") + "\r\nTo: " + header(answer, "To") +
           "\r\nCall-ID: " + header(answer, "Call-ID") +
           "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace bench
