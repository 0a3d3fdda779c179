/*
 * Joins and splits "host:port" text, taking the host word and the leading port number through the
 * string helpers.
 */
#include "RtpUrl.h"

#include "StringUtil.h"

namespace av {

std::string RtpUrl::format(const std::string& ip, int port) {
    return ip + ":" + std::to_string(port);
}

bool RtpUrl::parse(const std::string& url, char separator, std::string& host, int& port) {
    // Only the first separator splits: in "a:1:2" the host is "a" and the port is read from "1:2",
    // giving 1.
    const size_t at = url.find(separator);
    if (at == std::string::npos) {
        return false;
    }
    const std::string_view text(url);
    host = std::string(comn::firstWord(text.substr(0, at)));
    // The result of reading the number is ignored, so text after the separator that is no number
    // still returns true.
    comn::readLeadingNumber(text.substr(at + 1), port);
    return true;
}

bool RtpUrl::parse(const std::string& url, std::string& host, int& port) {
    return parse(url, ':', host, port);
}

}  // namespace av
