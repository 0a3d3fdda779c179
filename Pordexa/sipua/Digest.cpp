/*
 * Computes MD5 digest answers to SIP challenges and keeps the credentials and per-nonce counts
 * they need. authorize walks the WWW-Authenticate or Proxy-Authenticate headers of a 401/407 and
 * takes the first MD5 Digest one for which find yields a credential. When qop=auth is offered it
 * counts the nonce through useNonce, and it formats the header value around digestResponse.
 * digestResponse builds HA1, HA2 and the response with md5Hex. The unnamed helpers strip quotes,
 * split qop options and look for a nonce in an earlier request.
 */
#include "Digest.h"

#include <osipparser2/osip_md5.h>
#include <osipparser2/osip_parser.h>

#include <cstdio>
#include <cstring>

namespace sipua {

namespace {

// Strips one pair of surrounding double quotes; a lone quote or unquoted text comes back as it is,
// and null gives an empty string.
std::string unquote(const char* text) {
    if (text == nullptr) {
        return {};
    }
    std::string s(text);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// Splits on commas and trims spaces and tabs from each token, so only an exact auth counts:
// "auth-int, auth" is true, "auth-int" alone is false. The <= bound checks the final token, or an
// empty list, once before start passes the end.
bool offersQopAuth(const std::string& options) {
    size_t start = 0;
    while (start <= options.size()) {
        size_t end = options.find(',', start);
        if (end == std::string::npos) {
            end = options.size();
        }
        std::string token = options.substr(start, end - start);
        size_t first = token.find_first_not_of(" \t");
        size_t last = token.find_last_not_of(" \t");
        if (first != std::string::npos && token.substr(first, last - first + 1) == "auth") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

/// Whether request carries credentials (for a server or a proxy) made with nonce.
bool carriesNonce(const osip_message_t* request, const std::string& nonce) {
    if (request == nullptr) {
        return false;
    }
    // Both Authorization and Proxy-Authorization are searched, so an earlier credential of either
    // kind counts.
    for (const osip_list_t* list : {&request->authorizations, &request->proxy_authorizations}) {
        for (int pos = 0; pos < osip_list_size(list); ++pos) {
            auto* credentials = static_cast<osip_authorization_t*>(osip_list_get(list, pos));
            if (credentials != nullptr && unquote(credentials->nonce) == nonce) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::string md5Hex(const std::string& text) {
    osip_MD5_CTX context;
    osip_MD5Init(&context);
    // The osip MD5 interface takes a non-const pointer, hence the cast.
    osip_MD5Update(&context, reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                   static_cast<unsigned int>(text.size()));
    unsigned char digest[16];
    osip_MD5Final(digest, &context);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two hex digits, high nibble first, so the 16-byte digest becomes 32
    // characters.
    for (unsigned char byte : digest) {
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

std::string digestResponse(const DigestInput& in) {
    // A stored ha1 is used as given, in place of hashing username, realm and password.
    std::string ha1 =
        in.ha1.empty() ? md5Hex(in.username + ":" + in.realm + ":" + in.password) : in.ha1;
    std::string ha2 = md5Hex(in.method + ":" + in.uri);
    // Without qop the response leaves out nc, cnonce and qop.
    if (in.qop.empty()) {
        return md5Hex(ha1 + ":" + in.nonce + ":" + ha2);
    }
    return md5Hex(ha1 + ":" + in.nonce + ":" + in.nc + ":" + in.cnonce + ":" + in.qop + ":" + ha2);
}

void Credentials::add(const std::string& username, const std::string& userid,
                      const std::string& password, const std::string& ha1,
                      const std::string& realm) {
    entries_.push_back(Entry{username, userid, password, ha1, realm});
}

// There are two passes. An entry with exactly this realm wins; otherwise the first entry with an
// empty realm serves as a wildcard. Within each pass the earliest added entry is chosen.
const Credentials::Entry* Credentials::find(const std::string& realm) const {
    for (const Entry& entry : entries_) {
        if (entry.realm == realm) {
            return &entry;
        }
    }
    for (const Entry& entry : entries_) {
        if (entry.realm.empty()) {
            return &entry;
        }
    }
    return nullptr;
}

bool Credentials::authorize(osip_message_t* request, const osip_message_t* challenge,
                            const osip_message_t* previous, const std::string& cnonce) {
    if (request == nullptr || challenge == nullptr || request->req_uri == nullptr) {
        return false;
    }
    // Only a 407 selects the proxy headers; any other status is answered from WWW-Authenticate.
    bool proxy = challenge->status_code == 407;
    const osip_list_t* list =
        proxy ? &challenge->proxy_authenticates : &challenge->www_authenticates;
    for (int pos = 0; pos < osip_list_size(list); ++pos) {
        auto* header = static_cast<osip_www_authenticate_t*>(osip_list_get(list, pos));
        if (header == nullptr || header->auth_type == nullptr ||
            strcasecmp(header->auth_type, "Digest") != 0) {
            continue;
        }
        std::string algorithm = unquote(header->algorithm);
        // A missing algorithm counts as MD5; any other algorithm skips the header.
        if (!algorithm.empty() && !equalsIgnoringCase(algorithm, "MD5")) {
            continue;
        }
        std::string realm = unquote(header->realm);
        const Entry* entry = find(realm);
        std::string nonce = unquote(header->nonce);
        if (entry == nullptr || nonce.empty()) {
            continue;
        }
        char* uriText = nullptr;
        // A request URI that cannot be printed ends the whole attempt instead of moving on to the
        // next header.
        if (osip_uri_to_str(request->req_uri, &uriText) != 0 || uriText == nullptr) {
            return false;
        }
        DigestInput input;
        // userid, when set, replaces username both in the hash and in the header.
        input.username = entry->userid.empty() ? entry->username : entry->userid;
        input.realm = realm;
        input.password = entry->password;
        input.ha1 = entry->ha1;
        input.method = request->sip_method != nullptr ? request->sip_method : "";
        input.uri = uriText;
        input.nonce = nonce;
        osip_free(uriText);
        if (offersQopAuth(unquote(header->qop_options))) {
            // A count is taken only when qop=auth is offered; a nonce that previous did not carry
            // restarts at 1.
            unsigned count = useNonce(nonce, !carriesNonce(previous, nonce));
            if (count == 0) {
                return false;
            }
            char nc[16];
            // The count becomes eight lower-case hex digits; for example, 1 becomes 00000001.
            snprintf(nc, sizeof nc, "%08x", count);
            input.qop = "auth";
            input.nc = nc;
            input.cnonce = cnonce;
        }
        std::string value = "Digest username=\"" + input.username + "\", realm=\"" + realm +
                            "\", nonce=\"" + nonce + "\", uri=\"" + input.uri + "\", response=\"" +
                            digestResponse(input) + "\", algorithm=MD5";
        std::string opaque = unquote(header->opaque);
        if (!opaque.empty()) {
            value += ", opaque=\"" + opaque + "\"";
        }
        if (!input.qop.empty()) {
            value += ", qop=auth, nc=" + input.nc + ", cnonce=\"" + input.cnonce + "\"";
        }
        int rc = proxy ? osip_message_set_proxy_authorization(request, value.c_str())
                       : osip_message_set_authorization(request, value.c_str());
        // The first usable header decides the outcome, and later headers are not tried even when
        // setting this one fails.
        return rc == 0;
    }
    return false;
}

unsigned Credentials::useNonce(const std::string& nonce, bool givenAfresh) {
    auto it = nonceCounts_.find(nonce);
    // A reset leaves the nonce at its place in nonceOrder_, so it is still evicted by the age of
    // its first sight.
    if (it != nonceCounts_.end() && givenAfresh) {
        it->second = 0;
    } else if (it == nonceCounts_.end()) {
        // Once kRememberedNonces nonces are held, the oldest is forgotten, so a nonce that returns
        // after eviction starts again at 1.
        if (nonceOrder_.size() >= kRememberedNonces) {
            nonceCounts_.erase(nonceOrder_.front());
            nonceOrder_.pop_front();
        }
        nonceOrder_.push_back(nonce);
        it = nonceCounts_.emplace(nonce, 0).first;
    }
    // A count that reaches kMaxNonceCount stays there, and every further use returns 0 until the
    // nonce is given afresh.
    if (it->second >= kMaxNonceCount) {
        return 0;
    }
    return ++it->second;
}

}  // namespace sipua
