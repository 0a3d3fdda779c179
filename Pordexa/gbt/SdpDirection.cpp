/*
 * Maps SDP direction attributes to the numbers 0 to 3 and back, and derives an answer's direction,
 * setup and payload type from what was offered. Every function works only on its arguments.
 */
#include "SdpDirection.h"

namespace {

enum { kInactive = 0, kRecvOnly = 1, kSendOnly = 2, kSendRecv = 3 };

}  // namespace

int sdpGetDirection(const SdpAttributes& attributes) {
    // The tests run in a fixed order, so when both "recvonly" and "sendonly" are present the
    // result is 1. "sendrecv" is never tested; it falls through to 3.
    if (attributes.has("recvonly")) {
        return kRecvOnly;
    }
    if (attributes.has("sendonly")) {
        return kSendOnly;
    }
    if (attributes.has("inactive")) {
        return kInactive;
    }
    return kSendRecv;
}

void sdpRemoveDirection(SdpAttributes& attributes) {
    // remove ignores names that are absent, so each of the four names can be tried.
    for (const char* name : {"recvonly", "sendrecv", "sendonly", "inactive"}) {
        attributes.remove(name);
    }
}

const char* sdpDirectionName(int direction) {
    switch (direction) {
        case kSendRecv:
            return "sendrecv";
        case kRecvOnly:
            return "recvonly";
        case kSendOnly:
            return "sendonly";
        case kInactive:
            return "inactive";
        default:
            return "";
    }
}

const char* sdpAnswerDirectionName(int direction) {
    return direction == kInactive ? "" : sdpDirectionName(direction);
}

int sdpReverseDirection(int direction) {
    if (direction == kRecvOnly) {
        return kSendOnly;
    }
    if (direction == kSendOnly) {
        return kRecvOnly;
    }
    return direction;
}

std::string sdpAnswerSetup(const std::string& offered) {
    if (offered == "passive") {
        return "active";
    }
    if (offered == "active") {
        return "passive";
    }
    return offered;
}

std::string sdpAnswerTcpLines(const std::string& offeredSetup) {
    if (offeredSetup.empty()) {
        return {};
    }
    // An offered "passive" gives "a=setup:active\r\na=connection:new\r\n".
    return "a=setup:" + sdpAnswerSetup(offeredSetup) + "\r\na=connection:new\r\n";
}

int sdpPayloadType(const std::string& codec) {
    if (codec == "PCMU") {
        return 0;
    }
    if (codec == "PCMA") {
        return 8;
    }
    if (codec == "H264") {
        return 98;
    }
    // Any other name, such as "PS", gets 96.
    return 96;
}
