// libFuzzer entry for the session descriptions of INVITEs: every input is an SDP
// body (not NUL-terminated) read as the agent reads it; what the model prints must
// read back into the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "GbtRecords.h"
#include "SdpAacFmtp.h"
#include "SdpH264Fmtp.h"
#include "SessionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SessionInfo info;
    info.parse(reinterpret_cast<const char*>(data), static_cast<int>(size));
    unsigned ssrc = 0;
    info.getSsrc(ssrc);
    GBT_Feature feature{};
    info.getFeature(&feature);
    double start = 0;
    double end = 0;
    info.sdp.getRange(start, end);
    for (const SdpMedia& media : info.sdp.media) {
        for (const SdpFormat& format : media.formats) {
            SdpH264Fmtp().parse(format.fmtp);
            SdpAacFmtp().parse(format.fmtp);
        }
    }
    const std::string printed = info.sdp.toString();
    SdpSession again;
    again.parse(printed);
    if (again.toString() != printed) {
        std::abort();
    }
    return 0;
}
