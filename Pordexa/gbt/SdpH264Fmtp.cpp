#include "SdpH264Fmtp.h"

#include "Base64.h"
#include "SdpAttributes.h"
#include "SdpText.h"
#include "StringUtil.h"

namespace {

/// The largest parameter set kept.
constexpr int kMaxParameterSet = 1024;

/// The value of a hexadecimal digit; 0 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

int hexByte(const std::string& text, size_t at) {
    return hexDigit(text[at]) * 16 + hexDigit(text[at + 1]);
}

/// The bytes of a base64 text; empty for an empty text or one that does not decode.
std::vector<uint8_t> decodeParameterSet(const std::string& text) {
    std::vector<uint8_t> bytes(kMaxParameterSet);
    int length = text.empty() ? 0
                              : base64Decode(bytes.data(), kMaxParameterSet, text.data(),
                                             static_cast<int>(text.size()));
    bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return bytes;
}

}  // namespace

bool SdpH264Fmtp::parse(const std::string& fmtp) {
    SdpAttributes pairs;
    sdpParseParameters(fmtp, ';', '=', pairs);
    pairs.get("packetization-mode", packetizationMode);
    pairs.get("profile-level-id", profileLevelId);
    if (profileLevelId.size() == 6) {
        profileIdc = hexByte(profileLevelId, 0);
        levelIdc = hexByte(profileLevelId, 4);
    }
    if (pairs.get("sprop-parameter-sets", spropParameterSets)) {
        std::string first;
        std::string second;
        comn::splitString(spropParameterSets, ',', first, second);
        sps = decodeParameterSet(first);
        pps = decodeParameterSet(second);
    }
    return true;
}
