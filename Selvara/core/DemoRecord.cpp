/*
 * Converts a media file into a PS record. make opens it with the reader, requires H.264 or HEVC
 * video and sets the muxer up with G.711 audio when present. muxAll then reads each packet,
 * rescales its times to the program stream clock and writes each muxed unit to a ".part" file.
 * That file replaces output only when reading, writing, closing and renaming all succeeded.
 */
#include "DemoRecord.h"

#include <cstdio>
#include <memory>

#include "CLog.h"
#include "CMediaReader.h"
#include "FfmpegUtil.h"
#include "MediaClock.h"
#include "MediaPacket.h"
#include "MediaRecords.h"
#include "PSMuxer.h"

namespace {

constexpr int kNoVideo = 22;
constexpr int kWriteFailed = 5;

bool isG711(int codec) { return codec == MCODEC_PCMA || codec == MCODEC_PCMU; }

/// A time of the reader (microseconds) as a 90 kHz program stream time.
int64_t toProgramStreamTime(int64_t microseconds) {
    // For example, 40000 µs becomes 3600 ticks of the 90 kHz clock.
    return av::rescaleTime(microseconds, 1000000, av::kProgramStreamClock);
}

/// Muxes every packet of the open reader into file; whether all was written.
bool muxAll(av::CMediaReader& reader, av::PSMuxer& muxer, bool withAudio, FILE* file) {
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          &ffmpeg::Util::freePacket);
    av::MediaPacket muxed;
    int rc = 0;
    // The loop ends normally at kEnd; any other read error fails the record.
    while (packet != nullptr && (rc = reader.readPacket(*packet)) != av::CMediaReader::kEnd) {
        if (rc == av::CMediaReader::kSkipped) {
            continue;
        }
        if (rc != 0) {
            return false;
        }
        // A missing pts counts as 0, and a missing dts takes the pts.
        const int64_t pts = toProgramStreamTime(packet->pts != AV_NOPTS_VALUE ? packet->pts : 0);
        const int64_t dts = packet->dts != AV_NOPTS_VALUE ? toProgramStreamTime(packet->dts) : pts;
        bool taken = false;
        // Stream 0 is muxed as video; other streams are muxed as audio only when withAudio is set,
        // and are otherwise dropped.
        if (packet->stream_index == 0) {
            taken = muxer.muxVideo(packet->data, packet->size,
                                   (packet->flags & AV_PKT_FLAG_KEY) != 0, pts, dts, muxed);
        } else if (withAudio) {
            taken = muxer.muxAudio(packet->data, packet->size, pts, muxed);
        }
        av_packet_unref(packet.get());
        // A packet the muxer did not take writes nothing, and a short write fails the whole
        // record.
        if (taken && std::fwrite(muxed.data, 1, static_cast<size_t>(muxed.size), file) !=
                         static_cast<size_t>(muxed.size)) {
            return false;
        }
    }
    // A failed packet allocation counts as a failure.
    return packet != nullptr;
}

}  // namespace

int DemoRecord::make(const std::string& input, const std::string& output) {
    av::CMediaReader reader;
    const int opened = reader.open(input, std::string());
    if (opened != 0) {
        CLog::error("DemoRecord: cannot read %s: %s\n", input.c_str(),
                    reader.getLastError().c_str());
        return opened;
    }
    av::MediaFormat format;
    reader.getFormat(format);
    if (format.codec != MCODEC_H264 && format.codec != MCODEC_HEVC) {
        CLog::error("DemoRecord: %s holds no H.264 or HEVC video\n", input.c_str());
        return kNoVideo;
    }
    const bool withAudio = isG711(format.audioCodec);
    av::PSMuxer muxer;
    // When there is no G.711 audio, the muxer gets 0 as its audio codec.
    muxer.setCodec(format.codec, withAudio ? format.audioCodec : 0);

    const std::string partial = output + ".part";
    FILE* file = std::fopen(partial.c_str(), "wb");
    bool written = file != nullptr && muxAll(reader, muxer, withAudio, file);
    // fclose runs even after a failed mux, and a failed close also fails the record.
    written = file != nullptr && std::fclose(file) == 0 && written;
    // Any failure removes the partial file, so output is never replaced by a partial record.
    if (!written || std::rename(partial.c_str(), output.c_str()) != 0) {
        std::remove(partial.c_str());
        CLog::error("DemoRecord: cannot write %s\n", output.c_str());
        return kWriteFailed;
    }
    return 0;
}
