/*
 * Sends a WS-Discovery probe over one UDP socket and gathers the answers. openSocket checks and
 * binds the local address. probe sends the envelope to the multicast group, sends it once more
 * after 100 ms, and reads datagrams until the wait ends or kMaxDevices devices are seen. Each
 * datagram is parsed by OnvifReplies against this probe's message id, and matches are deduplicated
 * by device id and by address before being appended. SocketCloser closes the socket on every
 * return.
 */
#include "WsDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "ClockTime.h"
#include "OnvifReplies.h"
#include "OnvifResult.h"
#include "SecureRandom.h"
#include "SoapEnvelope.h"
#include "Socket.h"

namespace onvif {

namespace {

constexpr char kGroup[] = "239.255.255.250";
constexpr uint16_t kPort = 3702;
// The repeat of the probe follows after this pause (within the protocol's
// 50 to 250 ms for UDP repeats).
constexpr int kRepeatAfterMs = 100;
constexpr int kMaxDatagram = 65536;

// Closes the socket when the probe ends, however it ends.
struct SocketCloser {
    comn::Socket& socket;
    ~SocketCloser() { socket.close(); }
};

// kOnvifOk or the failure, with its words in error.
int openSocket(comn::Socket& socket, const std::string& localAddress, std::string& error) {
    in_addr local{};
    // An empty address skips parsing, and the multicast interface option below is then not set
    // either.
    if (!localAddress.empty() && inet_pton(AF_INET, localAddress.c_str(), &local) != 1) {
        error = "not an IPv4 address: " + localAddress;
        return kOnvifBadArgument;
    }
    // Port 0 lets the system pick the source port, which is where unicast answers come back.
    if (!socket.open(SOCK_DGRAM) || socket.bind(comn::SockAddr(localAddress, 0)) != 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return kOnvifNetwork;
    }
    // Multicast leaves through the chosen interface; the default time to live
    // of 1 keeps the probe on the local network.
    if (!localAddress.empty() &&
        setsockopt(socket.getHandle(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)) != 0) {
        error = std::string("multicast interface: ") + std::strerror(errno);
        return kOnvifNetwork;
    }
    return kOnvifOk;
}

}  // namespace

WsDiscovery::WsDiscovery(const std::string& localAddress, int waitMs)
    : localAddress_(localAddress), waitMs_(std::max(waitMs, 0)) {}

int WsDiscovery::probe(std::vector<std::string>& addresses) {
    lastError_.clear();
    comn::Socket socket;
    // Declared after socket, so it is destroyed first and closes the socket on every return path.
    SocketCloser closer{socket};
    const int opened = openSocket(socket, localAddress_, lastError_);
    if (opened != kOnvifOk) {
        return opened;
    }
    const std::string messageId = makeUuidUrn();
    const std::string probe = SoapEnvelope::probe(messageId);
    const comn::SockAddr group(kGroup, kPort);
    // An empty message id counts as a failed send, as does a send error.
    if (messageId.empty() ||
        socket.sendTo(probe.data(), static_cast<int>(probe.size()), 0, group) < 0) {
        lastError_ = std::string("probe: ") + std::strerror(errno);
        return kOnvifNetwork;
    }
    const uint64_t start = comn::ClockTime::now();
    // end lies waitMs_ after start; with the default 2000 ms wait and start = 0, end = 2000.
    const uint64_t end = start + static_cast<uint64_t>(waitMs_);
    bool repeated = false;
    std::set<std::string> seenDevices;
    std::set<std::string> seenAddresses;
    std::string datagram(kMaxDatagram, '\0');
    int found = 0;
    // The clock is read again on each pass, so the loop ends at the wait's end or once kMaxDevices
    // devices are seen, whichever comes first.
    for (uint64_t now = start; now < end && seenDevices.size() < kMaxDevices;
         now = comn::ClockTime::now()) {
        const uint64_t repeatAt = start + kRepeatAfterMs;
        if (!repeated && now >= repeatAt) {
            socket.sendTo(probe.data(), static_cast<int>(probe.size()), 0, group);
            repeated = true;
        }
        // Before the repeat, the wait is cut off at the repeat time so the second probe goes out
        // on time. With start = 0 and now = 30, it waits 70 ms; after the repeat it waits up to
        // end.
        const uint64_t until = repeated ? end : std::min(end, repeatAt);
        if (!socket.waitReadable(static_cast<int>(until - now))) {
            // A false wait only leads to a new clock reading; the loop condition decides whether
            // to go on.
            continue;
        }
        // The sender is not kept; the device address comes from the answer's content.
        const int length = socket.recvFrom(&datagram[0], kMaxDatagram, 0, nullptr);
        std::vector<ProbeMatch> matches;
        // Empty or unreadable answers, and answers to another message id, are skipped without
        // ending the wait.
        if (length <= 0 || !OnvifReplies::readProbeMatches(
                               datagram.data(), static_cast<size_t>(length), messageId, matches)) {
            continue;
        }
        for (const ProbeMatch& match : matches) {
            // A device is known by its endpoint reference, or by its address when it sends none,
            // so its answers to both probes count once.
            const std::string& id = match.endpoint.empty() ? match.address : match.endpoint;
            // The device set is filled first. A new endpoint that reports an address already
            // listed is marked as seen but not appended again.
            if (seenDevices.size() < kMaxDevices && seenDevices.insert(id).second &&
                seenAddresses.insert(match.address).second) {
                addresses.push_back(match.address);
                ++found;
            }
        }
    }
    return found;
}

}  // namespace onvif
