/*
 * Implements a bare UDP peer for the SIP tests, plus text helpers that read and build SIP
 * messages. The constructor binds to port 0 so the kernel picks a free port, then reads it back.
 * send always aims at 127.0.0.1. receive polls for a single datagram, and receiveStarting skips
 * datagrams until one matches a prefix or the deadline passes. header, param, firstLine and body
 * pull pieces out of raw text, and answer combines header and param to copy a request's dialog
 * headers into a response.
 */
#include "UdpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <vector>

namespace sipua_test {

// Port 0 in the zeroed address lets the kernel choose a free port; getsockname then reads back the
// chosen one, which is what port() reports.
UdpPeer::UdpPeer(const char* address) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
}

UdpPeer::~UdpPeer() { close(fd_); }

bool UdpPeer::send(const std::string& text, int port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(static_cast<uint16_t>(port));
    return sendto(fd_, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer),
                  sizeof peer) == static_cast<ssize_t>(text.size());
}

// A timeout (poll returns 0) and an error (-1) both give an empty string, and so does an empty
// datagram. The 65536-byte buffer is larger than any UDP payload, so a datagram is never cut
// short.
std::string UdpPeer::receive(int timeoutMs) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) {
        return {};
    }
    std::vector<char> buffer(65536);
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

// Each receive gets only the time left, so the total wait stays near timeoutMs even when datagrams
// are skipped. For example, with 1000 ms and a non-matching datagram after 300 ms, the next
// receive waits about 700 ms. At most 100 datagrams are examined.
std::string UdpPeer::receiveStarting(const std::string& prefix, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int i = 0; i < 100; ++i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            break;
        }
        std::string message = receive(static_cast<int>(left));
        if (message.compare(0, prefix.size(), prefix) == 0) {
            return message;
        }
    }
    return {};
}

std::string header(const std::string& message, const std::string& name) {
    std::istringstream lines(message);
    std::string line;
    // Stops at the blank line that ends the headers (getline leaves its \r), so body text never
    // matches; the start line is scanned like a header line.
    while (std::getline(lines, line) && line != "\r" && !line.empty()) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, colon);
        // Only spaces are trimmed: "Via  :  SIP/2.0/UDP ..." gives key Via and value "SIP/2.0/UDP
        // ...". Names match exactly apart from case, so a compact form such as v is not found
        // under Via.
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            std::string value = line.substr(colon + 1);
            size_t first = value.find_first_not_of(' ');
            value = first == std::string::npos ? "" : value.substr(first);
            if (!value.empty() && value.back() == '\r') {
                value.pop_back();
            }
            return value;
        }
    }
    return {};
}

std::string firstLine(const std::string& message) {
    size_t end = message.find("\r\n");
    return message.substr(0, end);
}

// The parameter must follow a semicolon, and start skips both the ; and the =. For
// "<sip:a@h>;tag=x1;lr" and tag, the value is x1. It ends at the next ;, >, comma or space, or at
// the end of the string.
std::string param(const std::string& value, const std::string& name) {
    size_t pos = value.find(";" + name + "=");
    if (pos == std::string::npos) {
        return {};
    }
    size_t start = pos + name.size() + 2;
    size_t end = value.find_first_of(";>, ", start);
    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string body(const std::string& message) {
    size_t pos = message.find("\r\n\r\n");
    return pos == std::string::npos ? std::string() : message.substr(pos + 4);
}

// Each copied header is the first of its name, so only a request's top Via is echoed. extra is
// appended verbatim and must end its own lines with CRLF. Content-Length is counted from content.
std::string answer(const std::string& request, int status, const std::string& reason,
                   const std::string& toTag, const std::string& extra, const std::string& content) {
    std::string to = header(request, "To");
    if (!toTag.empty() && param(to, "tag").empty()) {
        to += ";tag=" + toTag;
    }
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    text += "Via: " + header(request, "Via") + "\r\n";
    text += "From: " + header(request, "From") + "\r\n";
    text += "To: " + to + "\r\n";
    text += "Call-ID: " + header(request, "Call-ID") + "\r\n";
    text += "CSeq: " + header(request, "CSeq") + "\r\n";
    text += extra;
    text += "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
    return text;
}

}  // namespace sipua_test
