#pragma once

#include <cstdint>
#include <memory>

#include "RtpPacketList.h"
#include "RtpSourceFilter.h"
#include "RtpStatistics.h"
#include "RtpUnPacker.h"
#include "SessionRtpMediaChannel.h"

namespace av {

/// A receive-only RTP channel directly on the kit's RTP session (RTCP on the next
/// port: receiver reports about every 5 s, BYE on close), used for voice
/// broadcast. Its receive thread, started by play, takes the packets of the one
/// active source, counts them, puts them in order (16 held, or until the first has
/// waited RtpPacketList::kHoldMs) and fans the unpacked units out; at close it
/// delivers what is still held and logs the statistics.
///
/// Concurrency: see SessionRtpMediaChannel. The session is used by the receive
/// thread between open and close, and by setPeerAddr and setSsrc from the caller's
/// thread (the session locks itself). Sinks are called on the receive thread.
class RecvRtpMediaChannel : public SessionRtpMediaChannel {
public:
    RecvRtpMediaChannel();
    ~RecvRtpMediaChannel() override;

    /// A session on the URL's port (or pool ports). 0, or 2 when none can be made.
    int open(const std::string& url, const std::string& params) override;
    /// Stops the thread, ends the session with a BYE, logs the statistics.
    void close() override;
    /// Starts the receive thread; state playing.
    int play() override;
    /// State stopped only: packets keep reaching the sinks until close.
    void stop() override;

    void onMediaFormat(const MediaFormat&) override {}
    int onMediaPacket(MediaPacketPtr&) override { return 0; }
    void onMediaEvent(int) override {}

    /// Adds the address as a destination and sends it three small packets (so a
    /// NAT on the way lets the peer's media in), or removes the previous one for
    /// port < 1. Media is then taken from that IP only.
    void setPeerAddr(const std::string& ip, int port) override;
    void setPeerMedium(const std::string& media, int payloadType, const std::string& codec,
                       int clockRate, const std::string& formatParameters) override;

private:
    int run() override;
    void handle(const rtp::RtpReceivedPacket& packet);
    void deliver(MediaPacket& unit);

    std::shared_ptr<RtpUnPacker> unpacker;
    bool formatSent = false;
    RtpPacketList packetList{16};
    RtpSourceFilter sourceFilter;
    RtpStatistics stats;
};

}  // namespace av
