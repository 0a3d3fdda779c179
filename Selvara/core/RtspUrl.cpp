/*
 * Finds the host part of an address (from behind "://" to the first '/', '?' or '#') and finds
 * addresses inside free text, then inserts, hides or strips credentials there. withCredentials,
 * masked and withoutCredentials share findAuthority. maskedWithin and withoutCutAddress share
 * findAddress, so both agree on where an address in a log line starts and ends. percentEncode
 * prepares user and password before withCredentials puts them in.
 */
#include "RtspUrl.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace {

constexpr char kSchemeEnd[] = "://";

struct Authority {
    size_t begin = std::string::npos;  ///< just behind "://"
    size_t end = 0;                    ///< at the first '/', '?', '#' or the end
};

Authority findAuthority(const std::string& url) {
    Authority authority;
    const size_t scheme = url.find(kSchemeEnd);
    // A "://" at position 0 has no scheme before it, so it counts as no address; begin stays npos.
    if (scheme == std::string::npos || scheme == 0) {
        return authority;
    }
    // sizeof counts the terminating NUL, so the minus one steps over exactly the three characters
    // of "://".
    authority.begin = scheme + sizeof(kSchemeEnd) - 1;
    authority.end = url.find_first_of("/?#", authority.begin);
    if (authority.end == std::string::npos) {
        authority.end = url.size();
    }
    return authority;
}

bool isRtsp(const std::string& url) {
    return strncasecmp(url.c_str(), "rtsp://", 7) == 0 ||
           strncasecmp(url.c_str(), "rtsps://", 8) == 0;
}

bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

/// Where an address in a text runs: from its scheme to the next blank or quote.
struct Span {
    size_t begin = std::string::npos;
    size_t end = std::string::npos;
};

/// The first address in text from `from` on; begin is npos when there is none.
Span findAddress(const std::string& text, size_t from) {
    Span address;
    const size_t scheme = text.find(kSchemeEnd, from);
    if (scheme == std::string::npos) {
        return address;
    }
    address.begin = scheme;
    while (address.begin > from && isSchemeCharacter(text[address.begin - 1])) {
        --address.begin;
    }
    // find_first_of gives npos when no blank or quote follows; min turns that into the end of the
    // text.
    address.end = std::min(text.find_first_of(" \t\r\n'\"", scheme), text.size());
    return address;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string RtspUrl::withCredentials(const std::string& url, const std::string& user,
                                     const std::string& password) {
    if ((user.empty() && password.empty()) || !isRtsp(url)) {
        return url;
    }
    const Authority authority = findAuthority(url);
    const std::string hostPort = url.substr(authority.begin, authority.end - authority.begin);
    // A host part such as ":554" starts with the port and has no host to put credentials in front
    // of.
    const bool hasHost = !hostPort.empty() && hostPort[0] != ':';
    // An '@' in the host part means the address already carries credentials. Blanks there also
    // leave it unchanged.
    if (!hasHost || hostPort.find('@') != std::string::npos ||
        hostPort.find_first_of(" \t\r\n") != std::string::npos) {
        return url;
    }
    return url.substr(0, authority.begin) + percentEncode(user) + ":" + percentEncode(password) +
           "@" + url.substr(authority.begin);
}

std::string RtspUrl::masked(const std::string& url) {
    const Authority authority = findAuthority(url);
    if (authority.begin == std::string::npos) {
        return url;
    }
    // A password written without encoding may hold '/', '?' or '#', which would
    // end the host part early: hiding up to the last '@' hides it in any case,
    // at the price of hiding more of the rare address that has '@' in its path.
    const size_t at = url.rfind('@');
    // An '@' only before the host part, or none at all, leaves nothing to hide.
    if (at == std::string::npos || at < authority.begin) {
        return url;
    }
    // substr(at) keeps the '@' itself, so the result still shows where credentials stood.
    return url.substr(0, authority.begin) + "***" + url.substr(at);
}

std::string RtspUrl::maskedWithin(const std::string& text) {
    std::string result;
    size_t copied = 0;
    for (Span address = findAddress(text, 0); address.begin != std::string::npos;
         address = findAddress(text, copied)) {
        // Copies the text between the previous address and this one unchanged.
        result.append(text, copied, address.begin - copied);
        result += masked(text.substr(address.begin, address.end - address.begin));
        copied = address.end;
    }
    // Appends whatever follows the last address, or the whole text when there was none.
    return result.append(text, copied, std::string::npos);
}

std::string RtspUrl::withoutCutAddress(const std::string& text) {
    Span last;
    for (Span address = findAddress(text, 0); address.begin != std::string::npos;
         address = findAddress(text, address.end)) {
        last = address;
    }
    // An address followed by nothing counts as cut, because no blank or quote shows where it ends.
    // Without any address, last.end stays npos and the text is returned whole.
    return last.end == text.size() ? text.substr(0, last.begin) : text;
}

std::string RtspUrl::withoutCredentials(const std::string& url) {
    const Authority authority = findAuthority(url);
    // An empty host part has no room for credentials.
    if (authority.begin == std::string::npos || authority.end == authority.begin) {
        return url;
    }
    // Unlike masked, this searches back only from the end of the host part, so an '@' in the path
    // is not taken for credentials.
    const size_t at = url.rfind('@', authority.end - 1);
    if (at == std::string::npos || at < authority.begin) {
        return url;
    }
    // Drops everything from behind "://" through the '@'.
    return url.substr(0, authority.begin) + url.substr(at + 1);
}

std::string RtspUrl::percentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            // The high and low four bits each index kHex: '@' (0x40) becomes "%40", and a byte
            // 0xC3 becomes "%C3".
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}
