#pragma once

#include <osipparser2/osip_message.h>

#include <deque>
#include <map>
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
    /// cnonce is the client nonce to use with qop=auth; each nonce has its own count.
    /// previous is the request that request follows (the one challenged, or the last
    /// one sent when a challenge serves again): a nonce it did not carry is one the
    /// server gave to a request without it, so its count starts again at 1, however
    /// often the same text was used before (a restarted server, another server).
    /// False when none can be made, also when the nonce was used kMaxNonceCount times:
    /// the request then goes without credentials and gets a fresh challenge.
    bool authorize(osip_message_t* request, const osip_message_t* challenge,
                   const osip_message_t* previous, const std::string& cnonce);
    /// The most uses of one nonce: some servers upper-case the hex digits of the count
    /// before hashing, so that 0000000a and later fail there; a fresh nonce works
    /// with every server.
    static constexpr unsigned kMaxNonceCount = 9;

private:
    struct Entry {
        std::string username, userid, password, ha1, realm;
    };
    const Entry* find(const std::string& realm) const;
    /// Counts a use of nonce, from 1 again when it was givenAfresh; its new count, 0
    /// when it is used up.
    unsigned useNonce(const std::string& nonce, bool givenAfresh);
    static constexpr size_t kRememberedNonces = 64;

    std::vector<Entry> entries_;
    std::map<std::string, unsigned> nonceCounts_;  ///< uses of each nonce with qop
    std::deque<std::string> nonceOrder_;           ///< oldest first, a bounded number
};

}  // namespace sipua
