#include "CMediaReader.h"

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/time.h>
}

#include "CLog.h"
#include "ClockTime.h"
#include "FfmpegCodecTable.h"
#include "FfmpegUtil.h"
#include "FileUtil.h"
#include "MediaRecords.h"
#include "RtspUrl.h"

namespace av {

namespace {

constexpr AVRational kMicroseconds = {1, 1000000};
/// The receive buffer of RTP over UDP: a camera sends a key frame as one burst of
/// hundreds of datagrams, each of which costs the kernel about twice its size.
constexpr char kUdpBufferBytes[] = "4194304";
/// Blocks at least this large are mapped and unmapped on their own, never kept in
/// the C library's heaps.
constexpr int kLargestHeapBlock = 256 * 1024;
constexpr int kClockRate = 1000000;
constexpr int64_t kSlowReadMs = 200;
constexpr uint8_t kAvcCVersion = 1;
constexpr int64_t kNoDeadline = INT64_MAX;
/// How long FFmpeg reads a stream to tell its streams when nothing else is set.
constexpr int64_t kDefaultAnalysisUs = 5 * int64_t{AV_TIME_BASE};
/// Probes at once: each holds some of its camera's decoded pictures (megabytes at
/// 1080p) until it ends.
constexpr int kProbesAtOnce = 8;
/// A probe ends within a second or two; one stalled on a source that sends nothing
/// holds the others back no longer than this.
constexpr uint32_t kLongestProbeTurnMs = 5000;

std::string bytesOf(const AVCodecParameters& codec) {
    if (codec.extradata == nullptr || codec.extradata_size <= 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(codec.extradata),
                       static_cast<size_t>(codec.extradata_size));
}

/// The frame rate FFmpeg found for the stream, whole frames per second; 0 when unknown.
int frameRateOf(const AVStream& stream) {
    AVRational rate = stream.avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        rate = stream.r_frame_rate;
    }
    return rate.num > 0 && rate.den > 0 ? rate.num / rate.den : 0;
}

int toInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

/// The scheme of url in lower case ("rtsp"); "" without one.
std::string schemeOf(const std::string& url) {
    const size_t end = url.find("://");
    std::string scheme = end == std::string::npos ? std::string() : url.substr(0, end);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

bool isRtsp(const std::string& scheme) { return scheme == "rtsp" || scheme == "rtsps"; }

/// Sources whose media may come as RTP over UDP.
bool mayUseUdp(const std::string& scheme) {
    return isRtsp(scheme) || scheme == "rtp" || scheme == "udp";
}

/// FFmpeg's probe at open decodes a few whole pictures, megabytes a camera, freed
/// right after. The C library keeps a freed block in the heap of the thread that
/// freed it, and once a mapped block is freed it raises its threshold for mapping
/// to that size, so the next cameras' pictures come from the heaps and stay there:
/// a hundred cameras kept several megabytes each that nobody used. With a fixed
/// threshold every such block is mapped and given back when freed.
void keepLargeBlocksOutOfTheHeaps() {
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock); });
}

}  // namespace

CMediaReader::CMediaReader(uint32_t silenceLimitMs, CountingGate& gate)
    : probeGate(gate), silenceLimitUs(int64_t{silenceLimitMs} * 1000), deadline(kNoDeadline) {
    keepLargeBlocksOutOfTheHeaps();
}

CountingGate& CMediaReader::sharedProbeGate() {
    static CountingGate gate(kProbesAtOnce, kLongestProbeTurnMs);
    return gate;
}

CMediaReader::~CMediaReader() { close(); }

int CMediaReader::open(const std::string& address, const std::string& parameters) {
    CLog::info("CMediaReader(%p) open begin. %s\n", static_cast<void*>(this),
               RtspUrl::masked(address).c_str());
    release();
    url = address;
    params = parameters;
    isFile = comn::isFile(url.c_str());
    isRtmp = url.rfind("rtmp://", 0) == 0;
    format = MediaFormat();
    parameterSets.clear();
    lastError.clear();

    const int rc = openInput();
    if (rc != 0) {
        CLog::debug("CMediaReader(%p) open failed. rc:%d, %s\n", static_cast<void*>(this), rc,
                    lastError.c_str());
        return rc;
    }
    fillFormat();
    setUpFilter();
    commonStart = findCommonStart();
    deliveryTime = av_gettime_relative();
    CLog::info("CMediaReader(%p) open end. audio codec:%d, channels:%d, rate:%d\n",
               static_cast<void*>(this), format.audioCodec, format.channels, format.sampleRate);
    return 0;
}

