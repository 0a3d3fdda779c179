#pragma once

#include <string>
#include <vector>

#include "SdpAttributes.h"
#include "SdpConnection.h"
#include "SdpFormat.h"

/// One "m=" section of a session description. A plain value.
struct SdpMedia {
    std::string media;  ///< "video", "audio" ...
    int port = 0;
    int portCount = 0;               ///< kept and copied, never parsed or printed
    std::string protocol;            ///< "RTP/AVP", "TCP/RTP/AVP" ...
    std::vector<SdpFormat> formats;  ///< in the order of the rtpmap lines
    std::vector<int> payloadTypes;   ///< the format numbers of the m= line, in order
    std::string title;               ///< never parsed or printed
    SdpConnection connection;        ///< a media-level "c=" line
    SdpAttributes attributes;        ///< media-level "a=" lines
    std::string bandwidthType;
    int bandwidth = 0;
    std::string keyMethod;
    std::string key;
    std::string control;  ///< the value of "a=control"

    /// Index of the first format whose name equals name exactly; -1 when none.
    int findFormat(const std::string& name) const;
};
