#include "SocketUtil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "SockAddr.h"
#include "Socket.h"

namespace comn {

namespace {

const char kLoopbackIp[] = "127.0.0.1";

// A documentation address (RFC 5737) that no host owns: the route to it is the
// default route, so its source address is that of the default interface.
const char kDefaultRouteProbe[] = "192.0.2.1";

// Any port makes the probe's connect valid; no datagram is ever sent to it.
constexpr uint16_t kProbePort = 9;

constexpr size_t kMaxHostNameLength = 253;
constexpr size_t kMaxLabelLength = 63;

bool isLabelCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// One dot-separated label of a host name: 1 to 63 letters, digits, '-' or '_',
// not beginning or ending with '-'.
bool isLabel(const char* begin, const char* end) {
    size_t length = static_cast<size_t>(end - begin);
    if (length == 0 || length > kMaxLabelLength || *begin == '-' || end[-1] == '-') {
        return false;
    }
    for (const char* c = begin; c != end; ++c) {
        if (!isLabelCharacter(*c)) {
            return false;
        }
    }
    return true;
}

// Labels separated by single dots, with an optional final dot.
bool hasHostNameSyntax(const char* text) {
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '.') {
        --length;
    }
    if (length == 0 || length > kMaxHostNameLength) {
        return false;
    }
    const char* end = text + length;
    const char* label = text;
    for (const char* c = text; c <= end; ++c) {
        if (c == end || *c == '.') {
            if (!isLabel(label, c)) {
                return false;
            }
            label = c + 1;
        }
    }
    return true;
}

// True for text worth asking the name service about: a strict dotted address or
// a host name. The resolver itself would read loose numeric forms ("127.1",
// "0x7f.1", "1.2.3.4 ") as addresses, and would send names with blanks or
// control characters out to DNS.
bool isResolvableText(const char* text) {
    struct in_addr address {};
    if (inet_pton(AF_INET, text, &address) == 1) {
        return true;
    }
    return inet_aton(text, &address) == 0 && hasHostNameSyntax(text);
}

}  // namespace

int socketStartup() { return 0; }

int socketCleanup() { return 0; }

std::string getLocalIp(const std::string& peer) {
    SockAddr target;
    if (!target.set(peer.empty() ? kDefaultRouteProbe : peer.c_str(), kProbePort)) {
        return kLoopbackIp;
    }
    Socket probe;
    if (!probe.open(SOCK_DGRAM)) {
        return kLoopbackIp;
    }
    SockAddr local;
    bool found = probe.connect(target) == 0 && probe.getLocalAddr(local) == 0 && local.getIp() != 0;
    probe.close();
    return found ? local.getIpText() : kLoopbackIp;
}

int resolveIPv4(const char* host, uint32_t* out) {
    if (host == nullptr || out == nullptr || !isResolvableText(host)) {
        return -1;
    }
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0) {
        return -1;
    }
    int result = -1;
    for (struct addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            *out = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
            result = 0;
            break;
        }
    }
    freeaddrinfo(found);
    return result;
}

int resolveToSockAddr(const char* host, struct sockaddr_in* out) {
    uint32_t address = 0;
    if (out == nullptr || resolveIPv4(host, &address) != 0) {
        return -1;
    }
    out->sin_family = AF_INET;
    out->sin_addr.s_addr = address;
    return 0;
}

bool isDottedIp(const std::string& text) {
    for (char c : text) {
        if (c != '.' && std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

const char* toDottedIp(const std::string& host) {
    if (isDottedIp(host)) {
        return host.c_str();
    }
    uint32_t address = 0;
    return resolveIPv4(host.c_str(), &address) == 0 ? ipToText(address) : nullptr;
}

const char* ipToText(uint32_t networkOrderIp) {
    thread_local char text[INET_ADDRSTRLEN];
    struct in_addr address {};
    address.s_addr = networkOrderIp;
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

std::string getErrorText(uint32_t code) {
    int error = static_cast<int>(code);
    if (strerrorname_np(error) == nullptr) {
        return std::string();
    }
    // The GNU strerror_r (g++ always compiles with _GNU_SOURCE) returns the
    // text, in buffer or in a constant string.
    char buffer[256] = {};
    return strerror_r(error, buffer, sizeof(buffer));
}

bool isWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

bool isInterrupted() { return errno == EINTR; }

void clearSocketError() { errno = 0; }

}  // namespace comn
