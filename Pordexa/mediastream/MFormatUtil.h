#pragma once

#include <string>

#include "MediaFormat.h"
#include "MediaRecords.h"

namespace av {

/// Conversion between the public format record MFormat and the kit's MediaFormat,
/// and the two byte blocks (prop, config) that an MFormat may own.
///
/// Who owns an MFormat's blocks depends on where it came from: fromMediaFormat
/// points into the MediaFormat's strings (valid while that object lives and is
/// unchanged); copy and setProp allocate blocks that clear frees; a record filled by
/// the application points into the application's memory for the call. No state; any
/// thread.
class MFormatUtil {
public:
    /// Copies the numbers into format; prop and config are taken only when their
    /// pointer is set and their size is above 0, otherwise the strings stay as they
    /// were. duration, sampleBits and frameSize are not touched.
    static void toMediaFormat(const MFormat& source, MediaFormat& format);

    /// Fills fields codec to config of target from format; prop and config point
    /// at format's strings (no copy). bitrate and audioBitrate are left as they were.
    static void fromMediaFormat(MFormat& target, const MediaFormat& format);

    /// Deep copy: frees target's blocks, copies every field, and gives target its
    /// own copy of each block whose size is above 0 (null otherwise).
    static void copy(const MFormat& source, MFormat& target);

    /// Frees both blocks (allocated by copy or setProp), nulls both pointers and
    /// zeroes both sizes; the numbers stay.
    static void clear(MFormat& format);

    /// clear, then, when length is above 0, an own copy of the bytes as prop.
    static void setProp(MFormat& format, const uint8_t* bytes, int length);
    static void setProp(MFormat& format, const std::string& bytes);

    /// "video:%d,%d,%d, audio:%d,%d,%d" of codec, width, height, audioCodec,
    /// channels and sampleRate.
    static std::string toString(const MFormat& format);
};

}  // namespace av
