/*
 * A receive-only RTP channel on the kit's session. open makes the session and play starts the
 * receive thread. run polls the session, keeps packets of the accepted source in sequence order in
 * packetList, and passes the due ones through handle to the unpacker and through deliver to the
 * sinks. setPeerMedium must come before packets arrive, because handle drops every packet while no
 * unpacker exists. close stops the thread before it ends the session and empties the list, which
 * has no lock of its own.
 */
#include "RecvRtpMediaChannel.h"

#include "CLog.h"
#include "CodecName.h"
#include "RtpPackerFactory.h"
#include "RtpSocket.h"

namespace av {

namespace {

// The longest one receive turn waits for data; limitWait of the held list bounds the wait passed
// to the session.
constexpr int kWaitMs = 3000;
// Three small packets towards the peer open a NAT's way back before its media comes.
constexpr int kOpeningPackets = 3;
const uint8_t kOpeningPayload[] = {0, 0, 0, 1};

}  // namespace

RecvRtpMediaChannel::RecvRtpMediaChannel() : SessionRtpMediaChannel(-1, kSendOnly) {}

RecvRtpMediaChannel::~RecvRtpMediaChannel() { close(); }

int RecvRtpMediaChannel::open(const std::string& url, const std::string&) {
    // A reopen first drops the old thread, session and held packets.
    close();
    if (openSession(url) != 0) {
        return 2;
    }
    current()->setDefaultPayloadType(payloadType);
    return 0;
}

void RecvRtpMediaChannel::close() {
    // The thread goes first: it uses the session and packetList, which are ended and cleared
    // below.
    comn::Thread::stop();
    endSession();
    packetList.clear();
    sourceFilter.reset();
    if (stats.isStarted()) {
        CLog::info("RTP stat. pkt count: %lld, lost: %lld, rate: %f Kbps, bytes: %lld K\n",
                   static_cast<long long>(stats.getPacketCount()),
                   static_cast<long long>(stats.getLostCount()), stats.getRate(),
                   static_cast<long long>(stats.getTotalBytes() / 1024));
        stats.reset();
    }
}

int RecvRtpMediaChannel::play() {
    // A play after stop finds the thread still running and only changes the state.
    if (!isRunning()) {
        start();
    }
    return MediaSourceT<RtpMediaChannel>::play();
}

void RecvRtpMediaChannel::stop() { MediaSourceT<RtpMediaChannel>::stop(); }

void RecvRtpMediaChannel::setPeerAddr(const std::string& ip, int port) {
    CLog::info("setPeerAddr %s:%d\n", ip.c_str(), port);
    auto s = changePeer(ip, port);
    // Packets go only when changePeer returned a session and the port is at least 1; port 0 sends
    // nothing.
    for (int i = 0; s && port >= 1 && i < kOpeningPackets; ++i) {
        s->sendPacket(kOpeningPayload, sizeof(kOpeningPayload));
    }
}

void RecvRtpMediaChannel::setPeerMedium(const std::string& media, int type,
                                        const std::string& codec, int clockRate,
                                        const std::string&) {
    mediaType = mediaTypeOf(media);
    const int id = CodecName::getId(codec);
    if (mediaType == MediaPacket::kAudio) {
        format.audioCodec = id;
        // Audio is taken as mono, with the clock rate used as its sample rate.
        format.channels = 1;
        format.sampleRate = clockRate;
    } else {
        format.codec = id;
    }
    payloadType = static_cast<uint8_t>(type);
    // Each call makes a fresh unpacker that replaces the previous one.
    unpacker = RtpPackerFactory().createUnPacker(codec);
    unpacker->init(mediaType, id);
}

int RecvRtpMediaChannel::run() {
    try {
        const auto keepGoing = [this] { return !isStopRequested(); };
        const auto keep = [this](rtp::RtpReceivedPacketPtr packet) {
            packetList.push(std::move(packet));
        };
        while (!isStopRequested()) {
            auto s = current();
            if (!s) {
                break;
            }
            // What a poll has read is taken at once: left in the session, it would
            // wait out the whole wait below when no more data follows it.
            s->poll();
            s->takeMediaPackets(sourceFilter, keepGoing, keep);
            while (!isStopRequested() && packetList.hasDue(comn::ClockTime::now())) {
                handle(*packetList.pop());
            }
            s->waitForIncomingData(packetList.limitWait(comn::ClockTime::now(), kWaitMs), nullptr);
        }
        // The end of the stream: what is held, in order, then the last unit.
        while (auto packet = packetList.pop()) {
            handle(*packet);
        }
        MediaPacket unit;
        if (unpacker && unpacker->flush(unit)) {
            deliver(unit);
        }
    } catch (...) {
        // Only memory can run out here; the thread ends, the channel stays usable.
    }
    return 0;
}

void RecvRtpMediaChannel::handle(const rtp::RtpReceivedPacket& packet) {
    if (!unpacker) {
        return;
    }
    RtpPacket rtpPacket = toRtpPacket(packet.getHeader());
    // Every packet is counted, also those that complete no unit.
    stats.update(rtpPacket.sequence, rtpPacket.size);
    MediaPacket unit;
    if (unpacker->unpack(rtpPacket, unit)) {
        deliver(unit);
    }
}

void RecvRtpMediaChannel::deliver(MediaPacket& unit) {
    if (!formatSent) {
        // Until the unpacker reports a complete format, the format is fired again before each
        // unit.
        formatSent = unpacker->getFormat(format);
        fireMediaFormat(format);
    }
    auto shared = std::make_shared<MediaPacket>();
    // unit lives on the caller's stack, so the sinks get their own copy.
    shared->copyFrom(unit);
    fireMediaPacket(shared);
}

}  // namespace av
