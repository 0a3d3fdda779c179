/*
 * Connects a stream source to the media graph. The constructor registers the channel as the
 * source's sink. Control calls from the session are forwarded to the source, or answered with
 * kNoSource when there is none. The source's format, packet and event callbacks come back here.
 * onMediaFormat stores the converted format in the member that onMediaPacket then reads for codec
 * and clocks, so packets are handled by the last format reported. Each outgoing packet is stamped
 * on the 90 kHz clock and is either a byte copy of program stream or the muxer's output.
 */
#include "MStreamMediaChannel.h"

#include "MFormatUtil.h"
#include "MediaClock.h"

namespace av {

namespace {

// Returned by every control call that has no source to forward to.
constexpr int kNoSource = 2;
// Reported by getFlags for any source that is not live, and also when there is no source at all.
constexpr int kRecordedFlags = 14;
// Assumed when the format declares a clock below 1, so a time of 1000000 becomes 90000.
constexpr int kMicrosecondClock = 1000000;

// Converts t from clock Hz to 90 kHz, e.g. at 1000000 Hz, 1500000 gives 1 * 90000 + 500000 * 90000
// / 1000000 = 135000.
int64_t rescale(int64_t t, int clock) { return rescaleTime(t, clock, kProgramStreamClock); }

}  // namespace

MStreamMediaChannel::MStreamMediaChannel(std::shared_ptr<MStreamSource> given)
    : source(std::move(given)) {
    if (source) {
        // From here on the source may call the MStreamSink methods on its own thread; all members
        // are already constructed by the time the body runs.
        source->setSink(this);
    }
}

MStreamMediaChannel::~MStreamMediaChannel() {
    removeAllSinks();
    if (source) {
        // The source may outlive the channel (the session shares it): it must not
        // call back into a channel that is gone.
        source->setSink(nullptr);
        source->close();
    }
}

int MStreamMediaChannel::open(const std::string& address, const std::string& params) {
    if (!source) {
        return kNoSource;
    }
    // The URL is kept even when the source then fails to open it.
    url = address;
    return source->open(address.c_str(), params.c_str());
}

void MStreamMediaChannel::close() {
    removeAllSinks();
    if (source) {
        source->close();
    }
}

bool MStreamMediaChannel::isOpen() { return source && source->isOpen(); }

int MStreamMediaChannel::play() {
    // The base state changes first, and even when there is no source to drive.
    MediaSourceT<MediaChannel>::play();
    return source ? source->play() : kNoSource;
}

int MStreamMediaChannel::pause() {
    MediaSourceT<MediaChannel>::pause();
    return source ? source->pause() : kNoSource;
}

void MStreamMediaChannel::stop() {
    MediaSourceT<MediaChannel>::stop();
    if (source) {
        source->stop();
    }
}

int MStreamMediaChannel::getFlags() { return source && source->isLive() ? 0 : kRecordedFlags; }

int MStreamMediaChannel::getDuration() { return source ? source->getDuration() : 0; }

int64_t MStreamMediaChannel::getTime() { return source ? source->getCurrentTime() : 0; }

bool MStreamMediaChannel::isSeekable() { return source && source->isSeekable(); }

int MStreamMediaChannel::seek(int64_t position) {
    return source ? source->seek(position) : kNoSource;
}

int MStreamMediaChannel::setScale(double scale) {
    return source ? source->setScale(scale) : kNoSource;
}

// Normal speed, 1.0, is reported when there is no source.
double MStreamMediaChannel::getScale() { return source ? source->getScale() : 1.0; }

int MStreamMediaChannel::seekTo(int64_t position, int64_t end) {
    return source ? source->seekRange(position, end) : kNoSource;
}

// The channel takes no media on its sink face: formats are ignored and packets are answered with
// 0.
void MStreamMediaChannel::onMediaFormat(const MediaFormat&) {}

int MStreamMediaChannel::onMediaPacket(MediaPacketPtr&) { return 0; }

void MStreamMediaChannel::onMediaFormat(const MFormat* given) {
    if (given == nullptr) {
        return;
    }
    // format is a member, so toProgramStreamTime and onMediaPacket read its codec and clocks for
    // every later packet.
    MFormatUtil::toMediaFormat(*given, format);
    fireMediaFormat(format);
    // Program stream is copied through unmuxed, so the muxer is only set up for elementary-stream
    // codecs.
    if (format.codec != MCODEC_PS) {
        muxer.setCodec(format.codec, format.audioCodec);
    }
}

void MStreamMediaChannel::onMediaPacket(const MPacket* packet) {
    // Null, data-less, empty or negative-size packets are dropped without any event.
    if (packet == nullptr || packet->data == nullptr || packet->size < 1) {
        return;
    }
    // A cleared pooled packet, or a plain one once the pool's kept packets are all out.
    MediaPacketPtr output = packets.get();
    // Computed once, so the muxer and the outgoing packet carry the same 90 kHz time.
    const int64_t pts = toProgramStreamTime(*packet);
    bool made = false;
    if (format.codec == MCODEC_PS) {
        made = output->setData(packet->data, static_cast<size_t>(packet->size));
    } else if (packet->type != MPACKET_VIDEO) {
        made = muxer.muxAudio(packet->data, packet->size, pts, *output);
    } else {
        // The DTS uses the video clock alone, without the audio fallback; without the DTS flag the
        // pts stands in.
        const int64_t dts =
            (packet->flags & MPACKET_FLAG_DTS) != 0
                ? rescale(packet->dts, format.clockRate >= 1 ? format.clockRate : kMicrosecondClock)
                : pts;
        made = muxer.muxVideo(packet->data, packet->size, (packet->flags & MPACKET_FLAG_KEY) != 0,
                              pts, dts, *output);
    }
    // A failed copy or mux drops the packet, and nothing is fired for it.
    if (!made) {
        return;
    }
    // The packet keeps the type of the frame it came from, although it holds
    // program stream.
    output->setType(packet->type);
    output->setPts(pts);
    // Flags and duration are copied from the source packet as they are.
    output->setFlags(packet->flags);
    output->setDuration(packet->duration);
    fireMediaPacket(output);
}

void MStreamMediaChannel::onMediaEvent(int event) { fireMediaEvent(event); }

// Video in the format's clockRate; audio in its audioClockRate, or clockRate when
// that is not given; a clock that is not given means microseconds, the time of the
// public records. Program stream that passes through is stamped the same way.
int64_t MStreamMediaChannel::toProgramStreamTime(const MPacket& packet) const {
    // E.g. audio with audioClockRate 8000 and pts 16000 becomes 16000 / 8000 * 90000 = 180000.
    int clock = format.clockRate;
    if (packet.type != MPACKET_VIDEO && format.audioClockRate >= 1) {
        clock = format.audioClockRate;
    }
    return rescale(packet.pts, clock >= 1 ? clock : kMicrosecondClock);
}

}  // namespace av
