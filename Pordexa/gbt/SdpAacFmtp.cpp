/*
 * Fills the AAC fields from the fmtp name=value pairs. Names are matched exactly as written here,
 * and the numeric fields use the int overload of get.
 */
#include "SdpAacFmtp.h"

#include "SdpAttributes.h"
#include "SdpText.h"

bool SdpAacFmtp::parse(const std::string& fmtp) {
    SdpAttributes pairs;
    sdpParseParameters(fmtp, ';', '=', pairs);
    pairs.get("mode", mode);
    pairs.get("streamtype", streamType);
    pairs.get("indexdeltalength", indexDeltaLength);
    pairs.get("indexlength", indexLength);
    pairs.get("sizelength", sizeLength);
    pairs.get("config", config);
    return true;
}
