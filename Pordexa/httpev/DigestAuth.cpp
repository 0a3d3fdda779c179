/*
 * Performs HTTP digest authentication (MD5, qop=auth) against an htdigest file, with nonces that
 * need no storage until they are answered. A nonce is "expiry.salt.mac", the mac being an
 * HMAC-SHA256 under a random secret of this object, so check can verify a nonce by signing it
 * again. Only nonces answered with the right password are recorded, together with the highest
 * nonce count seen, so that replays are refused. authorize is the entry point: it runs check and,
 * on failure, sends a 401 with a fresh challenge, marked stale when only the nonce has expired.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "ClockTime.h"
#include "HttpEv.h"
#include "RandomBytes.h"

namespace httpev {

namespace {

// Nonces answered before they expire, at most; beyond it new ones are refused
// until old ones expire. Only answers that proved the password take a place.
constexpr size_t kMaxNoncesInUse = 4096;

// Lowercase hex, two digits per byte with the high nibble first: byte 0x3a gives "3a".
std::string toHex(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

bool equalsConstantTime(std::string_view a, std::string_view b) {
    // Only the lengths are compared directly; CRYPTO_memcmp takes the same time wherever the
    // contents differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int64_t nowSeconds() { return static_cast<int64_t>(comn::ClockTime::now() / 1000); }

/// A nonce count: exactly eight hex digits.
bool parseNonceCount(const std::string& text, uint32_t& count) {
    // Eight hex digits always fit uint32_t, so the conversion cannot overflow. Example: "0000000a"
    // gives 10.
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    return std::from_chars(text.data(), text.data() + text.size(), count, 16).ec == std::errc();
}

/// The parameters of an "Authorization: Digest a=b, c="d"" header; false when it
/// is not a digest header.
bool parseDigestHeader(const std::string& header, std::map<std::string, std::string>& out) {
    // The scheme name is matched without regard to case, including the space after it.
    if (header.size() < 7 || strncasecmp(header.c_str(), "Digest ", 7) != 0) {
        return false;
    }
    size_t pos = 7;
    while (pos < header.size()) {
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == ',')) {
            ++pos;
        }
        // A key with no '=' after it ends parsing; what was read so far is kept, and the header
        // still counts as digest.
        const size_t eq = header.find('=', pos);
        if (eq == std::string::npos) {
            break;
        }
        std::string key = header.substr(pos, eq - pos);
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        for (char& c : key) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        pos = eq + 1;
        std::string value;
        if (pos < header.size() && header[pos] == '"') {
            ++pos;
            while (pos < header.size() && header[pos] != '"') {
                // A backslash escapes the next character, so \" inside quotes yields a quote; an
                // unterminated quote runs to the end of the header.
                if (header[pos] == '\\' && pos + 1 < header.size()) {
                    ++pos;
                }
                value += header[pos++];
            }
            ++pos;
        } else {
            const size_t end = header.find(',', pos);
            value = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            while (!value.empty() && value.back() == ' ') {
                value.pop_back();
            }
            pos = end == std::string::npos ? header.size() : end;
        }
        // A repeated key keeps its last value. Example: Digest username="u", nc=00000001 yields
        // username u and nc 00000001.
        out[key] = value;
    }
    return true;
}

/// The stored hash of user in realm from an htdigest file; false when the file
/// cannot be read or holds no such line.
bool findUserHash(const std::string& file, const std::string& user, const std::string& realm,
                  std::string& hash) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    // The trailing colon keeps user "a" from matching a line of user "ab"; the first matching line
    // wins.
    const std::string prefix = user + ":" + realm + ":";
    std::string line;
    while (std::getline(in, line)) {
        // Strips the CR of files with CRLF line ends, which would otherwise end up in the hash.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.compare(0, prefix.size(), prefix) == 0) {
            hash = line.substr(prefix.size());
            return true;
        }
    }
    return false;
}

}  // namespace

std::string md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // MD5 gives 16 bytes, so the result is 32 hex digits.
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return toHex(digest, size);
}

DigestAuth::DigestAuth(std::string realm, int nonceSeconds)
    : m_realm(std::move(realm)), m_nonceSeconds(nonceSeconds) {
    unsigned char secret[32];
    // The secret lives only in this object, so nonces issued by another DigestAuth do not verify
    // here.
    if (!comn::randomBytes(secret, sizeof(secret))) {
        // Without a random secret every nonce would be forgeable: keep none valid.
        m_secret.clear();
        return;
    }
    m_secret.assign(reinterpret_cast<const char*>(secret), sizeof(secret));
}

std::string DigestAuth::makeNonce(int64_t expiry) const {
    // A random part makes every challenge's nonce its own, so that clients
    // challenged in the same second do not count on one nonce.
    unsigned char salt[12];
    // On failure the nonce is "", which nonceIsAuthentic refuses for lack of dots, so such a
    // challenge cannot be passed.
    if (!comn::randomBytes(salt, sizeof(salt))) {
        return std::string();
    }
    // E.g. expiry 1000 gives "1000.", then 24 hex digits of salt, a dot and 64 hex digits of
    // HMAC-SHA256.
    return signNonce(std::to_string(expiry) + "." + toHex(salt, sizeof(salt)));
}

std::string DigestAuth::signNonce(const std::string& body) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), m_secret.data(), static_cast<int>(m_secret.size()),
         reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, &size);
    return body + "." + toHex(mac, size);
}

bool DigestAuth::nonceIsAuthentic(std::string_view nonce, int64_t* expiry) const {
    const size_t dot = nonce.find('.');
    const size_t lastDot = nonce.rfind('.');
    // At least two dots are needed: the expiry ends at the first, and the MAC begins after the
    // last.
    if (m_secret.empty() || dot == std::string_view::npos || lastDot == dot) {
        return false;
    }
    int64_t stamp = 0;
    const auto parsed = std::from_chars(nonce.data(), nonce.data() + dot, stamp);
    // The expiry must fill everything before the first dot, so "12x.…" fails.
    if (parsed.ec != std::errc() || parsed.ptr != nonce.data() + dot) {
        return false;
    }
    *expiry = stamp;
    // *expiry is set before the MAC is checked, and callers use it only when this returns true.
    // Signing again the part before the last dot must reproduce the whole nonce, so any change to
    // expiry, salt or MAC fails.
    return equalsConstantTime(signNonce(std::string(nonce.substr(0, lastDot))), nonce);
}

bool DigestAuth::check(const Request& request, const std::string& passwordFile, bool* stale) const {
    if (stale != nullptr) {
        *stale = false;
    }
    const std::string* header = request.header("Authorization");
    std::map<std::string, std::string> p;
    if (header == nullptr || !parseDigestHeader(*header, p)) {
        return false;
    }
    // p[] inserts empty values for missing keys, so a missing realm or uri compares as "".
    // Requiring uri to equal the request target keeps an answer given for one URI from serving
    // another.
    if (p["realm"] != m_realm || p["uri"] != request.target ||
        (!p["algorithm"].empty() && strcasecmp(p["algorithm"].c_str(), "MD5") != 0)) {
        return false;
    }
    // Every challenge asks for qop=auth: an answer without it carries no count
    // and could be replayed.
    uint32_t count = 0;
    if (p["qop"] != "auth" || !parseNonceCount(p["nc"], count) || p["cnonce"].empty()) {
        return false;
    }
    int64_t expiry = 0;
    std::string userHash;
    if (!nonceIsAuthentic(p["nonce"], &expiry) ||
        !findUserHash(passwordFile, p["username"], m_realm, userHash)) {
        return false;
    }
    // HA2 = MD5(method:uri) and response = MD5(HA1:nonce:nc:cnonce:auth:HA2), with HA1 the hash
    // stored in the password file.
    const std::string methodHash = md5Hex(request.method + ":" + p["uri"]);
    const std::string expected = md5Hex(userHash + ":" + p["nonce"] + ":" + p["nc"] + ":" +
                                        p["cnonce"] + ":auth:" + methodHash);
    if (!equalsConstantTime(expected, p["response"])) {
        return false;
    }
    // Expiry is checked only after the response has proved the password, so stale is reported only
    // to a client that knows it.
    if (expiry <= nowSeconds()) {
        if (stale != nullptr) {
            *stale = true;
        }
        return false;
    }
    return countNonceUse(p["nonce"], expiry, count);
}

bool DigestAuth::countNonceUse(const std::string& nonce, int64_t expiry, uint32_t count) const {
    // m_nonceUses is shared across calls of this const method, so every access holds m_useMutex.
    std::lock_guard<std::mutex> lock(m_useMutex);
    auto found = m_nonceUses.find(nonce);
    if (found != m_nonceUses.end()) {
        // Counts must rise strictly for each nonce: with 1 recorded, a second 1 fails and 2
        // passes; counts may skip values.
        if (count <= found->second.highestCount) {
            return false;
        }
        found->second.highestCount = count;
        return true;
    }
    // Expired entries are removed only when the table is full; a nonce already recorded is checked
    // above without this purge.
    if (m_nonceUses.size() >= kMaxNoncesInUse) {
        const int64_t now = nowSeconds();
        for (auto it = m_nonceUses.begin(); it != m_nonceUses.end();) {
            it = it->second.expiry <= now ? m_nonceUses.erase(it) : std::next(it);
        }
        if (m_nonceUses.size() >= kMaxNoncesInUse) {
            return false;
        }
    }
    m_nonceUses.emplace(nonce, NonceUse{expiry, count});
    return true;
}

std::string DigestAuth::challenge(bool stale) const {
    // Each challenge carries a new nonce expiring m_nonceSeconds from now; stale=true tells the
    // client to retry with it without asking for the password again.
    return "WWW-Authenticate: Digest realm=\"" + m_realm + "\", qop=\"auth\", nonce=\"" +
           makeNonce(nowSeconds() + m_nonceSeconds) + "\", algorithm=MD5" +
           (stale ? ", stale=true" : "") + "\r\n";
}

bool DigestAuth::authorize(Connection& connection, const Request& request,
                           const std::string& passwordFile) const {
    bool stale = false;
    if (check(request, passwordFile, &stale)) {
        return true;
    }
    // The caller gets false after this reply has been sent and must not send another one for the
    // request.
    connection.send("HTTP/1.1 401 Unauthorized\r\n" + challenge(stale) +
                    "Content-Length: 0\r\n\r\n");
    return false;
}

}  // namespace httpev
