#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// Process-wide helpers around the IPv4 sockets: library start and stop, name
// resolution, the local address and error texts. None keeps state or takes a
// lock; every one may be called from any thread.

namespace comn {

/// Prepares the socket library for use. POSIX sockets need nothing (sends pass
/// MSG_NOSIGNAL, so SIGPIPE stays untouched): always 0 (1 would mean failure).
int socketStartup();

/// Counterpart of socketStartup: nothing to release, always 0.
int socketCleanup();

/// The address of the local interface that routes to peer (an IPv4 text or a
/// host name), found by connecting a UDP socket and reading its local address;
/// no datagram is sent. Without a peer, the interface of the default route.
/// "127.0.0.1" when the peer does not resolve or no route leads to it.
std::string getLocalIp(const std::string& peer = std::string());

/// Resolves host through the name service, IPv4 only, and stores the first
/// address (network order) in out. 0 on success; -1 when host is null, is no
/// host name (spaces, control characters, loose numeric forms like "127.1" or
/// "0x7f.1"), does not resolve, or out is null.
int resolveIPv4(const char* host, uint32_t* out);

/// resolveIPv4 into an address record: sets its family to IPv4 and its address;
/// the port is left as it was. 0 on success, -1 on failure (out untouched).
int resolveToSockAddr(const char* host, struct sockaddr_in* out);

/// True when every character of text is a digit or '.' (true for an empty
/// text). Says nothing about whether the text is a valid address.
bool isDottedIp(const std::string& text);

/// host itself when isDottedIp(host) holds (valid for host's lifetime),
/// otherwise the dotted text of its resolved address in this thread's text
/// buffer (see ipToText). Null when host does not resolve.
const char* toDottedIp(const std::string& host);

/// Dotted text of an address in network order. The text lives in a buffer of
/// the calling thread, valid until that thread's next call of ipToText,
/// toDottedIp or SockAddr::getIpText; other threads never overwrite it.
const char* ipToText(uint32_t networkOrderIp);

/// The system's message text for an errno code (thread-safe); empty when the
/// system knows no such code.
std::string getErrorText(uint32_t code);

/// True when error says that a non-blocking call could not complete at once:
/// EAGAIN/EWOULDBLOCK, or EINPROGRESS of a non-blocking connect.
bool isWouldBlock(int error);

/// True when the calling thread's last error (errno) is EINTR.
bool isInterrupted();

/// Sets the calling thread's last error (errno) to 0.
void clearSocketError();

}  // namespace comn
