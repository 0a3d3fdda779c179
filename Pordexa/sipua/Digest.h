#pragma once

#include <osipparser2/osip_message.h>

#include <string>
#include <vector>

namespace sipua {

/// MD5 of text as 32 lower-case hex digits.
std::string md5Hex(const std::string& text);

/// The digest response of RFC 2617/7616 (MD5, qop "auth" or none).
struct DigestInput {
    std::string username, realm, password, ha1, method, uri, nonce;
    std::string qop, cnonce, nc;  ///< qop empty: the RFC 2069 form
};
std::string digestResponse(const DigestInput& input);

/// The credentials of a Context. Not locked: the stack lock guards it.
class Credentials {
public:
    void clear() { entries_.clear(); }
    void add(const std::string& username, const std::string& userid, const std::string& password,
             const std::string& ha1, const std::string& realm);

    /// Adds to request the Authorization (401) or Proxy-Authorization (407) that
    /// answers the first MD5 challenge of challenge for which a credential exists.
    /// cnonce is the client nonce to use with qop=auth. False when none can be made.
    bool authorize(osip_message_t* request, const osip_message_t* challenge,
                   const std::string& cnonce);

private:
    struct Entry {
        std::string username, userid, password, ha1, realm;
    };
    const Entry* find(const std::string& realm) const;

    std::vector<Entry> entries_;
    std::string lastNonce_;
    unsigned nonceCount_ = 0;
};

}  // namespace sipua
