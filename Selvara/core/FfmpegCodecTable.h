#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace ffmpeg {

/// The translation of FFmpeg's codec ids into the kit's (MCodec). The kit's
/// numbers are fixed forever (those of an older FFmpeg) while FFmpeg's move
/// between releases (H.264 is 27 in FFmpeg 5.1 and 28 in the kit), so the
/// table is written with FFmpeg's AVCodecID symbols, never with numbers.
/// Stateless; any thread.
class CodecTable {
public:
    struct Row {
        AVCodecID ffmpeg;
        int kit;           ///< MCodec
        const char* name;  ///< FFmpeg's name of the codec
    };

    /// The kit's id of an FFmpeg codec; MCODEC_NONE (0) for a codec the kit has
    /// no id for.
    static int toKit(AVCodecID id);

    /// The rows of the table; count := their number.
    static const Row* rows(size_t& count);
};

}  // namespace ffmpeg
