/*
 * Runs a send-only channel on the kit's RTP session. open makes the session, applies a stored peer
 * and starts the thread, and onMediaPacket queues packets only while playing. The run loop
 * alternates drain, which services incoming data under sendLock, with popping one queued packet
 * and handing it to the packer. The packer calls sendPacket once per payload, which moves the
 * session's time stamp on and sends. interrupt cancels both the queue wait and the session wait,
 * so a stop can end the loop.
 */
#include "SendRtpMediaChannel.h"

#include "CLog.h"
#include "RtpPackerFactory.h"
#include "RtpUrl.h"

namespace av {

namespace {

// The fixed payload cut for every packet; maxPayloadSize does not change it.
constexpr int kPayloadSize = 1160;
// The longest the loop waits for a packet before draining again, so incoming data is still
// serviced when no media flows.
constexpr int kQueueWaitMs = 3000;
// Video is paced every eleventh packet, other media after every packet.
constexpr int64_t kVideoPacing = 11;

}  // namespace

// The packer starts as the one made for an empty codec name until onMediaFormat names a codec.
SendRtpMediaChannel::SendRtpMediaChannel()
    : SessionRtpMediaChannel(MediaPacket::kProgramStream, kSendOnly),
      packer(RtpPackerFactory().createPacker("")) {}

SendRtpMediaChannel::~SendRtpMediaChannel() { close(); }

int SendRtpMediaChannel::open(const std::string& url, const std::string&) {
    // Reopening closes first, so an earlier thread and session never run beside the new ones.
    close();
    if (openSession(url) != 0) {
        return 2;
    }
    // A peer stored before open is applied to the new session; changePeer without a session only
    // stores the address.
    if (!peerAddr.isEmpty()) {
        changePeer(peerAddr.ip(), peerAddr.port());
    }
    // Resetting the count makes the first packet of this open set a new time-stamp base in
    // sendPacket.
    packetCount = 0;
    CLog::debug("SendRtpMediaChannel open. %s\n", getName().c_str());
    start();
    return 0;
}

void SendRtpMediaChannel::close() {
    if (isRunning()) {
        CLog::debug("SendRtpMediaChannel close. %s\n", getName().c_str());
        comn::Thread::stop();
    }
    endSession();
    sendQueue.clear();
}

std::string SendRtpMediaChannel::getName() {
    return RtpUrl::format(localAddr.ip(), localAddr.port()) + " <--> " +
           RtpUrl::format(peerAddr.ip(), peerAddr.port());
}

void SendRtpMediaChannel::onMediaFormat(const MediaFormat& value) {
    // For audio channels the format's audio codec picks the packer; video and program stream use
    // codec.
    const int codec = mediaType == MediaPacket::kAudio ? value.audioCodec : value.codec;
    packer = RtpPackerFactory().createPacker(codec);
}

int SendRtpMediaChannel::onMediaPacket(MediaPacketPtr& packet) {
    if (!packet || packet->isEmpty()) {
        return 1;
    }
    // Nothing is queued before play: a channel that is never played would
    // otherwise gather its producer's whole stream.
    if (getState() != kPlaying) {
        return 0;
    }
    return sendQueue.push(packet);
}

void SendRtpMediaChannel::setPeerAddr(const std::string& ip, int port) {
    CLog::info("SendRtpMediaChannel setPeerAddr %s:%d\n", ip.c_str(), port);
    changePeer(ip, port);
}

void SendRtpMediaChannel::setPeerMedium(const std::string& media, int type,
                                        const std::string& codec, int clockRate,
                                        const std::string&) {
    mediaType = mediaTypeOf(media);
    payloadType = static_cast<uint8_t>(type);
    CLog::info(
        "SendRtpMediaChannel setPeerMedium. peer: %s:%d, payload type: %d, codec: %s, "
        "clock rate: %d\n",
        peerAddr.ip().c_str(), peerAddr.port(), type, codec.c_str(), clockRate);
}

int SendRtpMediaChannel::sendPacket(RtpPacket& packet) {
    auto s = current();
    // The first packet sets the base, so its increment is 0 and it goes out at the session's start
    // time.
    if (packetCount == 0) {
        lastTimestamp = packet.timestamp;
    }
    ++packetCount;
    // The step from the packet before moves the session's time line first, so each
    // packet goes out at its own time stamp, counted from the session's start.
    timestampIncrement = packet.timestamp - lastTimestamp;
    lastTimestamp = packet.timestamp;
    // The counters move even without a session, so the step of the next packet stays measured from
    // this one.
    if (!s) {
        return rtp::kRtpNotCreated;
    }
    int result = rtp::kRtpOk;
    {
        std::lock_guard<std::mutex> guard(sendLock);
        s->incrementTimestamp(timestampIncrement);
        result = s->sendPacket(packet.data, static_cast<size_t>(packet.size), payloadType,
                               packet.marker != 0, 0);
    }
    if (result != rtp::kRtpOk) {
        CLog::error("failed to send packet. size:%d\n", packet.size);
    }
    // Pacing: every eleventh video packet (11, 22, ...) or every packet of other media is followed
    // by a short wait on the session.
    if (mediaType != MediaPacket::kVideo || packetCount % kVideoPacing == 0) {
        bool available = false;
        s->waitForIncomingData(1, &available);
    }
    return result;
}

void SendRtpMediaChannel::interrupt() {
    sendQueue.cancelWait();
    SessionRtpMediaChannel::interrupt();
}

void SendRtpMediaChannel::drain() {
    auto s = current();
    if (!s) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(sendLock);
        s->poll();
    }
    bool available = false;
    s->waitForIncomingData(0, &available);
    // sendLock is held across the whole data access, so no send interleaves with reading the
    // sources.
    std::lock_guard<std::mutex> guard(sendLock);
    s->beginDataAccess();
    for (bool more = s->gotoFirstSourceWithData(); more && !isStopRequested();
         more = s->gotoNextSourceWithData()) {
        // Each packet is fetched and dropped; the stop check ends a long backlog early.
        while (!isStopRequested() && s->getNextPacket()) {
        }
    }
    s->endDataAccess();
}

int SendRtpMediaChannel::run() {
    try {
        // Send results are ignored here (sendPacket logs errors), so one failed packet does not
        // stop the rest of the frame.
        const RtpPacketCallback send = [this](RtpPacket& packet) { sendPacket(packet); };
        while (!isStopRequested()) {
            drain();
            MediaPacketPtr packet;
            // An unsuccessful pop, such as after the wait runs out, sends nothing, and the loop
            // drains again.
            if (sendQueue.pop(packet, kQueueWaitMs) && packet && !packet->isEmpty() && packer) {
                packer->pack(*packet, kPayloadSize, send);
            }
        }
    } catch (...) {
        // Only memory can run out here; the thread ends, the channel stays usable.
    }
    return 0;
}

}  // namespace av
