#pragma once

#include <string>

/// One "a=rtpmap" entry of a media, with the "a=fmtp" parameters that followed it.
struct SdpFormat {
    std::string name;  ///< encoding name: "PS", "H264", "PCMA" ...
    int payloadType = 0;
    int clockRate = 90000;
    std::string parameters;  ///< after the second "/" of the rtpmap value (audio: channels)
    std::string fmtp;

    /// Reads an rtpmap value ("96 PS/90000", "8 PCMA/8000/1"): the number before
    /// the first blank, then name, clock rate and parameters separated by "/".
    /// Fields whose part is missing or not a number keep their values.
    void parseRtpmap(const std::string& value);
};
