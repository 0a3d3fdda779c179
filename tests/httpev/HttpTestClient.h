#pragma once

// A small blocking HTTP and WebSocket client for the tests: it talks to a server
// on 127.0.0.1 and bounds every wait (5 s), so that a server that never answers
// fails the test instead of hanging it.

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <string>

#include "HttpEv.h"
#include "Socket.h"

namespace httptest {

constexpr int kWaitMs = 5000;

/// Makes socket (before connect) offer a window of at most bytes in small segments.
/// A reader that takes a little at a time then opens the window again with every
/// read: with the window a large buffer offers, or segments larger than the buffer,
/// the receiver opens it only once it has read much of the buffer, and the sender
/// sees nothing taken for a long while. It also bounds what the sender's side can
/// queue for such a reader.
inline bool offerSmallWindow(comn::Socket& socket, int bytes) {
    const int segment = 536;
    return socket.setRecvBufferSize(bytes) &&
           setsockopt(socket.getHandle(), IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) == 0;
}

struct Response {
    int status = 0;  // 0: no (complete) response
    std::string reason;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class Client {
public:
    /// Connects from source, a loopback address of 127/8 (every one of them is on
    /// "lo" on Linux), to the server's port on 127.0.0.1. window, when not 0, is the
    /// small window it offers (offerSmallWindow).
    explicit Client(uint16_t port, const char* source = "127.0.0.1", int window = 0) {
        if (m_socket.open(SOCK_STREAM) && (window == 0 || offerSmallWindow(m_socket, window)) &&
            m_socket.bind(comn::SockAddr(source, 0)) == 0 &&
            m_socket.connect("127.0.0.1", port) == 0) {
            m_connected = true;
        }
    }
    ~Client() { m_socket.close(); }

    bool connected() const { return m_connected; }

    bool sendRaw(const std::string& bytes) {
        return m_socket.sendAll(bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }

    /// Sends bytes as far as the server takes them: until all are sent or the socket
    /// has taken nothing for ms (the server holds the client back). The bytes sent.
    size_t sendWhileTaken(const std::string& bytes, int ms) {
        size_t sent = 0;
        while (sent < bytes.size() && m_socket.waitWritable(ms)) {
            const ssize_t n = ::send(m_socket.getHandle(), bytes.data() + sent, bytes.size() - sent,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                break;
            }
        }
        return sent;
    }

    /// Reads one response; a HEAD answer (or 1xx/204/304) has no body.
    Response read(bool head = false) {
        Response response;
        size_t end = 0;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                return response;
            }
        }
        const std::string text = m_buffer.substr(0, end + 2);
        m_buffer.erase(0, end + 4);
        size_t lineEnd = text.find("\r\n");
        const std::string statusLine = text.substr(0, lineEnd);
        const size_t space = statusLine.find(' ');
        if (space == std::string::npos) {
            return response;
        }
        const int status = atoi(statusLine.c_str() + space + 1);
        response.reason = statusLine.size() > space + 5 ? statusLine.substr(space + 5) : "";
        size_t pos = lineEnd + 2;
        while (pos < text.size()) {
            lineEnd = text.find("\r\n", pos);
            const std::string line = text.substr(pos, lineEnd - pos);
            pos = lineEnd + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string name = line.substr(0, colon);
            for (char& c : name) {
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            }
            response.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        const bool noBody = head || status / 100 == 1 || status == 204 || status == 304;
        if (!noBody && response.headers.count("content-length") != 0) {
            const size_t length = std::stoull(response.headers["content-length"]);
            while (m_buffer.size() < length) {
                if (!fill()) {
                    return response;
                }
            }
            response.body = m_buffer.substr(0, length);
            m_buffer.erase(0, length);
        } else if (!noBody) {
            while (fill()) {
            }
            response.body.swap(m_buffer);
        }
        response.status = status;
        return response;
    }

    Response request(const std::string& method, const std::string& target,
                     const std::string& headers = "", const std::string& body = "") {
        std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
        if (!body.empty() || method == "POST") {
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        text += "\r\n" + body;
        if (!sendRaw(text)) {
            return Response();
        }
        return read(method == "HEAD");
    }

    /// Ends the client's sending side (a FIN), as a client that has sent all its
    /// requests may; the answers still come.
    bool closeSending() { return m_socket.shutdown(SHUT_WR) == 0; }

    /// True when the server has sent something (or closed) within ms; nothing is read.
    bool hasInput(int ms) { return !m_buffer.empty() || m_closed || m_socket.waitReadable(ms); }

    /// True when the server closed the connection (all it sent before is read first).
    bool closedByPeer() {
        while (fill()) {
        }
        return m_closed;
    }

    /// Sends the WebSocket handshake for target; the answer (101 when taken).
    Response handshake(const std::string& target) {
        return request("GET", target,
                       "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n");
    }

    /// Sends the WebSocket handshake for target; true when answered 101.
    bool upgrade(const std::string& target) { return handshake(target).status == 101; }

    /// Reads one chunk (64 KiB at most) of what has arrived within ms into what
    /// read() parses next; false on time-out or close.
    bool readSome(int ms) { return fill(ms); }

    /// A masked client frame.
    static std::string maskedFrame(int opcode, const std::string& payload, bool fin = true) {
        std::string frame;
        frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
        const size_t size = payload.size();
        if (size < 126) {
            frame += static_cast<char>(0x80 | size);
        } else if (size <= 0xFFFF) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(size >> 8);
            frame += static_cast<char>(size & 0xFF);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) {
                frame += static_cast<char>((static_cast<uint64_t>(size) >> shift) & 0xFF);
            }
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (size_t i = 0; i < size; ++i) {
            frame += static_cast<char>(payload[i] ^ mask[i & 3]);
        }
        return frame;
    }

    /// Reads one server frame: its first byte and payload; false on time-out or close.
    bool readFrame(int& first, std::string& payload) {
        while (m_buffer.size() < 2) {
            if (!fill()) {
                return false;
            }
        }
        uint64_t length = static_cast<uint8_t>(m_buffer[1]) & 0x7F;
        size_t header = 2;
        if (length >= 126) {
            header = length == 126 ? 4 : 10;
            while (m_buffer.size() < header) {
                if (!fill()) {
                    return false;
                }
            }
            length = 0;
            for (size_t i = 2; i < header; ++i) {
                length = (length << 8) | static_cast<uint8_t>(m_buffer[i]);
            }
        }
        while (m_buffer.size() < header + length) {
            if (!fill()) {
                return false;
            }
        }
        first = static_cast<uint8_t>(m_buffer[0]);
        payload = m_buffer.substr(header, length);
        m_buffer.erase(0, header + length);
        return true;
    }

private:
    bool fill(int ms = kWaitMs) {
        if (m_closed || !m_socket.waitReadable(ms)) {
            return false;
        }
        char chunk[65536];
        const int n = m_socket.recv(chunk, sizeof(chunk), 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    comn::Socket m_socket;
    bool m_connected = false;
    bool m_closed = false;
    std::string m_buffer;
};

/// The value of parameter name in a WWW-Authenticate header.
inline std::string challengeParameter(const std::string& header, const std::string& name) {
    const size_t at = header.find(name + "=\"");
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t begin = at + name.size() + 2;
    return header.substr(begin, header.find('"', begin) - begin);
}

/// The Authorization header line that answers a digest challenge with qop=auth
/// and the nonce count nc, or, when nc is empty, in the older form without qop.
inline std::string digestAuthorization(const std::string& challenge, const std::string& user,
                                       const std::string& password, const std::string& method,
                                       const std::string& uri, const std::string& nc = "00000001") {
    const std::string realm = challengeParameter(challenge, "realm");
    const std::string nonce = challengeParameter(challenge, "nonce");
    const std::string ha1 = httpev::md5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = httpev::md5Hex(method + ":" + uri);
    const std::string qop = nc.empty() ? "" : ", qop=auth, nc=" + nc + ", cnonce=\"c0ffee\"";
    const std::string response =
        httpev::md5Hex(ha1 + ":" + nonce + ":" + (nc.empty() ? "" : nc + ":c0ffee:auth:") + ha2);
    return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" +
           nonce + "\", uri=\"" + uri + "\"" + qop + ", response=\"" + response + "\"\r\n";
}

}  // namespace httptest