int CMediaReader::openInput() {
    av_dict_parse_string(&options, params.c_str(), "=", ";", 0);
    av_dict_set(&options, "connect", "1", 0);
    const std::string scheme = schemeOf(url);
    // Over TCP nothing of a camera's bursts is lost on the way; a camera that
    // refuses TCP is read over UDP. What the caller chose stays.
    if (isRtsp(scheme) && av_dict_get(options, "rtsp_transport", nullptr, 0) == nullptr &&
        av_dict_get(options, "rtsp_flags", nullptr, 0) == nullptr) {
        av_dict_set(&options, "rtsp_flags", "prefer_tcp", 0);
    }
    if (mayUseUdp(scheme) && av_dict_get(options, "buffer_size", nullptr, 0) == nullptr) {
        av_dict_set(&options, "buffer_size", kUdpBufferBytes, 0);
    }

    context = avformat_alloc_context();
    if (context == nullptr) {
        lastError = ffmpeg::Util::errorText(AVERROR(ENOMEM));
        return kOpenFailed;
    }
    context->interrupt_callback.callback = &CMediaReader::onInterrupt;
    context->interrupt_callback.opaque = this;
    ffmpeg::Util::getDictInt(options, "max_delay", &context->max_delay);

    // The open exchanges a few requests, then reads the stream for up to the
    // analysis time: a camera that sends nothing for the silence limit on top is
    // gone, and a hanging open must not hold the channel for good.
    setDeadline(openLimitUs());
    // A failed open frees the context itself.
    const int opened = timedOutOr(avformat_open_input(&context, url.c_str(), nullptr, &options));
    clearDeadline();
    if (opened != 0) {
        context = nullptr;
        lastError = ffmpeg::Util::errorText(opened);
        return kOpenFailed;
    }
    streamStartTime = av_gettime_relative();
    ffmpeg::Util::getDictInt64(options, "max_analyze_duration", &context->max_analyze_duration);
    ffmpeg::Util::getDictInt64(options, "probesize", &context->probesize);

    const int found = probeStreams();
    if (found < 0) {
        avformat_close_input(&context);
        lastError = ffmpeg::Util::errorText(found);
        return kNoStreamInfo;
    }
    videoIndex = std::max(-1, av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0));
    audioIndex =
        std::max(-1, av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0));
    return 0;
}

int CMediaReader::probeStreams() {
    // The source is already connected: while its reader waits, its stream collects
    // in the connection, and the probe reads it at once when its turn comes.
    const CountingGate::Turn turn = probeGate.enter([this] { return abort.load() != 0; });
    if (turn == CountingGate::kNoTurn) {
        return AVERROR_EXIT;
    }
    // The silence limit counts from the turn: waiting for it is no silence of the source.
    setDeadline(openLimitUs());
    const int found = timedOutOr(avformat_find_stream_info(context, nullptr));
    clearDeadline();
    probeGate.leave(turn);
    return found;
}

void CMediaReader::fillFormat() {
    if (videoIndex >= 0) {
        const AVStream& stream = *context->streams[videoIndex];
        const AVCodecParameters& codec = *stream.codecpar;
        format.codec = ffmpeg::CodecTable::toKit(codec.codec_id);
        format.profile = codec.profile;
        format.width = codec.width;
        format.height = codec.height;
        format.bitrate = toInt(codec.bit_rate);
        format.framerate = frameRateOf(stream);
        format.clockRate = kClockRate;
        format.prop = bytesOf(codec);
        std::string sps;
        std::string pps;
        if (format.codec == MCODEC_H264 && ffmpeg::Util::splitExtradata(format.prop, &sps, &pps)) {
            parameterSets =
                ffmpeg::Util::prependStartCode(sps) + ffmpeg::Util::prependStartCode(pps);
            // The packets leave in Annex-B form, so their configuration does too.
            format.prop = parameterSets;
        }
    }
    if (audioIndex >= 0) {
        const AVCodecParameters& codec = *context->streams[audioIndex]->codecpar;
        format.audioCodec = ffmpeg::CodecTable::toKit(codec.codec_id);
        format.audioProfile = codec.profile;
        format.channels = codec.ch_layout.nb_channels;
        format.sampleRate = codec.sample_rate;
        format.sampleBits = codec.bits_per_coded_sample;
        format.frameSize = codec.frame_size;
        format.audioClockRate = kClockRate;
        format.config = bytesOf(codec);
    }
    if (context->duration != AV_NOPTS_VALUE) {
        format.duration = toInt(context->duration * 1000 / AV_TIME_BASE);
    }
}

