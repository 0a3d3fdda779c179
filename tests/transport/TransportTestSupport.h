#pragma once

// Peers for the transport tests: bare sockets on 127.0.0.1 that send and read
// what the kit's sockets exchange, and a builder of RTP datagrams.

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RtpHeader.h"
#include "RtpPacket.h"
#include "Socket.h"

namespace transport_test {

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

/// The bytes of a delivered packet's payload.
inline Bytes payloadOf(const av::RtpPacket& p) { return Bytes(p.data, p.data + p.size); }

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
    /// The next datagram within timeoutMs; empty when none came. from gets the sender's port.
    Bytes receive(int timeoutMs = kLongWaitMs, uint16_t* from = nullptr) {
        if (!socket.waitReadable(timeoutMs)) {
            return {};
        }
        Bytes buffer(70000);
        comn::SockAddr sender;
        const int n = socket.recvFrom(buffer.data(), static_cast<int>(buffer.size()), 0, &sender);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (from != nullptr) {
            *from = sender.getPort();
        }
        return buffer;
    }

    comn::Socket socket;
    uint16_t port = 0;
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
