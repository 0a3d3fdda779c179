/*
 * Chooses a format of an offered media by a ranked list of names, then copies the media's and the
 * format's fields into an SdpMediaInfo record.
 */
#include "SdpUtil.h"

#include "SdpDirection.h"
#include "StringUtil.h"

int SdpUtil::findFormat(const SdpMedia& media, const char* const names[], int count) {
    // Example: names {"PS","H264"} on formats [H264, PS] return 1, because PS is tried first; null
    // entries are skipped and a null list returns -1.
    for (int i = 0; names != nullptr && i < count; ++i) {
        if (names[i] == nullptr) {
            continue;
        }
        int index = media.findFormat(names[i]);
        if (index >= 0) {
            return index;
        }
    }
    return -1;
}

bool SdpUtil::getMediaInfo(const SdpMedia& media, const SdpFormat& format,
                           gbt::SdpMediaInfo& info) {
    info.media = media.media;
    info.protocol = media.protocol;
    if (!media.connection.address.empty()) {
        info.address = media.connection.address;
    }
    info.port = media.port;
    info.direction = sdpGetDirection(media.attributes);
    // setup is read through get, so info.setup keeps its value when the media has none; ssrc is
    // not touched here.
    media.attributes.get("setup", info.setup);
    info.codec = format.name;
    info.payloadType = format.payloadType;
    info.clockRate = format.clockRate;
    info.parameters = format.parameters;
    return true;
}

bool SdpUtil::getMediaInfoByName(const SdpMedia& media, const char* codec,
                                 gbt::SdpMediaInfo& info) {
    int index = codec != nullptr ? media.findFormat(codec) : -1;
    if (index < 0) {
        return false;
    }
    return getMediaInfo(media, media.formats[static_cast<size_t>(index)], info);
}

bool SdpUtil::isPortInRange(const gbt::SdpMediaInfo& info) {
    return info.port >= 0 && info.port <= 65535;
}

bool SdpUtil::getSsrc(const SdpSession& sdp, unsigned& ssrc) {
    std::string text;
    return sdp.attributes.get("y", text) && comn::fromString(text, ssrc);
}
