#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "ClockTime.h"
#include "RtpSession.h"
#include "RtpSourceFilter.h"

namespace av {

/// The kit's RTP session: RTP and RTCP on one port pair of every local address,
/// kept in step with the peer it hears (symmetric RTP). Media is read only from
/// the peer's IP once known (setPeerIp, or latched from the first sender); a
/// source heard from that IP becomes a destination (at most kMaxLearned of them),
/// and stops being one when it says BYE or falls silent, unless the owner named the
/// same address as its peer (addPeer): that one stays until removePeer. So a
/// session that is told its peer's address late, or never, still answers the peer
/// that talks to it, and its BYE reaches the peer it was told of.
///
/// Concurrency: see rtp::RtpSession. The notifications run on the polling thread;
/// setPeerIp may come from any thread.
class JRTPSession : public rtp::RtpSession {
public:
    /// Destinations learned from sources at most (a peer with more SSRCs than this
    /// gets no further copies).
    static constexpr size_t kMaxLearned = 4;

    explicit JRTPSession(std::function<uint64_t()> clock = &comn::ClockTime::now);
    ~JRTPSession() override = default;

    /// The kit's set-up on an even port: 1/90000 s time stamps, own packets
    /// accepted, the SSRC when not 0, 4 MB RTP buffers, then maxPacketSize, no
    /// default time stamp increment, no default marker. 0 or the session's error.
    int open(uint16_t port, uint32_t ssrc, size_t maxPacketSize);

    /// The peer's IPv4 address in host order; 0 = not known (take the first sender).
    void setPeerIp(uint32_t ip);
    /// Adds (ip, port) (host order) as a destination that the owner named: sources
    /// that go do not take it away. 0 or the session's error.
    int addPeer(uint32_t ip, uint16_t port);
    /// Removes a destination named by addPeer. 0 or the session's error.
    int removePeer(uint32_t ip, uint16_t port);

    /// Takes the received packets that carry media for the kit, between begin and
    /// end of data access, while keepGoing() holds: packets whose extension data
    /// starts with 001 in its top three bits, and packets of any SSRC but the
    /// filter's active one, are dropped; every other goes to take.
    void takeMediaPackets(RtpSourceFilter& filter, const std::function<bool()>& keepGoing,
                          const std::function<void(rtp::RtpReceivedPacketPtr)>& take);

    /// Whether a source ever timed out (nothing reads it but the tests).
    bool hasTimedOut() const { return timedOut; }

protected:
    void onNewSource(const rtp::RtpSourceInfo& source) override;
    void onRemoveSource(const rtp::RtpSourceInfo&) override {}
    void onTimeout(const rtp::RtpSourceInfo& source) override;
    void onBye(const rtp::RtpSourceInfo& source) override;
    bool acceptSender(uint32_t ip, uint16_t port) override;

private:
    /// The address to answer a source at: where its RTP came from, else where its
    /// RTCP came from with the port less one. False when neither is known.
    static bool answerAddress(const rtp::RtpSourceInfo& source, uint32_t& ip, uint16_t& port);
    void forget(const rtp::RtpSourceInfo& source);

    std::atomic<uint32_t> peerIp{0};
    std::atomic<uint32_t> latchedIp{0};
    std::atomic<bool> timedOut{false};
    std::mutex learnedLock;
    std::map<uint32_t, std::pair<uint32_t, uint16_t>> learned;  // SSRC -> destination
    std::set<std::pair<uint32_t, uint16_t>> named;              // by addPeer
};

/// Makes a session of the kit's set-up on port, or, when that fails (taken, odd,
/// 0), on pool ports, RtpPort::count() + 1 tries in all. The session and its port, or null.
std::shared_ptr<JRTPSession> openKitSession(int port, uint32_t ssrc, size_t maxPacketSize,
                                            const std::function<uint64_t()>& clock,
                                            uint16_t& boundPort);

}  // namespace av
