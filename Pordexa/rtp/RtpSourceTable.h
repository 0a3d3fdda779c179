#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "RtcpPacket.h"
#include "RtpReceivedPacket.h"
#include "SequenceExtender.h"

namespace rtp {

/// What a session knows of one source (RFC 3550 "participant"): its SSRC, the
/// addresses its RTP and RTCP came from (host order; 0 while unknown), its CNAME,
/// and whether it said goodbye.
struct RtpSourceInfo {
    uint32_t ssrc = 0;
    uint32_t rtpIp = 0;
    uint16_t rtpPort = 0;
    uint32_t rtcpIp = 0;
    uint16_t rtcpPort = 0;
    std::string cname;
    bool byeReceived = false;
    bool isOwn = false;
};

/// The sources a session hears from, with the received packets of each kept in
/// extended-sequence order until they are taken, and what the receiver reports say
/// of them. Knows nothing of sockets: the session feeds it what arrives.
///
/// Concurrency: none of its own; the session calls it under its sources lock. The
/// listener is called from inside receive and sweep and must not call back into
/// the table.
class RtpSourceTable {
public:
    /// Hears sources come and go.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void sourceAdded(const RtpSourceInfo& source) = 0;
        virtual void sourceRemoved(const RtpSourceInfo& source) = 0;
        virtual void sourceTimedOut(const RtpSourceInfo& source) = 0;
        virtual void sourceSaidBye(const RtpSourceInfo& source) = 0;
    };

    /// Packets a source may hold before its oldest are dropped (nobody reads them).
    static constexpr size_t kMaxHeldPerSource = 1024;
    /// Sources at most; RTCP naming further SSRCs is ignored.
    static constexpr size_t kMaxSources = 64;

    explicit RtpSourceTable(Listener* listener = nullptr) : listener(listener) {}

    void setListener(Listener* value) { listener = value; }
    /// The session's own SSRC: its packets are kept only when acceptOwn is set, and
    /// it is never reported to the listener.
    void setOwnSsrc(uint32_t ssrc) { ownSsrc = ssrc; }
    void setAcceptOwnPackets(bool accept) { acceptOwn = accept; }
    /// The clock rate that arrival times are converted to for the jitter (Hz).
    void setClockRate(uint32_t rate) { clockRate = rate; }

    /// Files a valid RTP packet (its sender and receive time set) under its source.
    void receiveRtp(RtpReceivedPacketPtr packet);
    /// Reads an RTCP compound from (ip, port) received at nowMs; false when invalid.
    bool receiveRtcp(const uint8_t* bytes, size_t length, uint32_t ip, uint16_t port,
                     uint64_t nowMs);
    /// Times out sources not heard for timeoutMs, and removes sources that said
    /// BYE at least byeDelayMs ago and hold no packets.
    void sweep(uint64_t nowMs, uint64_t timeoutMs, uint64_t byeDelayMs);
    /// Forgets every source and packet (no notifications).
    void clear();

    /// Iteration over the sources that hold packets (the table must not change in
    /// between, which the session's data access guarantees).
    bool gotoFirstWithData();
    bool gotoNextWithData();
    /// The current source of the iteration; null when there is none.
    const RtpSourceInfo* current() const;
    /// Takes the current source's packet with the lowest extended sequence number.
    RtpReceivedPacketPtr takeNext();

    /// Report blocks for the sources heard since the last call (up to 31), nowMs
    /// for the delay since their last sender report.
    std::vector<RtcpReportBlock> makeReportBlocks(uint64_t nowMs);
    size_t size() const { return sources.size(); }

private:
    struct Source {
        RtpSourceInfo info;
        SequenceExtender extender;
        std::deque<RtpReceivedPacketPtr> packets;
        uint64_t lastHeard = 0;
        uint64_t byeTime = 0;
        bool haveRtp = false;
        uint32_t baseSequence = 0;
        uint64_t received = 0;
        uint64_t expectedPrior = 0;
        uint64_t receivedPrior = 0;
        bool heardSinceReport = false;
        double jitter = 0;
        bool haveTransit = false;
        uint32_t lastTransit = 0;
        uint32_t lastSrMiddle = 0;
        uint64_t lastSrTime = 0;
    };
    class Visitor;

    /// The source of ssrc, made (and announced) when new; null when the table is
    /// full or ssrc is our own and own packets are not taken.
    Source* find(uint32_t ssrc, uint64_t nowMs, bool create);
    void updateJitter(Source& source, const RtpReceivedPacket& packet);
    static void insertOrdered(Source& source, RtpReceivedPacketPtr packet);

    Listener* listener;
    std::map<uint32_t, Source> sources;
    std::map<uint32_t, Source>::iterator cursor = sources.end();
    uint32_t ownSsrc = 0;
    bool acceptOwn = true;
    uint32_t clockRate = 90000;
};

}  // namespace rtp
