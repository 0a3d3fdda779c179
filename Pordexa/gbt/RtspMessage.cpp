/*
 * Parses MANSRTSP text into RtspMessage fields and writes them back. parse clears the message,
 * takes the start line with nextLine, and lets parseStartLine tell a request from a response by
 * whether the first word equals the version. Each later line goes to parseHeaderLine until an
 * empty line; the bytes after that become the body. toString rebuilds the text from the method or
 * status fields and the header map, never from startLine. The exact lookups use the map's find,
 * while the NoCase ones scan the map in order.
 */
#include "RtspMessage.h"

#include <locale>
#include <sstream>
#include <string_view>

#include "StrSlice.h"
#include "StringUtil.h"

namespace gbt {

namespace {

constexpr char kVersion[] = "MANSRTSP/1.0";

/// The line that starts at position; position moves behind its end (a LF, with a
/// CR before it not belonging to the line). False when position is at the end.
bool nextLine(std::string_view text, size_t& position, std::string& line, bool& ended) {
    if (position >= text.size()) {
        return false;
    }
    size_t end = text.find('\n', position);
    // ended reports whether a LF was found; parse requires one after the start line.
    ended = end != std::string_view::npos;
    size_t stop = ended ? end : text.size();
    line.assign(text.substr(position, stop - position));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // For "PLAY x\r\n...", end is 7, the line "PLAY x\r" loses its CR, and position becomes 8.
    position = ended ? end + 1 : text.size();
    return true;
}

/// The decimal number at the start of text, saturated to the range of int.
int clampedInt(const std::string& text) {
    int value = 0;
    comn::StrSlice(text.data(), text.size()).toInt(value);
    return value;
}

std::string numberText(double value) {
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point, and the stream's default precision gives
    // six significant digits.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

}  // namespace

void RtspMessage::clear() {
    startLine.clear();
    headers.clear();
    body.clear();
    method.clear();
    statusCode = 0;
    reason.clear();
}

bool RtspMessage::parse(const char* data, int length) {
    clear();
    if (data == nullptr || length < 1) {
        return false;
    }
    const std::string_view text(data, static_cast<size_t>(length));
    size_t position = 0;
    bool ended = false;
    // A text with no LF at all is rejected, and startLine is cleared so no partial line stays
    // behind.
    if (!nextLine(text, position, startLine, ended) || !ended) {
        startLine.clear();
        return false;
    }
    parseStartLine();
    std::string line;
    while (nextLine(text, position, line, ended)) {
        // A "\r\n" line is also empty here because nextLine drops the CR. The body takes every
        // remaining byte, whatever Content-Length says.
        if (line.empty()) {
            body.assign(text.substr(position));
            break;
        }
        // A last line without a LF is still read as a header.
        parseHeaderLine(line);
    }
    return true;
}

void RtspMessage::parseStartLine() {
    std::string first;
    std::string rest;
    comn::splitString(startLine, ' ', first, rest);
    // The comparison is exact, so any other first word, such as another version or a lowercase
    // one, is taken as a method. "MANSRTSP/1.0 200 OK" gives code "200" and reason "OK".
    if (first != kVersion) {
        method = first;
        return;
    }
    std::string code;
    comn::splitString(rest, ' ', code, reason);
    statusCode = clampedInt(code);
}

void RtspMessage::parseHeaderLine(const std::string& line) {
    std::string name;
    std::string value;
    comn::splitString(line, ':', name, value);
    size_t begin = value.find_first_not_of(" \t");
    // A repeated name replaces the earlier value. Leading blanks and tabs are removed from the
    // value, but the name and any trailing blanks are kept as they are.
    headers[name] = begin == std::string::npos ? std::string() : value.substr(begin);
}

std::string RtspMessage::toString() const {
    std::string text;
    // The version field is written here, while parseStartLine compares against the constant
    // kVersion.
    if (isRequest()) {
        text = method + " " + version;
    } else {
        text = version + " " + std::to_string(statusCode) + " " + reason;
    }
    text += "\r\n";
    for (const auto& header : headers) {
        text += header.first + ": " + header.second + "\r\n";
    }
    text += "\r\n";
    text += body;
    return text;
}

bool RtspMessage::getHeader(const std::string& name, std::string& value) const {
    auto it = headers.find(name);
    if (it == headers.end()) {
        return false;
    }
    value = it->second;
    return true;
}

bool RtspMessage::hasHeader(const std::string& name) const { return headers.count(name) > 0; }

RtspMessage::Headers::const_iterator RtspMessage::findHeader(const std::string& name) const {
    const comn::StrSlice wanted(name.data(), name.size());
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        // The first match in byte-wise name order wins, so for "CSeq" and "cseq" the entry "CSeq"
        // is returned.
        if (wanted.equalsNoCase(comn::StrSlice(it->first.data(), it->first.size()))) {
            return it;
        }
    }
    return headers.end();
}

bool RtspMessage::getHeaderNoCase(const std::string& name, std::string& value) const {
    auto it = findHeader(name);
    if (it == headers.end()) {
        return false;
    }
    value = it->second;
    return true;
}

bool RtspMessage::hasHeaderNoCase(const std::string& name) const {
    return findHeader(name) != headers.end();
}

int RtspMessage::getContentLength() const {
    std::string value;
    // The lookup is exact-case, so a header named "content-length" yields 0.
    if (!getHeader("Content-Length", value)) {
        return 0;
    }
    int length = clampedInt(value);
    // Negative values become 0.
    return length > 0 ? length : 0;
}

bool RtspMessage::getContentType(std::string& value) const {
    return getHeader("Content-Type", value);
}

void RtspMessage::setHeader(const std::string& name, const std::string& value) {
    headers[name] = value;
}

void RtspMessage::setHeader(const std::string& name, int value) {
    headers[name] = std::to_string(value);
}

void RtspMessage::setHeader(const std::string& name, int64_t value) {
    headers[name] = std::to_string(value);
}

void RtspMessage::setHeader(const std::string& name, double value) {
    headers[name] = numberText(value);
}

}  // namespace gbt
