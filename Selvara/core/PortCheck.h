#pragma once

#include <string>

/// Whether a port can be taken now, asked by taking it for a moment: the SIP
/// stack's UDP port on a local address and the HTTP service's TCP port. Another
/// program may still take the port between the check and its use; the check is
/// there to say why a start would fail, before anything starts. Any thread.
class PortCheck {
public:
    /// 0 when a UDP socket can be bound to ip ("" for every local address) and
    /// port; otherwise the errno of the failure (EADDRINUSE for a port in use,
    /// EADDRNOTAVAIL for an address that is not this machine's, EINVAL for one
    /// that is no IPv4 address).
    static int udp(const std::string& ip, int port);
    /// 0 when a TCP socket can listen on port on every local address; otherwise
    /// the errno of the failure.
    static int tcp(int port);
};
