#include "MultiRtpMediaChannel.h"

#include <algorithm>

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

/// Sends that never wait (UDP) go through the shared send loop.
bool sendsInLoop(int protocol) {
    return protocol != kRtpTcpActive && protocol != kRtpTcpPassive && protocol != kRtpRtcp;
}

}  // namespace

MultiRtpMediaChannel::MultiRtpMediaChannel(int transport)
    : protocol(transport),
      socket(makeSocket(transport)),
      recvThread(std::make_unique<MultiRtpRecvThread>(this)),
      sendLoop(sendsInLoop(transport) ? RtpSendLoop::shared() : nullptr),
      cutIntoFramePackets([this](RtpPacket& packet) { framePackets.push_back(packet); }) {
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
    if ((direction & kSendOnly) != 0) {
        if (!sendLoop) {
            start();
        } else if (!inSendLoop) {
            inSendLoop = true;
            sendLoop->add(this);
            sendLoop->wake(this);  // what was queued before
        }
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
    if (inSendLoop) {
        inSendLoop = false;
        sendLoop->remove(this);
    }
    comn::Thread::stop();
    dropFrame();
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
    if (sendLoop) {
        sendLoop->wake(this);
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

bool MultiRtpMediaChannel::sendQueued(int budget) {
    while (budget > 0) {
        if (nextPacket == framePackets.size() && !takeFrame()) {
            return false;
        }
        const int count = static_cast<int>(
            std::min(static_cast<size_t>(budget), framePackets.size() - nextPacket));
        const int sent =
            getState() == kPlaying ? socket->sendMany(&framePackets[nextPacket], count, 0) : 0;
        if (sent < 1) {
            dropFrame();  // stopping, or the socket is closed
            return false;
        }
        nextPacket += static_cast<size_t>(sent);
        budget -= sent;
    }
    return nextPacket < framePackets.size() || !sendQueue.empty();
}

bool MultiRtpMediaChannel::takeFrame() {
    MediaPacketPtr packet;
    while (sendQueue.pop(packet)) {
        packFrame(std::move(packet));
        if (!framePackets.empty()) {
            return true;
        }
    }
    dropFrame();
    return false;
}

void MultiRtpMediaChannel::packFrame(MediaPacketPtr packet) {
    dropFrame();
    if (!packet || !packer) {
        return;
    }
    // The payloads point into the packet, which is held until they are sent.
    frame = std::move(packet);
    packer->pack(*frame, maxPayloadSize, cutIntoFramePackets);
}

void MultiRtpMediaChannel::dropFrame() {
    frame.reset();
    framePackets.clear();
    nextPacket = 0;
}

void MultiRtpMediaChannel::sendFrame() {
    // Each packet gets up to three tries; one that fails them all is dropped.
    int tries = 0;
    while (nextPacket < framePackets.size() && getState() == kPlaying && !isStopRequested()) {
        const int sent =
            socket->sendMany(&framePackets[nextPacket],
                             static_cast<int>(framePackets.size() - nextPacket), kSendTimeoutMs);
        if (sent > 0) {
            nextPacket += static_cast<size_t>(sent);
            tries = 0;
        } else if (++tries >= kSendTries) {
            ++nextPacket;
            tries = 0;
        }
    }
}

int MultiRtpMediaChannel::run() {
    try {
        while (!isStopRequested()) {
            MediaPacketPtr packet;
            if (sendQueue.pop(packet, kQueueWaitMs)) {
                packFrame(std::move(packet));
                sendFrame();
            }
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
