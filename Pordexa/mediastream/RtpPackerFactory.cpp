/*
 * Maps a codec, given by name or by numeric id, to a new packer or unpacker for it. Names are
 * compared exactly and case-sensitively: H264 first, then the H265/HEVC and AAC/MP4A aliases, so
 * "h264" gets the generic class.
 */
#include "RtpPackerFactory.h"

#include "AacRtpPacker.h"
#include "AacRtpUnPacker.h"
#include "CRtpPacker.h"
#include "CRtpUnPacker.h"
#include "CodecName.h"
#include "H264RtpPacker.h"
#include "H264RtpUnPacker.h"
#include "H265RtpPacker.h"
#include "H265RtpUnPacker.h"

namespace av {

namespace {

bool isH265(const std::string& name) { return name == "H265" || name == "HEVC"; }
bool isAac(const std::string& name) { return name == "AAC" || name == "MP4A"; }

}  // namespace

std::unique_ptr<RtpPacker> RtpPackerFactory::createPacker(const std::string& codecName) const {
    if (codecName == "H264") {
        return std::make_unique<H264RtpPacker>();
    }
    if (isH265(codecName)) {
        return std::make_unique<H265RtpPacker>();
    }
    if (isAac(codecName)) {
        return std::make_unique<AacRtpPacker>();
    }
    // Any other name gets the generic packer, built with the id that CodecName::getId gives for
    // the name.
    return std::make_unique<CRtpPacker>(CodecName::getId(codecName));
}

std::unique_ptr<RtpPacker> RtpPackerFactory::createPacker(int codec) const {
    switch (codec) {
        case kCodecH264:
            return std::make_unique<H264RtpPacker>();
        case kCodecHevc:
            return std::make_unique<H265RtpPacker>();
        case kCodecAac:
            return std::make_unique<AacRtpPacker>();
        default:
            // Ids other than the three named cases reach the generic packer unchanged.
            return std::make_unique<CRtpPacker>(codec);
    }
}

std::unique_ptr<RtpUnPacker> RtpPackerFactory::createUnPacker(const std::string& codecName) const {
    if (codecName == "H264") {
        return std::make_unique<H264RtpUnPacker>();
    }
    if (isH265(codecName)) {
        return std::make_unique<H265RtpUnPacker>();
    }
    if (isAac(codecName)) {
        return std::make_unique<AacRtpUnPacker>();
    }
    // The generic unpacker gets no codec here; its init call supplies the media type and codec id
    // later.
    return std::make_unique<CRtpUnPacker>();
}

}  // namespace av
