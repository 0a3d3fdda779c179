#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "MediaPacketQueue.h"
#include "RtpPacker.h"
#include "SessionRtpMediaChannel.h"

namespace av {

/// A send-only RTP channel directly on the kit's RTP session (RTCP on the next
/// port). Packets written to it while it plays are queued; its send thread cuts
/// them into payloads of 1160 bytes and sends them with time stamps that keep the
/// packets' own spacing from a random start, and in between drains what the peer
/// sends (RTCP is read and answered; RTP from the peer is dropped).
///
/// Concurrency: see SessionRtpMediaChannel. `sendLock` keeps the session's sends
/// and the drain apart; setPeerAddr and setSsrc use the session from the caller's
/// thread.
class SendRtpMediaChannel : public SessionRtpMediaChannel {
public:
    SendRtpMediaChannel();
    ~SendRtpMediaChannel() override;

    /// A session on the URL's port (or pool ports); starts the send thread. 0, or 2
    /// when no session can be made.
    int open(const std::string& url, const std::string& params) override;
    /// Stops the thread, ends the session with a BYE, empties the queue.
    void close() override;
    /// "local ip:port <--> peer ip:port".
    std::string getName() override;

    /// The packer of the format's codec (its audio codec for media type 1).
    void onMediaFormat(const MediaFormat& value) override;
    /// 1 for an empty packet; 0 (dropped) while not playing; else the queue's length.
    int onMediaPacket(MediaPacketPtr& packet) override;
    void onMediaEvent(int) override {}

    /// Adds the address as a destination, or removes the previous one for port < 1.
    void setPeerAddr(const std::string& ip, int port) override;
    void setPeerMedium(const std::string& media, int payloadType, const std::string& codec,
                       int clockRate, const std::string& formatParameters) override;

    /// Sends one RTP packet on the session's time line: the first at its random
    /// start, each later one moved on by the packet's own time stamp step. 0 or the
    /// session's error.
    virtual int sendPacket(RtpPacket& packet);

    void interrupt() override;

private:
    int run() override;
    /// Reads what arrived (RTCP is answered by the poll) and drops the peer's RTP.
    void drain();

    MediaPacketQueue sendQueue;
    std::shared_ptr<RtpPacker> packer;
    int64_t packetCount = 0;
    uint32_t timestampIncrement = 0;
    uint32_t lastTimestamp = 0;
    std::mutex sendLock;
};

}  // namespace av
