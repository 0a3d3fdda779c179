#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "MediaPacketQueue.h"
#include "MediaSourceT.h"
#include "MultiRtpRecvThread.h"
#include "RtpMediaChannel.h"
#include "RtpPacker.h"
#include "RtpSendLoop.h"
#include "RtpSocket.h"
#include "RtpUnPacker.h"
#include "Thread.h"

namespace av {

/// The send-and-receive RTP channel over one RtpSocket chosen by its transport
/// (RtpProtocol; any other value is UDP). Packets written to it are queued (the
/// queue is trimmed to the last key frame above 30 packets and emptied above 60)
/// and sent while it plays: over UDP by the process's send loop (RtpSendLoop, one
/// thread and one pacing timer for every channel), over TCP and through the RTP
/// session by a send thread of its own, whose sends may wait for the connection.
/// Received packets are unpacked on its receive thread and fanned out. stop
/// delivers what the socket still holds back for ordering; play after stop sends
/// and receives again.
///
/// Concurrency: see RtpMediaChannel. The queue has its own lock; packer, unpacker,
/// direction, payload type and the largest payload are set before play and only
/// read by the sending and receiving threads afterwards; the frame being sent
/// belongs to whichever sends (the loop's thread or the send thread, never both).
class MultiRtpMediaChannel : public MediaSourceT<RtpMediaChannel>,
                             public comn::Thread,
                             private RtpPacedSender {
public:
    explicit MultiRtpMediaChannel(int protocol);
    ~MultiRtpMediaChannel() override;

    /// "ip:port" (without ':', every address and a pool port). 0, or 2 when the
    /// socket cannot be opened.
    int open(const std::string& url, const std::string& params) override;
    /// stop, then the socket's close; the queue is emptied.
    void close() override;
    bool isOpen() override;
    /// State playing; sending starts when the direction sends (UDP: in the send
    /// loop) and the receive thread when it receives. 0.
    int play() override;
    /// 0; nothing changes.
    int pause() override;
    /// State stopped; the receive thread delivers what is held back and ends, then
    /// sending ends (the frame being sent is dropped).
    void stop() override;

    void onMediaFormat(const MediaFormat&) override {}
    /// Queues a packet for sending (and wakes the send loop): 1 for an empty
    /// packet, else the queue's length.
    int onMediaPacket(MediaPacketPtr& packet) override;
    void onMediaEvent(int) override {}

    NetAddress getLocalAddr() override;
    /// Taken when 512 < size <= 1460.
    void setMaxPayloadSize(int size) override;
    void setPayloadType(uint8_t type) override { payloadType = type; }
    uint8_t getPayloadType() override { return payloadType; }
    void setSsrc(uint32_t value) override;
    uint32_t getSsrc() override { return ssrc; }
    void setDirection(int value) override { direction = value; }
    int getDirection() override { return direction; }
    void setPeerAddr(const std::string& ip, int port) override;
    /// Makes the packer and unpacker of the codec (the packer with payloadType).
    void setPeerMedium(const std::string& media, int payloadType, const std::string& codec,
                       int clockRate, const std::string& formatParameters) override;
    NetAddress getPeerAddr() override { return peerAddr; }

    /// Wakes the send thread (its stop).
    void interrupt() override;

    /// The transport, as given at construction (other values mean UDP).
    int getProtocol() const { return protocol; }

private:
    friend class MultiRtpRecvThread;

    /// The send thread's body (not over UDP).
    int run() override;
    /// The send loop's call: up to budget packets of the queue, at once.
    bool sendQueued(int budget) override;
    /// The receive thread's body, run on that thread.
    void receiveLoop(MultiRtpRecvThread& thread);
    void onRtpPacket(RtpPacket& packet);
    /// Hands the unpacker's last unit out at the end of the stream.
    void flushUnpacker();
    void deliver(MediaPacket& unit);
    /// Cuts the next queued frame into framePackets; false when nothing is queued.
    bool takeFrame();
    /// Cuts packet into framePackets (slices of it, valid while it is held).
    void packFrame(MediaPacketPtr packet);
    /// Forgets the frame being sent.
    void dropFrame();
    /// Sends the packets of one frame (framePackets) while the channel plays,
    /// waiting and trying again as the transport needs (the send thread).
    void sendFrame();

    int protocol;
    std::shared_ptr<RtpSocket> socket;
    NetAddress peerAddr;
    int direction = kSendRecv;
    uint8_t payloadType = 96;
    uint32_t ssrc = 0;
    std::atomic<int> maxPayloadSize{1160};
    MediaPacketQueue sendQueue;
    std::shared_ptr<RtpPacker> packer;
    std::shared_ptr<RtpUnPacker> unpacker;
    std::unique_ptr<MultiRtpRecvThread> recvThread;
    bool formatSent = false;
    /// UDP: the loop that sends; null over the other transports.
    std::shared_ptr<RtpSendLoop> sendLoop;
    bool inSendLoop = false;  ///< added to the loop (SIP thread)
    // The frame being sent, reused frame after frame (whoever sends).
    MediaPacketPtr frame;
    std::vector<RtpPacket> framePackets;
    size_t nextPacket = 0;
    const RtpPacketCallback cutIntoFramePackets;
};

}  // namespace av