void CMediaReader::setUpFilter() {
    if (videoIndex < 0 || format.codec != MCODEC_H264) {
        return;
    }
    // avcC extra data (MP4, FLV, Matroska, RTMP) means length-prefixed units;
    // Annex-B sources need no filter.
    const AVCodecParameters& codec = *context->streams[videoIndex]->codecpar;
    if (codec.extradata_size < 1 || codec.extradata[0] != kAvcCVersion) {
        return;
    }
    const AVBitStreamFilter* kind = av_bsf_get_by_name("h264_mp4toannexb");
    if (kind == nullptr || av_bsf_alloc(kind, &filter) < 0) {
        return;
    }
    filter->time_base_in = context->streams[videoIndex]->time_base;
    if (avcodec_parameters_copy(filter->par_in, &codec) < 0 || av_bsf_init(filter) < 0) {
        CLog::warning("CMediaReader(%p) the H.264 filter cannot start\n", static_cast<void*>(this));
        av_bsf_free(&filter);
    }
}

int64_t CMediaReader::findCommonStart() const {
    int64_t start = AV_NOPTS_VALUE;
    for (int index : {videoIndex, audioIndex}) {
        if (index < 0 || context->streams[index]->start_time == AV_NOPTS_VALUE) {
            continue;
        }
        const AVStream& stream = *context->streams[index];
        const int64_t begin = av_rescale_q(stream.start_time, stream.time_base, kMicroseconds);
        start = start == AV_NOPTS_VALUE ? begin : std::min(start, begin);
    }
    return start == AV_NOPTS_VALUE ? 0 : start;
}

void CMediaReader::close() {
    release();
    abort = 0;
}

void CMediaReader::release() {
    if (context != nullptr) {
        avformat_close_input(&context);
    }
    av_bsf_free(&filter);
    av_dict_free(&options);
    silent = false;
    videoIndex = -1;
    audioIndex = -1;
    paused = false;
    isFile = false;
    lastTimestamp = 0;
    isRtmp = false;
    commonStart = 0;
}

bool CMediaReader::isOpen() { return context != nullptr; }

bool CMediaReader::getFormat(MediaFormat& out) {
    out = format;
    return true;
}

int CMediaReader::getDuration() { return format.duration; }

int CMediaReader::play() {
    if (!isOpen()) {
        return kNotOpen;
    }
    if (!paused) {
        return 0;
    }
    const int rc = av_read_play(context);
    paused = rc < 0;
    return rc;
}

int CMediaReader::pause() {
    if (!isOpen()) {
        return kNotOpen;
    }
    paused = true;
    return av_read_pause(context);
}

void CMediaReader::markPaused() { paused = true; }

int CMediaReader::getState() { return 0; }

bool CMediaReader::isSeekable() { return format.duration > 0; }

int CMediaReader::seek(int64_t ms) {
    if (!isOpen()) {
        return kNotOpen;
    }
    return av_seek_frame(context, -1, commonStart + ms * 1000, 0);
}

int64_t CMediaReader::getCurrentTime() { return lastTimestamp; }

int CMediaReader::getFrameInterval(int) { return 40; }

double CMediaReader::getScale() { return 1.0; }

int CMediaReader::readPacket(AVPacket& packet) {
    if (!isOpen()) {
        return kNotOpen;
    }
    setDeadline(silenceLimitUs);
    const int rc = readFromSource(packet);
    clearDeadline();
    if (rc != 0 || packet.stream_index != 0) {
        return rc;
    }
    return filterVideo(packet);
}

int CMediaReader::read(MediaPacket& out) {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return AVERROR(ENOMEM);
    }
    int rc = readPacket(*packet);
    if (rc == 0) {
        const int64_t time = packet->pts != AV_NOPTS_VALUE   ? packet->pts
                             : packet->dts != AV_NOPTS_VALUE ? packet->dts
                                                             : lastTimestamp.load();
        out.clear();
        rc = out.setData(packet->data, static_cast<size_t>(packet->size)) ? 0 : AVERROR(ENOMEM);
        out.setType(packet->stream_index == 0 ? MediaPacket::kVideo : MediaPacket::kAudio);
        out.setPts(time);
        out.setDuration(toInt(packet->duration));
        out.setFlags((packet->flags & AV_PKT_FLAG_KEY) != 0 ? MediaPacket::kKeyFrame : 0);
    }
    ffmpeg::Util::freePacket(packet);
    return rc;
}

