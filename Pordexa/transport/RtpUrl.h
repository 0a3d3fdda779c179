#pragma once

#include <string>

namespace av {

/// The text of an RTP endpoint: IP address and port joined by a colon. No state;
/// any thread.
class RtpUrl {
public:
    RtpUrl() = delete;

    /// "ip:port".
    static std::string format(const std::string& ip, int port);

    /// Splits url at the first separator: host := the first word before it (white
    /// space around it skipped), port := the number after it (after white space;
    /// left as it was when no number in the range of int stands there). False, with
    /// host and port untouched, when the separator does not occur.
    static bool parse(const std::string& url, char separator, std::string& host, int& port);
    /// The same with the separator ':'.
    static bool parse(const std::string& url, std::string& host, int& port);
};

}  // namespace av
