#pragma once

// Peers for the transport tests: bare sockets on 127.0.0.1 that send and read
// what the kit's sockets exchange (the UDP ones are shared with the RTP tests).

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../rtp/RtpTestPeers.h"
#include "RtpHeader.h"
#include "RtpPacker.h"
#include "RtpPacket.h"
#include "Socket.h"

namespace transport_test {

using rtp_test::Bytes;
using rtp_test::kLongWaitMs;
using rtp_test::PortPairPeer;
using rtp_test::rtpDatagram;
using rtp_test::UdpPeer;

/// A packet to send: the payload (which must outlive the record) and header fields.
inline av::RtpPacket packetOf(const Bytes& payload, uint32_t timestamp, uint8_t marker,
                              uint8_t payloadType) {
    av::RtpPacket p;
    p.data = payload.data();
    p.size = static_cast<int32_t>(payload.size());
    p.timestamp = timestamp;
    p.marker = marker;
    p.payloadType = payloadType;
    return p;
}

/// What a socket's recv hands out, copied.
struct Delivered {
    Bytes payload;
    uint16_t sequence;
    uint32_t timestamp;
    uint8_t marker;
    uint8_t payloadType;
};

/// Collects the packets a socket delivers.
class Deliveries {
public:
    av::RtpPacketCallback callback() {
        return [this](av::RtpPacket& p) {
            packets.push_back(
                {Bytes(p.data, p.data + p.size), p.sequence, p.timestamp, p.marker, p.payloadType});
        };
    }
    std::vector<int> sequences() const {
        std::vector<int> out;
        for (const auto& p : packets) {
            out.push_back(p.sequence);
        }
        return out;
    }

    std::vector<Delivered> packets;
};

/// A TCP listener on 127.0.0.1 (port 0: the system picks one).
class TcpListener {
public:
    explicit TcpListener(uint16_t at = 0) {
        comn::SockAddr address("127.0.0.1", at);
        if (socket.open(SOCK_STREAM) && socket.setReuseAddr() && socket.bind(address) == 0 &&
            socket.listen(16) == 0) {
            comn::SockAddr bound;
            socket.getLocalAddr(bound);
            port = bound.getPort();
        }
    }
    ~TcpListener() { socket.close(); }

    /// The next connection within timeoutMs (closed when none came); its reads give
    /// up after kLongWaitMs.
    comn::Socket accept(int timeoutMs = kLongWaitMs) {
        comn::Socket connection;
        if (socket.waitReadable(timeoutMs)) {
            socket.accept(connection, nullptr);
            connection.setRecvTimeout(kLongWaitMs);
        }
        return connection;
    }

    comn::Socket socket;
    uint16_t port = 0;
};

/// A TCP connection to 127.0.0.1:port whose reads give up after kLongWaitMs.
inline comn::Socket connectTo(uint16_t port) {
    comn::Socket s;
    if (s.open(SOCK_STREAM) && s.connect("127.0.0.1", port) == 0) {
        s.setRecvTimeout(kLongWaitMs);
    }
    return s;
}

/// Reads exactly n bytes (fewer when the peer closed or the wait gave up).
inline Bytes readExactly(comn::Socket& s, size_t n) {
    Bytes out(n);
    const int got = s.recvAll(out.data(), static_cast<int>(n));
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

/// One RFC 4571 frame: the RTP packet behind its 2-byte length; empty at the end.
inline Bytes readFrame(comn::Socket& s) {
    const Bytes length = readExactly(s, 2);
    if (length.size() < 2) {
        return {};
    }
    return readExactly(s, rtp::readUint16(length.data()));
}

/// An RTP packet behind its 2-byte length.
inline Bytes frame(const Bytes& packet) {
    Bytes out(2);
    rtp::writeUint16(out.data(), static_cast<uint16_t>(packet.size()));
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

/// True once the peer has closed s (a read gives 0) within kLongWaitMs.
inline bool peerClosed(comn::Socket& s) {
    uint8_t byte = 0;
    for (int i = 0; i < 1000; ++i) {
        const int n = s.recv(&byte, 1, 0);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            return errno == ECONNRESET;
        }
    }
    return false;
}

}  // namespace transport_test
