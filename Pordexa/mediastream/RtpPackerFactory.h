#pragma once

#include <memory>
#include <string>

#include "RtpPacker.h"
#include "RtpUnPacker.h"

namespace av {

/// Chooses packers and unpackers by codec. Names compare exactly (case-sensitive).
/// Stateless; any thread. The caller owns what it returns.
class RtpPackerFactory {
public:
    /// "H264"; "H265" or "HEVC"; "AAC" or "MP4A"; any other name gives the generic
    /// packer with the codec id of the name (0 when the name has none).
    std::unique_ptr<RtpPacker> createPacker(const std::string& codecName) const;
    /// 28 H.264, 174 H.265, 86018 AAC; any other id gives the generic packer.
    std::unique_ptr<RtpPacker> createPacker(int codec) const;
    /// "H264"; "H265" or "HEVC"; "AAC" or "MP4A"; anything else the generic unpacker.
    std::unique_ptr<RtpUnPacker> createUnPacker(const std::string& codecName) const;
};

}  // namespace av
