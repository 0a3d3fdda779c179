#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "MStreamSource.h"
#include "MediaChannel.h"
#include "MediaPacketPool.h"
#include "MediaSourceT.h"
#include "PSMuxer.h"

namespace av {

/// Puts a playback stream source into the kit's media graph. Towards the session it
/// is a media source whose play, pause, stop, seek and speed operations drive the
/// stream source; towards the stream source it is the sink that receives format,
/// packets and events, muxes elementary-stream packets into program stream and fans
/// the result out to its own sinks (the RTP channel, the session's event sink). A
/// source that already delivers program stream (video codec MCODEC_PS) is passed on
/// byte for byte. Every packet leaves with a 90 kHz time stamp, converted exactly
/// from the clock the format declares (microseconds when it declares none).
///
/// Concurrency: the MStreamSink face is called on the stream source's thread; the
/// media-source face from the session's thread. The channel detaches itself from
/// the source before it goes, so the source never calls a destroyed channel.
class MStreamMediaChannel : public MediaSourceT<MediaChannel>, public MStreamSink {
public:
    /// Shares the source and becomes its sink, which reports the format at once.
    explicit MStreamMediaChannel(std::shared_ptr<MStreamSource> source);
    ~MStreamMediaChannel() override;

    // MediaSource face.
    /// 2 without a source, else the source's result.
    int open(const std::string& url, const std::string& params) override;
    /// Detaches every sink, then closes the source.
    void close() override;
    bool isOpen() override;
    int play() override;
    int pause() override;
    void stop() override;
    /// 0 for a live source, else 14 (pause, seek, speed).
    int getFlags() override;
    int getDuration() override;
    int64_t getTime() override;
    bool isSeekable() override;
    int seek(int64_t position) override;
    int setScale(double scale) override;
    double getScale() override;
    /// Passed on as it is, negative positions included.
    int seekTo(int64_t position, int64_t end) override;

    // MediaSink face: the channel only produces media.
    void onMediaFormat(const MediaFormat& format) override;
    int onMediaPacket(MediaPacketPtr& packet) override;

    // MStreamSink face, on the stream source's thread.
    void onMediaFormat(const MFormat* format) override;
    void onMediaPacket(const MPacket* packet) override;
    /// Fans the source's event out. The one body serves both faces (they declare
    /// the same operation); nothing feeds the media-sink face.
    void onMediaEvent(int event) override;

private:
    /// The packet's time stamp on the 90 kHz program-stream clock.
    int64_t toProgramStreamTime(const MPacket& packet) const;

    std::shared_ptr<MStreamSource> source;
    PSMuxer muxer;
    MediaPacketPool packets;
};

}  // namespace av
