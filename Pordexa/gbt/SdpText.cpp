/*
 * String splitting helpers shared by the SDP parser; each reads its input and writes only through
 * its output references.
 */
#include "SdpText.h"

#include "SdpTokenizer.h"
#include "StringUtil.h"

int sdpSplitFrom(const std::string& text, char c, size_t from, std::string& head,
                 std::string& tail) {
    if (from >= text.size()) {
        return 0;
    }
    size_t at = text.find(c, from);
    if (at == std::string::npos) {
        head = text.substr(from);
        return 1;
    }
    // The part before the separator is taken before tail is written, so text may be the same
    // string as head or tail.
    std::string before = text.substr(from, at - from);
    tail = text.substr(at + 1);
    head = std::move(before);
    return 2;
}

int sdpSplit(const std::string& text, char c, std::string& head, std::string& tail) {
    return sdpSplitFrom(text, c, 0, head, tail);
}

bool sdpValueAfter(const std::string& text, char c, std::string& value) {
    size_t at = text.find(c);
    if (at == std::string::npos) {
        return false;
    }
    value = text.substr(at + 1);
    return true;
}

bool sdpIntAfter(const std::string& text, char c, int& value) {
    std::string after;
    if (!sdpValueAfter(text, c, after)) {
        return false;
    }
    comn::fromString(after, value);
    return true;
}

bool sdpParseParameters(const std::string& text, char pairSeparator, char valueSeparator,
                        SdpAttributes& out) {
    SdpTokenizer tokenizer(text, pairSeparator);
    std::string piece;
    while (tokenizer.next(piece)) {
        std::string name;
        std::string value;
        // Example: "a=1;b;c=2=3" with ';' and '=' gives a with "1", b with an empty value and c
        // with "2=3", since only the first separator splits.
        sdpSplit(piece, valueSeparator, name, value);
        out[name] = value;
    }
    return true;
}
