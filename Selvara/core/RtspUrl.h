#pragma once

#include <string>

/// Credentials in stream addresses: putting the ONVIF user and password into an
/// RTSP address, and hiding them again for log lines. Stateless; any thread.
class RtspUrl {
public:
    /// url with "user:password@" in front of its host, both percent-encoded,
    /// when user or password is not empty and url is an rtsp:// or rtsps://
    /// address (scheme in any case) with a host and no credentials of its own;
    /// url unchanged otherwise.
    static std::string withCredentials(const std::string& url, const std::string& user,
                                       const std::string& password);

    /// url with everything from behind "://" to its last '@' replaced by "***"
    /// ("rtsp://***@10.0.0.2/live"), for any scheme, so that even a password
    /// written without encoding is hidden; unchanged without an '@' there.
    static std::string masked(const std::string& url);

    /// text (a log line of another library) with every address in it masked
    /// as masked does; an address runs from its scheme to the next blank or
    /// quote.
    static std::string maskedWithin(const std::string& text);

    /// text (a log line of another library cut short) without the address that
    /// its end falls into, from the address's scheme on, as maskedWithin finds
    /// addresses: the cut may lie before the '@' that masking looks for, or
    /// behind one in the password, so masking could not tell the credentials.
    /// text unchanged when it does not end inside an address.
    static std::string withoutCutAddress(const std::string& text);

    /// url without the "user:password@" in front of its host (up to the last
    /// '@' before the path), for any scheme, so that two addresses of one stream
    /// compare equal whatever login they carry; unchanged without one.
    static std::string withoutCredentials(const std::string& url);

    /// text with every byte but letters, digits and "-._~" written as %XX
    /// (upper-case hex), so that ':', '@', '/' and '%' in it keep no meaning
    /// in a URL.
    static std::string percentEncode(const std::string& text);
};
