/*
 * Parses an rtpmap value into SdpFormat fields: the payload number before the blank, then the rest
 * tokenized on '/'.
 */
#include "SdpFormat.h"

#include "SdpText.h"
#include "SdpTokenizer.h"
#include "StringUtil.h"

void SdpFormat::parseRtpmap(const std::string& value) {
    std::string number;
    std::string rest;
    // When sdpSplit gives 0, every field stays as it was.
    if (sdpSplit(value, ' ', number, rest) == 0) {
        return;
    }
    comn::fromString(number, payloadType);
    SdpTokenizer tokenizer(rest, '/');
    tokenizer.next(name);
    tokenizer.nextInt(clockRate);
    tokenizer.next(parameters);
}
