#pragma once

#include <cstdint>
#include <string>

namespace av {

/// The kit's codec ids: fixed public numbers (those of an older FFmpeg), plus
/// four-character tags read as little-endian words for proprietary streams.
enum CodecId : int32_t {
    kCodecNone = 0,
    kCodecMpeg2Video = 2,
    kCodecMpeg4 = 13,
    kCodecH264 = 28,
    kCodecHevc = 174,
    kCodecPcmMulaw = 0x10006,
    kCodecPcmAlaw = 0x10007,
    kCodecG722 = 0x1101C,
    kCodecMp3 = 0x15001,
    kCodecAac = 0x15002,
    kCodecAc3 = 0x15003,
    kCodecRaw = 0x10101010,
    kCodecHk = 0x484B4D49,
    kCodecDh = 0x56414844,
    kCodecPs = 0x5032504D,
};

/// The codec name table. Stateless; any thread.
class CodecName {
public:
    /// The name of a codec id, or "" when the id has none.
    static std::string getName(int id);
    /// The id whose name equals `name` exactly (case-sensitive), or 0.
    static int getId(const std::string& name);
};

}  // namespace av
