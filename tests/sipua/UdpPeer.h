#pragma once

// A bare SIP peer for the tests: one UDP socket on a loopback address (127.0.0.1
// unless told otherwise), text in and out.

#include <string>

namespace sipua_test {

class UdpPeer {
public:
    /// Bound to address (a loopback address such as 127.0.0.2) on a free port.
    explicit UdpPeer(const char* address = "127.0.0.1");
    ~UdpPeer();

    int port() const { return port_; }
    /// Sends text to 127.0.0.1:port.
    bool send(const std::string& text, int port);
    /// The next datagram within timeoutMs, "" when none came.
    std::string receive(int timeoutMs);
    /// The next datagram whose first line starts with prefix, skipping others.
    std::string receiveStarting(const std::string& prefix, int timeoutMs);

private:
    int fd_ = -1;
    int port_ = 0;
};

/// The value of the first header named name (case-insensitive), "" when none.
std::string header(const std::string& message, const std::string& name);
/// The first line of a message.
std::string firstLine(const std::string& message);
/// The value of parameter name inside a header value ("tag", "branch"...).
std::string param(const std::string& headerValue, const std::string& name);
/// The body after the blank line.
std::string body(const std::string& message);
/// A response to request: its Via, From, To (with toTag added when not empty),
/// Call-ID and CSeq, plus extra header lines and an optional body.
std::string answer(const std::string& request, int status, const std::string& reason,
                   const std::string& toTag, const std::string& extra = "",
                   const std::string& content = "");

}  // namespace sipua_test
