/*
 * Builds MANSRTSP requests and responses as RtspMessage values, and reads the playback Range and
 * Scale back from a received message. Every builder starts from makeRequest, which fills only the
 * method, then sets headers by name, so each header appears once. parseRange strips blanks, checks
 * the "npt=" prefix without regard to case, splits the rest on '-' and converts each side from
 * seconds to milliseconds. No state is shared: each call works on its own message.
 */
#include "Mansrtsp.h"

#include <cmath>

#include "StrSlice.h"
#include "StringUtil.h"

namespace gbt {

namespace {

constexpr char kNptPrefix[] = "npt=";
// sizeof counts the closing NUL, so subtracting 1 leaves the 4 characters that parseRange
// compares.
constexpr size_t kNptPrefixLength = sizeof(kNptPrefix) - 1;

// Only blanks and tabs are stripped, and a text made only of them gives "". For example, "  12 "
// has begin 2 and end 3, so substr(2, 2) gives "12".
std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

/// Seconds in text as milliseconds, clamped into int64; 0 for text that is no number.
int64_t toMilliseconds(const std::string& text) {
    // A text that fromString cannot read leaves seconds at 0; "1.5" becomes 1500.0 and then 1500.
    double seconds = 0;
    comn::fromString(text, seconds);
    return comn::clampToInt64(seconds * 1000);
}

}  // namespace

RtspMessage Mansrtsp::makeRequest(const std::string& method) {
    RtspMessage message;
    message.method = method;
    return message;
}

RtspMessage Mansrtsp::makeResponse(int statusCode, const std::string& reason) {
    RtspMessage message;
    message.statusCode = statusCode;
    message.reason = reason;
    return message;
}

RtspMessage Mansrtsp::makePlay(int cseq, int64_t start, double scale) {
    RtspMessage message = makeRequest("PLAY");
    message.setHeader("CSeq", cseq);
    if (scale > 0) {
        message.setHeader("Scale", scale);
    }
    // The char array joined to a std::string builds the value, so start 30 gives "npt=30-".
    message.setHeader(
        "Range", start < 0 ? std::string("npt=now-") : kNptPrefix + std::to_string(start) + "-");
    return message;
}

RtspMessage Mansrtsp::makeScale(int cseq, double scale) {
    RtspMessage message = makeRequest("PLAY");
    message.setHeader("CSeq", cseq);
    message.setHeader("Scale", scale);
    return message;
}

RtspMessage Mansrtsp::makePause(int cseq) {
    RtspMessage message = makeRequest("PAUSE");
    message.setHeader("CSeq", cseq);
    message.setHeader("PauseTime", std::string("now"));
    return message;
}

RtspMessage Mansrtsp::makeTeardown(int cseq) {
    RtspMessage message = makeRequest("TEARDOWN");
    message.setHeader("CSeq", cseq);
    return message;
}

bool Mansrtsp::parseRange(const RtspMessage& message, int64_t& start, int64_t& end) {
    std::string value;
    if (!message.getHeaderNoCase("Range", value)) {
        return false;
    }
    // Trimming first lets a value with leading blanks still match the prefix.
    value = trimmed(value);
    // The size test comes before the slice so the comparison never reads past the end of value.
    if (value.size() < kNptPrefixLength ||
        comn::StrSlice(value.data(), kNptPrefixLength).compareNoCase(kNptPrefix) != 0) {
        return false;
    }
    std::string first;
    std::string second;
    comn::splitString(value.substr(kNptPrefixLength), '-', first, second);
    first = trimmed(first);
    second = trimmed(second);
    // "npt=10.5-20" gives start 10500 and end 20000, while "npt=now-" leaves both outputs as they
    // were.
    if (!first.empty() && first != "now") {
        start = toMilliseconds(first);
    }
    if (!second.empty()) {
        end = toMilliseconds(second);
    }
    return true;
}

bool Mansrtsp::parseScale(const RtspMessage& message, double& scale) {
    std::string value;
    double read = 0;
    // The isfinite test keeps infinite and NaN readings out of scale, so scale changes only to a
    // finite number.
    if (!message.getHeaderNoCase("Scale", value) || !comn::fromString(value, read) ||
        !std::isfinite(read)) {
        return false;
    }
    scale = read;
    return true;
}

}  // namespace gbt
