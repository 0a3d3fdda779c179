/*
 * Classifies a GB/T 28181 INVITE: the SDP is parsed into sdp, then analyse picks the operation
 * from the s= name and, for playback and download, reads the u= recording, the t= range and the
 * download attributes. Fields a branch does not set keep their earlier values, so reusing an
 * object across parses carries them over. The Subject header is read separately through
 * setSubject.
 */
#include "SessionInfo.h"

#include "GbtCodes.h"
#include "GbtFeature.h"
#include "RtpUrl.h"
#include "SdpUtil.h"
#include "StrSlice.h"
#include "StringUtil.h"

namespace {

bool sameNoCase(const std::string& text, const char* word) {
    return comn::StrSlice(text.data(), text.size()).compareNoCase(word) == 0;
}

}  // namespace

void SessionInfo::setSubject(const std::string& text) {
    gbtSubjectParse(&subject, text.data(), static_cast<int>(text.size()));
    // deviceId is copied from the record after parsing, so it reflects whatever gbtSubjectParse
    // left in senderId.
    deviceId = subject.senderId;
}

void SessionInfo::setSubject(const GBT_Subject& record) { subject = record; }

bool SessionInfo::parse(const char* text, int length) {
    bool parsed = sdp.parse(text, length);
    analyse();
    return parsed;
}

bool SessionInfo::parse(const std::string& text) {
    bool parsed = sdp.parse(text);
    analyse();
    return parsed;
}

void SessionInfo::analyse() {
    // Only these four names, as compareNoCase judges them against the whole s= text, select an
    // operation; any other text gives kOther.
    if (sameNoCase(sdp.name, "talk")) {
        operation = kTalk;
    } else if (sameNoCase(sdp.name, "playback")) {
        operation = kPlayback;
        readRecordRange();
    } else if (sameNoCase(sdp.name, "download")) {
        operation = kDownload;
        readRecordRange();
        readDownload();
    } else if (sameNoCase(sdp.name, "play")) {
        // A Play offer without video asks for the talk audio.
        operation = sdp.findMedia("video") >= 0 ? kPlay : kTalk;
    } else {
        operation = kOther;
    }
}

void SessionInfo::readRecordRange() {
    std::string host;
    av::RtpUrl::parse(sdp.uri, ':', host, uriParameter);
    uriId = host;
    startTime = comn::clampToInt64(sdp.startTime);
    endTime = comn::clampToInt64(sdp.stopTime);
}

void SessionInfo::readDownload() {
    std::string text;
    int speed = 0;
    // Example: downloadspeed 100 becomes 64; 0, a negative number or a non-number keeps the
    // earlier downloadSpeed.
    if (findAttribute("downloadspeed", text) && comn::fromString(text, speed) && speed >= 1) {
        downloadSpeed = speed < kMaxDownloadSpeed ? speed : kMaxDownloadSpeed;
    }
    if (findAttribute("filesize", text)) {
        comn::fromString(text, fileSize);
    }
}

bool SessionInfo::findAttribute(const std::string& name, std::string& value) const {
    if (sdp.attributes.get(name, value)) {
        return true;
    }
    // Media are searched in order after the session, so the first media carrying the attribute
    // wins.
    for (const SdpMedia& media : sdp.media) {
        if (media.attributes.get(name, value)) {
            return true;
        }
    }
    return false;
}

bool SessionInfo::getSsrc(unsigned& ssrc) const { return SdpUtil::getSsrc(sdp, ssrc); }

bool SessionInfo::getSsrcText(std::string& text) const { return sdp.attributes.get("y", text); }

bool SessionInfo::getFeature(GBT_Feature* feature) const {
    std::string text;
    if (feature == nullptr || !sdp.attributes.get("f", text)) {
        return false;
    }
    return gbtFeatureParse(feature, text.data(), static_cast<int>(text.size())) > 0;
}
