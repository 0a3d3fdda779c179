#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace comn {

class Socket;

/// An IPv4 socket address: a plain, copyable value without locks; used by the
/// thread that owns it.
///
/// Text is parsed strictly: a dotted text must be four decimal numbers of 0 to
/// 255 without leading zeros or blanks; other text is resolved as a host name.
/// When a text can be neither, the address becomes invalid (isValid() false)
/// instead of a broadcast or wildcard address, and every Socket operation given
/// it fails with EINVAL without reaching the network.
class SockAddr {
public:
    /// 0.0.0.0, port 0: the wildcard address, valid.
    SockAddr();

    /// Zeroed, then set(host, port).
    SockAddr(const char* host, uint16_t port);
    SockAddr(const std::string& host, uint16_t port);

    /// Takes host and port: a null or empty host is 0.0.0.0 (any local address),
    /// a text of digits and dots must be a valid dotted address, anything else
    /// is resolved as a host name (may block on the name service). True when
    /// the address is valid; false leaves it invalid with the given port.
    bool set(const char* host, uint16_t port);
    bool set(const std::string& host, uint16_t port);

    /// Takes an address in host byte order and a port; always valid afterwards.
    void set(uint32_t ip, uint16_t port);

    /// Changes the port only; validity stays as it is.
    void setPort(uint16_t port);

    /// False after a set() that failed, true otherwise.
    bool isValid() const;

    /// The address in host byte order (0 while invalid).
    uint32_t getIp() const;

    /// Dotted text of the address, in the calling thread's text buffer (valid
    /// until the thread's next getIpText, ipToText or toDottedIp call).
    const char* getIpText() const;

    /// The port in host byte order.
    uint16_t getPort() const;

    /// Writes "address:port" into buffer, cut to size - 1 characters and always
    /// terminated. The number of characters written; -1 when buffer is null or
    /// size < 1.
    int toString(char* buffer, int size) const;

private:
    friend class Socket;

    void reset(uint16_t port);

    struct sockaddr_in m_addr;
    // sizeof(m_addr) while valid, 0 after a failed set(): a length that the
    // system's socket calls would refuse as well.
    int m_length;
};

}  // namespace comn
