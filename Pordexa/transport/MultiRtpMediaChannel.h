#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "MediaPacketQueue.h"
#include "MediaSourceT.h"
#include "MultiRtpRecvThread.h"
#include "RtpMediaChannel.h"
#include "RtpPacker.h"
#include "RtpSocket.h"
#include "RtpUnPacker.h"
#include "Thread.h"

namespace av {

/// The send-and-receive RTP channel over one RtpSocket chosen by its transport
/// (RtpProtocol; any other value is UDP). Packets written to it are queued (the
/// queue is trimmed to the last key frame above 30 packets and emptied above 60)
/// and sent by its send thread while it plays; received packets are unpacked on its
/// receive thread and fanned out. stop delivers what the socket still holds back
/// for ordering; play after stop starts the threads again.
///
/// Concurrency: see RtpMediaChannel. The queue has its own lock; packer, unpacker,
/// direction, payload type and the largest payload are set before play and only
/// read by the threads afterwards.
class MultiRtpMediaChannel : public MediaSourceT<RtpMediaChannel>, public comn::Thread {
public:
    explicit MultiRtpMediaChannel(int protocol);
    ~MultiRtpMediaChannel() override;

    /// "ip:port" (without ':', every address and a pool port). 0, or 2 when the
    /// socket cannot be opened.
    int open(const std::string& url, const std::string& params) override;
    /// stop, then the socket's close; the queue is emptied.
    void close() override;
    bool isOpen() override;
    /// State playing; starts the send thread when the direction sends and the
    /// receive thread when it receives. 0.
    int play() override;
    /// 0; nothing changes.
    int pause() override;
    /// State stopped; the receive thread delivers what is held back and ends, then
    /// the send thread ends.
    void stop() override;

    void onMediaFormat(const MediaFormat&) override {}
    /// Queues a packet for sending: 1 for an empty packet, else the queue's length.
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

    /// The send thread's body.
    int run() override;
    /// The receive thread's body, run on that thread.
    void receiveLoop(MultiRtpRecvThread& thread);
    void onRtpPacket(RtpPacket& packet);
    /// Hands the unpacker's last unit out at the end of the stream.
    void flushUnpacker();
    void deliver(MediaPacket& unit);
    /// Sends the packets of one frame (framePackets) while the channel plays.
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
    std::vector<RtpPacket> framePackets;  // the send thread's, reused frame after frame
};

}  // namespace av
