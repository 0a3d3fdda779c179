#include "MultiRtpMediaChannel.h"

#include "CLog.h"
#include "CodecName.h"
#include "RtcpRtpSocket.h"
#include "RtpPackerFactory.h"
#include "RtpUrl.h"
#include "TcpcRtpSocket.h"
#include "TcpsRtpSocket.h"
#include "UdpRtpSocket.h"

namespace av {

namespace {

constexpr int kSendTimeoutMs = 3000;
constexpr int kSendTries = 3;
constexpr int kRecvTimeoutMs = 3000;
constexpr int kQueueTrim = 30;
constexpr int kQueueLimit = 2 * kQueueTrim;
constexpr int kMinPayload = 512;
constexpr int kMaxPayload = 1460;
// How long the send thread waits for a packet before it looks at its stop flag.
constexpr int kQueueWaitMs = 1000;

std::shared_ptr<RtpSocket> makeSocket(int protocol) {
    switch (protocol) {
        case kRtpTcpActive:
            return std::make_shared<TcpcRtpSocket>();
        case kRtpTcpPassive:
            return std::make_shared<TcpsRtpSocket>();
        case kRtpRtcp:
            return std::make_shared<RtcpRtpSocket>();
        default:
            return std::make_shared<UdpRtpSocket>();
    }
}

}  // namespace

MultiRtpMediaChannel::MultiRtpMediaChannel(int transport)
    : protocol(transport),
      socket(makeSocket(transport)),
      recvThread(std::make_unique<MultiRtpRecvThread>(this)) {
    CLog::debug("MultiRtpMediaChannel. protocol: %d\n", protocol);
}

MultiRtpMediaChannel::~MultiRtpMediaChannel() { close(); }

int MultiRtpMediaChannel::open(const std::string& url, const std::string&) {
    std::string ip;
    int port = 0;
    RtpUrl::parse(url, ip, port);
    return socket->open(ip.c_str(), port) ? 0 : 2;
}

void MultiRtpMediaChannel::close() {
    stop();
    socket->close();
    // Packets of the stream before must not go out when the channel opens again.
    sendQueue.clear();
}

bool MultiRtpMediaChannel::isOpen() { return socket->isOpen(); }

int MultiRtpMediaChannel::play() {
    MediaSourceT<RtpMediaChannel>::play();
    if ((direction & kSendOnly) != 0 && !isRunning()) {
        start();
    }
    if ((direction & kRecvOnly) != 0 && !recvThread->isRunning()) {
        recvThread->start();
    }
    return 0;
}

int MultiRtpMediaChannel::pause() { return 0; }

void MultiRtpMediaChannel::stop() {
    MediaSourceT<RtpMediaChannel>::stop();
    // The thread object stays: a later play starts it again.
    recvThread->stop();
    comn::Thread::stop();
}

void MultiRtpMediaChannel::interrupt() {
    sendQueue.cancelWait();
    socket->wakeup();
}

int MultiRtpMediaChannel::onMediaPacket(MediaPacketPtr& packet) {
    if (!packet || packet->isEmpty()) {
        return 1;
    }
    const int queued = sendQueue.push(packet);
    if (queued > kQueueLimit) {
        sendQueue.clear();
    } else if (queued > kQueueTrim) {
        sendQueue.dropBeforeLastKeyFrame();
    }
    return queued;
}

NetAddress MultiRtpMediaChannel::getLocalAddr() { return socket->getLocalAddr(); }

void MultiRtpMediaChannel::setMaxPayloadSize(int size) {
    // Above the bound a packet with its headers would not fit an Ethernet frame.
    if (size > kMinPayload && size <= kMaxPayload) {
        maxPayloadSize = size;
    }
}

void MultiRtpMediaChannel::setSsrc(uint32_t value) {
    ssrc = value;
    socket->setSsrc(value);
}

void MultiRtpMediaChannel::setPeerAddr(const std::string& ip, int port) {
    peerAddr.set(ip, static_cast<uint16_t>(port));
    socket->setPeer(ip.c_str(), port);
}

void MultiRtpMediaChannel::setPeerMedium(const std::string& media, int type,
                                         const std::string& codec, int, const std::string&) {
    const int mediaType = media == "video" ? MediaPacket::kVideo : MediaPacket::kAudio;
    RtpPackerFactory factory;
    packer = factory.createPacker(codec);
    unpacker = factory.createUnPacker(codec);
    packer->setPayloadType(static_cast<uint8_t>(type));
    packer->init();
    unpacker->init(mediaType, CodecName::getId(codec));
}

void MultiRtpMediaChannel::sendFrame() {
    // Each packet gets up to three tries; one that fails them all is dropped.
    size_t next = 0;
    int tries = 0;
    while (next < framePackets.size() && getState() == kPlaying && !isStopRequested()) {
        const int sent =
            socket->sendMany(framePackets.data() + next,
                             static_cast<int>(framePackets.size() - next), kSendTimeoutMs);
        if (sent > 0) {
            next += static_cast<size_t>(sent);
            tries = 0;
        } else if (++tries >= kSendTries) {
            ++next;
            tries = 0;
        }
    }
}

int MultiRtpMediaChannel::run() {
    try {
        const RtpPacketCallback cut = [this](RtpPacket& packet) { framePackets.push_back(packet); };
        while (!isStopRequested()) {
            MediaPacketPtr packet;
            if (!sendQueue.pop(packet, kQueueWaitMs) || !packet || !packer) {
                continue;
            }
            // The payloads point into the packet, which lives until they are sent.
            framePackets.clear();
            packer->pack(*packet, maxPayloadSize, cut);
            sendFrame();
        }
    } catch (...) {
        // Only memory can run out here; the thread ends, the channel stays usable.
    }
    return 0;
}

void MultiRtpMediaChannel::receiveLoop(MultiRtpRecvThread& thread) {
    const RtpPacketCallback deliverPacket = [this](RtpPacket& packet) { onRtpPacket(packet); };
    while (!thread.shouldStop()) {
        if (!socket->isOpen()) {
            // Nothing to read from: wait for the stop instead of spinning.
            thread.pause(kRecvTimeoutMs);
            continue;
        }
        socket->recv(deliverPacket, kRecvTimeoutMs);
    }
    // The end of the stream: what is still held back for ordering, then the last unit.
    socket->flush(deliverPacket);
    flushUnpacker();
}

void MultiRtpMediaChannel::onRtpPacket(RtpPacket& packet) {
    if (!unpacker) {
        return;
    }
    MediaPacket unit;
    if (unpacker->unpack(packet, unit)) {
        deliver(unit);
    }
}

void MultiRtpMediaChannel::flushUnpacker() {
    MediaPacket unit;
    if (unpacker && unpacker->flush(unit)) {
        deliver(unit);
    }
}

void MultiRtpMediaChannel::deliver(MediaPacket& unit) {
    if (!formatSent && unpacker->getFormat(format)) {
        formatSent = true;
        fireMediaFormat(format);
    }
    auto shared = std::make_shared<MediaPacket>();
    shared->copyFrom(unit);
    fireMediaPacket(shared);
}

}  // namespace av
