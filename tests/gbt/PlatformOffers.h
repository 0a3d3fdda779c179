#pragma once

// Session descriptions as the platforms in the field send them in INVITEs: live
// view over UDP and over TCP (the platform's media server listening, or
// connecting), playback with its time range and recording URI, download with its
// speed, and talk audio. Lines end in CR LF as on the wire.

#include <string>
#include <vector>

namespace platform_offers {

inline std::string sdpText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

constexpr char kChannelId[] = "34020000001320000001";
constexpr char kPlatformIp[] = "192.168.1.10";

inline std::vector<std::string> videoLines(const char* protocol) {
    return {std::string("m=video 30000 ") + protocol + " 96 97 98 99",
            "a=recvonly",
            "a=rtpmap:96 PS/90000",
            "a=rtpmap:97 MPEG4/90000",
            "a=rtpmap:98 H264/90000",
            "a=rtpmap:99 H265/90000"};
}

inline std::vector<std::string> head(const char* sessionName) {
    return {"v=0", "o=34020000002000000001 0 0 IN IP4 192.168.1.10",
            std::string("s=") + sessionName};
}

inline std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> lines;
    for (const auto& part : parts) {
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

inline std::string liveUdp() {
    return sdpText(join({head("Play"),
                         {"c=IN IP4 192.168.1.10", "t=0 0"},
                         videoLines("RTP/AVP"),
                         {"y=0100000001"}}));
}

/// The platform's media server listens; the device connects out.
inline std::string liveTcpPassive() {
    return sdpText(join({head("Play"),
                         {"c=IN IP4 192.168.1.10", "t=0 0"},
                         videoLines("TCP/RTP/AVP"),
                         {"a=setup:passive", "a=connection:new", "y=0100000002"}}));
}

/// The platform connects to the device's answer.
inline std::string liveTcpActive() {
    return sdpText(join({head("Play"),
                         {"c=IN IP4 192.168.1.10", "t=0 0"},
                         videoLines("TCP/RTP/AVP"),
                         {"a=setup:active", "a=connection:new", "y=0100000003"}}));
}

inline std::string playback() {
    return sdpText(
        join({head("Playback"),
              {"u=34020000001320000001:0", "c=IN IP4 192.168.1.10", "t=1700000000 1700003600"},
              videoLines("RTP/AVP"),
              {"y=1100000004"}}));
}

/// The speed comes after the m= line, inside the video media.
inline std::string download() {
    return sdpText(
        join({head("Download"),
              {"u=34020000001320000001:0", "c=IN IP4 192.168.1.10", "t=1700000000 1700003600"},
              videoLines("RTP/AVP"),
              {"a=downloadspeed:4", "y=1100000005"}}));
}

inline std::string talkTcp() {
    return sdpText(join({head("Talk"),
                         {"c=IN IP4 192.168.1.10", "t=0 0", "m=audio 30002 TCP/RTP/AVP 8",
                          "a=setup:passive", "a=connection:new", "a=sendrecv",
                          "a=rtpmap:8 PCMA/8000", "y=0100000006", "f=v/////a/1/8/1"}}));
}

inline std::string talkUdp() {
    return sdpText(join(
        {head("Talk"),
         {"c=IN IP4 192.168.1.10", "t=0 0", "m=audio 30004 RTP/AVP 8 0", "a=sendrecv",
          "a=rtpmap:8 PCMA/8000", "a=rtpmap:0 PCMU/8000", "y=0100000007", "f=v/////a/1/8/1"}}));
}

}  // namespace platform_offers
