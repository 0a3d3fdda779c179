#pragma once

#include <atomic>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "CountingGate.h"
#include "MediaReader.h"

namespace av {

/// Reads one camera stream (an RTSP or RTMP address, or a local media file) with
/// FFmpeg: describes it as a MediaFormat (the kit's codec ids, time stamps in
/// microseconds) and hands out one compressed packet at a time, video as stream 0
/// and audio as stream 1, with time stamps in microseconds from the start of the
/// source. Every stream of the source is shifted by the same start, so audio and
/// video stay in step; a time the source does not give stays AV_NOPTS_VALUE.
/// H.264 leaves the reader in Annex-B form with its parameter sets in front of
/// every IDR picture, whatever the container.
///
/// The first reader made in the process fixes the C library's threshold for mapping
/// large blocks (256 KB), so that the pictures FFmpeg decodes while it probes a
/// stream go back to the system when freed instead of staying in the heaps.
///
/// A network source that stays silent gives up: a read that gets no packet within
/// the silence limit fails with AVERROR(ETIMEDOUT), as does an open that is not done
/// within the silence limit plus the time FFmpeg may read the stream to tell its
/// streams. So a camera that stops sending without closing its connection (power or
/// cable lost, a frozen camera) ends a read as a dropped one does. A local file, and
/// a read while the source is paused, have no such limit.
///
/// FFmpeg's probe at open decodes a few of the source's pictures and holds them
/// until it ends, megabytes a camera for a second or so: readers take turns at a
/// gate for their probes, so that a hundred cameras opened at once hold no more
/// than a few probes' worth.
///
/// Concurrency: one thread calls everything except interrupt, which any thread may
/// call at any time (also before or during open) to make a blocking FFmpeg call
/// give up, or the wait for a turn to probe; the reader then stays interrupted
/// until close, so an interrupt that comes just before an open is not lost.
class CMediaReader : public MediaReader {
public:
    /// Results of open.
    static constexpr int kOpenFailed = 40;    ///< the input could not be opened
    static constexpr int kNoStreamInfo = 28;  ///< its streams could not be told
    /// Result of read: not open.
    static constexpr int kNotOpen = 2;
    /// Result of read: a packet of a stream the reader does not hand out (skip it).
    static constexpr int kSkipped = -11;
    /// Result of read: the end of the source.
    static constexpr int kEnd = 5;
    /// How long a network source may stay silent before a read gives up.
    static constexpr uint32_t kSilenceLimitMs = 5000;

    /// probeGate: where the reader waits for its turn to probe a source.
    explicit CMediaReader(uint32_t silenceLimitMs = kSilenceLimitMs,
                          CountingGate& probeGate = sharedProbeGate());
    ~CMediaReader() override;
    CMediaReader(const CMediaReader&) = delete;
    CMediaReader& operator=(const CMediaReader&) = delete;

    /// Opens url (releasing what was open) with params, "key=value" pairs joined
    /// by ';' that are handed to FFmpeg as options. Unless params choose, an RTSP
    /// camera is read over TCP, or over UDP when it refuses TCP, and RTP over UDP
    /// gets a receive buffer of 4 MB. 0; kOpenFailed or kNoStreamInfo (also when
    /// interrupted or out of time), with FFmpeg's reason in getLastError. Logs the
    /// address with its credentials masked.
    int open(const std::string& url, const std::string& params) override;
    /// FFmpeg's text for why the last open failed; "" after one that worked.
    const std::string& getLastError() const { return lastError; }
    /// Closes the input and clears an interrupt; the format of the last open
    /// stays readable.
    void close() override;
    bool isOpen() override;
    /// The format of the last open; true.
    bool getFormat(MediaFormat& out) override;
    /// Milliseconds; 0 when not known (live sources).
    int getDuration() override;
    /// Resumes a paused network source (its reads are limited again once that
    /// worked): FFmpeg's result; kNotOpen; 0 when not paused.
    int play() override;
    /// Pauses a network source: FFmpeg's result; kNotOpen.
    int pause() override;
    void markPaused() override;
    /// Always 0.
    int getState() override;
    bool isSeekable() override;
    /// Moves to ms from the start: FFmpeg's result; kNotOpen.
    int seek(int64_t ms) override;
    /// The time of the last video or audio packet, microseconds from the start.
    int64_t getCurrentTime() override;
    /// When the source last delivered a packet, FFmpeg's monotonic clock
    /// (av_gettime_relative), microseconds: the end of the open or of the latest
    /// read that the silence limit did not end. A demuxer hands what it still held
    /// only once the silence ends its read, but the source sent that before.
    int64_t getDeliveryTime() const { return deliveryTime; }
    /// When the stream of the latest open began to come, on the same clock: once the
    /// source was connected, before the probe and its wait for a turn. The open's
    /// first packets came then, though they are handed only after the open.
    int64_t getStreamStartTime() const { return streamStartTime; }
    /// 40.
    int getFrameInterval(int frames) override;
    /// 1.
    double getScale() override;

