#pragma once

// Bare UDP peers on 127.0.0.1 for the tests of the RTP session and the RTP
// sockets, and a builder of RTP datagrams.

#include <sys/socket.h>

#include <cstdint>
#include <random>
#include <vector>

#include "RtpHeader.h"
#include "Socket.h"

namespace rtp_test {

using Bytes = std::vector<uint8_t>;

/// Every wait of a test on a peer gives up after this long, so that a fault makes
/// the test fail instead of hang.
constexpr int kLongWaitMs = 10000;

/// An RTP packet: fixed header (first byte b0), then `extra` (CSRCs, extension),
/// then the payload.
inline Bytes rtpDatagram(uint16_t sequence, uint32_t timestamp, uint32_t ssrc, const Bytes& payload,
                         uint8_t b0 = 0x80, const Bytes& extra = {}, bool marker = false,
                         uint8_t payloadType = 96) {
    Bytes out(rtp::RtpHeader::kFixedSize);
    out[0] = b0;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType);
    rtp::writeUint16(out.data() + 2, sequence);
    rtp::writeUint32(out.data() + 4, timestamp);
    rtp::writeUint32(out.data() + 8, ssrc);
    for (uint8_t b : extra) {
        out.push_back(b);
    }
    for (uint8_t b : payload) {
        out.push_back(b);
    }
    return out;
}

/// The next datagram on s within timeoutMs; empty when none came.
inline Bytes receiveDatagram(comn::Socket& s, int timeoutMs = kLongWaitMs,
                             uint16_t* from = nullptr) {
    if (!s.waitReadable(timeoutMs)) {
        return {};
    }
    Bytes buffer(70000);
    comn::SockAddr sender;
    const int n = s.recvFrom(buffer.data(), static_cast<int>(buffer.size()), 0, &sender);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (from != nullptr) {
        *from = sender.getPort();
    }
    return buffer;
}

/// One UDP socket on 127.0.0.1 at a port the system picks.
class UdpPeer {
public:
    UdpPeer() {
        comn::SockAddr any("127.0.0.1", 0);
        if (socket.open(SOCK_DGRAM) && socket.bind(any) == 0) {
            comn::SockAddr bound;
            socket.getLocalAddr(bound);
            port = bound.getPort();
        }
    }
    ~UdpPeer() { socket.close(); }

    bool sendTo(const Bytes& bytes, uint16_t to) {
        comn::SockAddr address("127.0.0.1", to);
        return socket.sendTo(bytes.data(), static_cast<int>(bytes.size()), 0, address) ==
               static_cast<int>(bytes.size());
    }
    Bytes receive(int timeoutMs = kLongWaitMs, uint16_t* from = nullptr) {
        return receiveDatagram(socket, timeoutMs, from);
    }

    comn::Socket socket;
    uint16_t port = 0;
};

/// Two UDP sockets on 127.0.0.1 at a free even port and the one above, as an RTP
/// peer with RTCP has them.
class PortPairPeer {
public:
    PortPairPeer() {
        static std::mt19937 random(std::random_device{}());
        for (int i = 0; i < 100 && port == 0; ++i) {
            const uint16_t base = static_cast<uint16_t>(20000 + 2 * (random() % 10000));
            comn::SockAddr a("127.0.0.1", base);
            comn::SockAddr b("127.0.0.1", static_cast<uint16_t>(base + 1));
            if (rtp.open(SOCK_DGRAM) && rtp.bind(a) == 0 && rtcp.open(SOCK_DGRAM) &&
                rtcp.bind(b) == 0) {
                port = base;
            } else {
                rtp.close();
                rtcp.close();
            }
        }
    }
    ~PortPairPeer() {
        rtp.close();
        rtcp.close();
    }

    comn::Socket rtp;
    comn::Socket rtcp;
    uint16_t port = 0;
};

}  // namespace rtp_test
