/*
 * Keeps an IPv4 sockaddr_in and a length that marks it valid. Every setter starts from reset,
 * which zeroes the address, sets family and port, and restores the full length, so an earlier
 * failed parse never carries over.
 */
#include "SockAddr.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "SocketUtil.h"

namespace comn {

SockAddr::SockAddr() { reset(0); }

SockAddr::SockAddr(const char* host, uint16_t port) {
    reset(0);
    set(host, port);
}

SockAddr::SockAddr(const std::string& host, uint16_t port) {
    reset(0);
    set(host, port);
}

void SockAddr::reset(uint16_t port) {
    std::memset(&m_addr, 0, sizeof(m_addr));
    m_addr.sin_family = AF_INET;
    m_addr.sin_port = htons(port);
    m_length = sizeof(m_addr);
}

bool SockAddr::set(const char* host, uint16_t port) {
    reset(port);
    if (host == nullptr || host[0] == '\0') {
        return true;
    }
    // isDottedIp picks the parser: a dotted-looking text that inet_pton refuses is not tried again
    // as a host name.
    bool parsed = isDottedIp(host) ? inet_pton(AF_INET, host, &m_addr.sin_addr) == 1
                                   : resolveIPv4(host, &m_addr.sin_addr.s_addr) == 0;
    if (!parsed) {
        // On failure the address and the length become 0, so isValid is false and getIp gives 0,
        // while the port set by reset stays.
        m_addr.sin_addr.s_addr = 0;
        m_length = 0;
    }
    return parsed;
}

bool SockAddr::set(const std::string& host, uint16_t port) { return set(host.c_str(), port); }

void SockAddr::set(uint32_t ip, uint16_t port) {
    reset(port);
    m_addr.sin_addr.s_addr = htonl(ip);
}

void SockAddr::setPort(uint16_t port) { m_addr.sin_port = htons(port); }

bool SockAddr::isValid() const { return m_length == static_cast<int>(sizeof(m_addr)); }

uint32_t SockAddr::getIp() const { return ntohl(m_addr.sin_addr.s_addr); }

const char* SockAddr::getIpText() const { return ipToText(m_addr.sin_addr.s_addr); }

uint16_t SockAddr::getPort() const { return ntohs(m_addr.sin_port); }

int SockAddr::toString(char* buffer, int size) const {
    if (buffer == nullptr || size < 1) {
        return -1;
    }
    int full = std::snprintf(buffer, static_cast<size_t>(size), "%s:%d", getIpText(),
                             static_cast<int>(getPort()));
    return full < size ? full : size - 1;
}

}  // namespace comn
