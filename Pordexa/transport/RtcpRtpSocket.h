#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "BasicRtpSocket.h"
#include "ClockTime.h"
#include "JRTPSession.h"
#include "RtpPacketList.h"
#include "UdpSendDelay.h"

namespace av {

/// RTP over UDP through the kit's RTP session, with RTCP on the port above:
/// sequence numbers and SSRC are the session's; received packets of the one active
/// source are held in extended-sequence order until 16 wait or the first has
/// waited RtpPacketList::kHoldMs. The session listens on every local address.
///
/// Concurrency: see RtpSocket. The socket's lock serialises the session's poll and
/// its end in close; waits, reads and sends run without it. wakeup and close may
/// come from another thread: close clears `opened` first, so a receive in progress
/// stops taking packets, and the session lives until the last user lets it go.
class RtcpRtpSocket : public BasicRtpSocket {
public:
    /// The largest RTP packet: header and a payload of 1460 bytes (+ 24 of slack).
    static constexpr size_t kMaxPacketSize = 1460 + 24;

    /// clock gives the milliseconds of holding, reports and time-outs.
    explicit RtcpRtpSocket(std::function<uint64_t()> clock = &comn::ClockTime::now);
    ~RtcpRtpSocket() override;

    /// A session on port, else on pool ports (an odd port always fails). The ip is
    /// recorded only.
    bool open(const char* ip, int port) override;
    /// BYE ("session closed"), held packets dropped, session released.
    void close() override;
    bool isOpen() override { return current() != nullptr; }
    NetAddress getLocalAddr() override;
    /// Adds (ip, port) as a destination (earlier ones stay) and takes media from ip only.
    bool setPeer(const char* ip, int port) override;
    bool send(const RtpPacket& packet, int timeoutMs) override;
    /// True after every wait while a session exists.
    bool recv(const RtpPacketCallback& deliver, int timeoutMs) override;
    int flush(const RtpPacketCallback& deliver) override;
    bool isConnected() override { return isOpen(); }
    void setSsrc(uint32_t value) override;
    void wakeup() override;

private:
    std::shared_ptr<JRTPSession> current();
    /// Moves what the session received into the held list.
    void takeReceived(JRTPSession& session);
    /// The first held packet when 16 are held or it waited long enough; else null.
    rtp::RtpReceivedPacketPtr popDue();

    std::function<uint64_t()> clock;
    NetAddress localAddr;
    std::shared_ptr<JRTPSession> session;  // under lock
    std::atomic<bool> opened{false};
    std::mutex listLock;  // plain: guards packetList only, nothing called under it
    RtpPacketList packetList{16};
    UdpSendDelay sendDelay;
};

}  // namespace av
