/*
 * Maps FFmpeg codec ids to the kit's MCodec values by a linear scan of one fixed table, which rows
 * also exposes together with FFmpeg's name of each codec.
 */
#include "FfmpegCodecTable.h"

#include <iterator>

#include "MediaRecords.h"

namespace ffmpeg {

namespace {

// Each FFmpeg id appears only once, so toKit's first match is the only one.
constexpr CodecTable::Row kRows[] = {
    {AV_CODEC_ID_MPEG2VIDEO, MCODEC_MPEG2VIDEO, "mpeg2video"},
    {AV_CODEC_ID_MPEG4, MCODEC_MPEG4, "mpeg4"},
    {AV_CODEC_ID_H264, MCODEC_H264, "h264"},
    {AV_CODEC_ID_HEVC, MCODEC_HEVC, "hevc"},
    {AV_CODEC_ID_PCM_MULAW, MCODEC_PCMU, "pcm_mulaw"},
    {AV_CODEC_ID_PCM_ALAW, MCODEC_PCMA, "pcm_alaw"},
    {AV_CODEC_ID_ADPCM_G722, MCODEC_G722, "adpcm_g722"},
    {AV_CODEC_ID_MP3, MCODEC_MP3, "mp3"},
    {AV_CODEC_ID_AAC, MCODEC_AAC, "aac"},
    {AV_CODEC_ID_AC3, MCODEC_AC3, "ac3"},
    {AV_CODEC_ID_G723_1, MCODEC_G723_1, "g723_1"},
    {AV_CODEC_ID_G729, MCODEC_G729, "g729"},
};

}  // namespace

int CodecTable::toKit(AVCodecID id) {
    for (const Row& row : kRows) {
        if (row.ffmpeg == id) {
            return row.kit;
        }
    }
    // Any codec missing from the table maps to MCODEC_NONE.
    return MCODEC_NONE;
}

const CodecTable::Row* CodecTable::rows(size_t& count) {
    count = std::size(kRows);
    return kRows;
}

}  // namespace ffmpeg