int CMediaReader::readFromSource(AVPacket& packet) {
    const uint64_t begin = comn::ClockTime::now();
    const int rc = timedOutOr(av_read_frame(context, &packet));
    if (rc == AVERROR_EOF) {
        return kEnd;
    }
    if (rc != 0) {
        return rc;
    }
    if (!silent) {
        deliveryTime = av_gettime_relative();
    }
    int result = 0;
    if (packet.stream_index == videoIndex || packet.stream_index == audioIndex) {
        const bool video = packet.stream_index == videoIndex;
        toMicroseconds(packet, *context->streams[packet.stream_index]);
        packet.stream_index = video ? 0 : 1;
        if (video && isFile && packet.dts == AV_NOPTS_VALUE && packet.pts == AV_NOPTS_VALUE) {
            // A frame of a local file without any time (a raw stream) follows the
            // previous one. A frame with a pts keeps its dts missing: made up from
            // the previous frame it could come after the frame's own pts.
            packet.dts = lastTimestamp + packet.duration;
        }
        const int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
        if (time != AV_NOPTS_VALUE) {
            lastTimestamp = time;
        }
    } else {
        av_packet_unref(&packet);
        result = kSkipped;
    }
    const uint64_t elapsed = comn::ClockTime::now() - begin;
    if (elapsed > static_cast<uint64_t>(kSlowReadMs)) {
        CLog::info("-- elapse of doRead. %d\n", static_cast<int>(elapsed));
    }
    return result;
}

void CMediaReader::toMicroseconds(AVPacket& packet, const AVStream& stream) const {
    av_packet_rescale_ts(&packet, stream.time_base, kMicroseconds);
    for (int64_t* time : {&packet.pts, &packet.dts}) {
        if (*time != AV_NOPTS_VALUE) {
            *time -= commonStart;
        }
    }
}

int CMediaReader::filterVideo(AVPacket& packet) {
    if (filter == nullptr) {
        if ((packet.flags & AV_PKT_FLAG_KEY) != 0) {
            prependParameterSets(packet);
        }
        return 0;
    }
    // On a refused packet the filter leaves it alone: it goes out as it came.
    if (av_bsf_send_packet(filter, &packet) < 0) {
        return 0;
    }
    if (av_bsf_receive_packet(filter, &packet) < 0) {
        return kSkipped;
    }
    packet.stream_index = 0;
    return 0;
}

void CMediaReader::prependParameterSets(AVPacket& packet) const {
    ffmpeg::NalUnit nal;
    if (parameterSets.empty() || packet.size <= 0 ||
        !ffmpeg::Util::findNalu(packet.data, static_cast<size_t>(packet.size), &nal) ||
        !ffmpeg::Util::isIdr(nal.data[0])) {
        return;
    }
    AVPacket* joined = av_packet_alloc();
    if (joined == nullptr ||
        av_new_packet(joined, static_cast<int>(parameterSets.size()) + packet.size) < 0 ||
        av_packet_copy_props(joined, &packet) < 0) {
        ffmpeg::Util::freePacket(joined);
        return;
    }
    std::memcpy(joined->data, parameterSets.data(), parameterSets.size());
    std::memcpy(joined->data + parameterSets.size(), packet.data, static_cast<size_t>(packet.size));
    joined->stream_index = packet.stream_index;
    av_packet_unref(&packet);
    av_packet_move_ref(&packet, joined);
    ffmpeg::Util::freePacket(joined);
}

void CMediaReader::interrupt() {
    abort = 1;
    probeGate.wake();
}

bool CMediaReader::isLive() { return !isFile; }

int CMediaReader::onInterrupt(void* opaque) {
    CMediaReader& reader = *static_cast<CMediaReader*>(opaque);
    if (!reader.silent && av_gettime_relative() > reader.deadline.load()) {
        reader.silent = true;
    }
    return reader.abort.load() != 0 || reader.silent ? 1 : 0;
}

void CMediaReader::setDeadline(int64_t silenceUs) {
    deadline = isFile || paused ? kNoDeadline : av_gettime_relative() + silenceUs;
}

void CMediaReader::clearDeadline() { deadline = kNoDeadline; }

int CMediaReader::timedOutOr(int rc) const {
    // FFmpeg reports a call that its interrupt callback ended in several ways (an
    // exit, an end, an I/O error), and a demuxer may hand out what it still held
    // before it fails: the silence is the reason of every failure after it.
    return rc < 0 && abort.load() == 0 && silent ? AVERROR(ETIMEDOUT) : rc;
}

int64_t CMediaReader::openLimitUs() const {
    const int64_t analysis = context != nullptr && context->max_analyze_duration > 0
                                 ? context->max_analyze_duration
                                 : kDefaultAnalysisUs;
    return analysis + silenceLimitUs;
}

}  // namespace av