    /// One packet as FFmpeg gives it (the caller unreferences it after use):
    /// stream_index 0 for video, 1 for audio; pts, dts and duration in
    /// microseconds from the start. A frame of a local file that has no time at
    /// all gets the previous frame's time plus its duration as dts. 0; kNotOpen; kSkipped for a
    /// packet of another stream (already released); kEnd at the end of the source;
    /// AVERROR(ETIMEDOUT) when a network source stayed silent for the silence limit;
    /// otherwise FFmpeg's negative error (also after interrupt).
    int readPacket(AVPacket& packet);
    /// readPacket copied into out; a time the source did not give is the last
    /// known one.
    int read(MediaPacket& out) override;

    /// Makes a blocking FFmpeg call give up at its next check, and a wait for a
    /// turn to probe at once. Any thread; takes the probe gate's lock briefly.
    void interrupt() override;
    /// False for a local file.
    bool isLive() override;

    /// The gate of readers made without one: a few probes at once in the process.
    static CountingGate& sharedProbeGate();

private:
    static int onInterrupt(void* opaque);

    /// Blocking FFmpeg calls from now on give up once silenceUs passed without
    /// the deadline being set again; none for a local file or while paused.
    void setDeadline(int64_t silenceUs);
    void clearDeadline();
    /// rc of an FFmpeg call, or AVERROR(ETIMEDOUT) when it failed after the source
    /// stayed silent past the deadline.
    int timedOutOr(int rc) const;
    /// How long the open may take: the silence limit after the longest FFmpeg may
    /// read the stream to tell its streams.
    int64_t openLimitUs() const;

    /// Frees the input, the filter and the options; the interrupt stays, a
    /// silence is forgotten.
    void release();
    int openInput();
    /// avformat_find_stream_info on the reader's turn; AVERROR_EXIT when interrupted
    /// while waiting for it.
    int probeStreams();
    void fillFormat();
    void setUpFilter();
    int64_t findCommonStart() const;
    int readFromSource(AVPacket& packet);
    void toMicroseconds(AVPacket& packet, const AVStream& stream) const;
    int filterVideo(AVPacket& packet);
    void prependParameterSets(AVPacket& packet) const;

    CountingGate& probeGate;
    std::string url;
    std::string params;
    std::string lastError;
    AVDictionary* options = nullptr;
    AVFormatContext* context = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    MediaFormat format;
    std::atomic<int> abort{0};
    const int64_t silenceLimitUs;
    /// When a blocking FFmpeg call gives up, FFmpeg's monotonic clock
    /// (av_gettime_relative), microseconds.
    std::atomic<int64_t> deadline;
    /// The source stayed silent past the deadline: blocking FFmpeg calls give up
    /// until the input is released.
    std::atomic<bool> silent{false};
    bool paused = false;
    bool isFile = false;
    std::atomic<int64_t> lastTimestamp{0};
    int64_t deliveryTime = 0;     ///< see getDeliveryTime
    int64_t streamStartTime = 0;  ///< see getStreamStartTime
    bool isRtmp = false;
    AVBSFContext* filter = nullptr;
    /// SPS and PPS, each behind 00 00 00 01.
    std::string parameterSets;
    /// The earliest start of the video and audio streams, microseconds.
    int64_t commonStart = 0;
};

}  // namespace av
