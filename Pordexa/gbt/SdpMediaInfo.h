#pragma once

#include <cstdint>
#include <string>

namespace gbt {

/// The peer's side of one media line of an offer or an answer: where to send or
/// from where to receive, and the format chosen among those it offered. A plain
/// record.
struct SdpMediaInfo {
    std::string media;                 ///< "video", "audio"
    std::string protocol = "RTP/AVP";  ///< "RTP/AVP", "TCP/RTP/AVP", "RTP/AVP/TCP"
    std::string address;  ///< the media's own c= address when it has one, else the session's
    int port = 0;
    int payloadType = 0;  ///< of the chosen format
    std::string codec;    ///< encoding name of the chosen format: "PS", "H264", "PCMA" ...
    int clockRate = 90000;
    int direction = 0;       ///< av::MediaDirection: 0 inactive, 1 recvonly, 2 sendonly, 3 sendrecv
    std::string parameters;  ///< after the second "/" of the chosen rtpmap (audio: channels)
    uint32_t ssrc = 0;       ///< the session's y= value; 0 when absent
    std::string setup;       ///< the "setup" attribute: "active", "passive" ...
};

}  // namespace gbt
