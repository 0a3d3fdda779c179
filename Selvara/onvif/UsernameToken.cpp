/*
 * Builds the WS-Security UsernameToken header. The time-based make draws a random nonce and
 * formats the UTC time, then hands both to the value-based make. That make Base64-encodes the
 * nonce and computes the digest from the raw nonce bytes, the creation text and the password.
 * toXml writes the stored fields into a wsse:Security element. The password is used only inside
 * passwordDigest and is never kept in the token.
 */
#include "UsernameToken.h"

#include <openssl/evp.h>

#include "Base64.h"
#include "RandomBytes.h"
#include "StringUtil.h"

namespace onvif {

namespace {

constexpr size_t kNonceBytes = 16;

std::string toBase64(const std::string& bytes) {
    // Base64 needs 4 characters for each started group of 3 bytes, plus one for the NUL the
    // encoder writes. A 16-byte nonce gives 4*6 = 24 + 1 = 25; a 20-byte SHA-1 gives 4*7 = 28 + 1
    // = 29.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    if (base64Encode(&text[0], static_cast<int>(text.size()),
                     reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<int>(bytes.size())) == nullptr) {
        // An encoder failure yields empty text, which then stands as the nonce or digest of the
        // token.
        return std::string();
    }
    text.pop_back();  // the NUL
    return text;
}

}  // namespace

bool UsernameToken::make(const std::string& user, const std::string& password, std::time_t now,
                         UsernameToken& token) {
    std::string nonce(kNonceBytes, '\0');
    if (!comn::randomBytes(&nonce[0], nonce.size())) {
        return false;
    }
    // The creation text comes from now; if formatting fails it is empty and the token is still
    // built.
    token = make(user, password, nonce, createdText(now));
    return true;
}

UsernameToken UsernameToken::make(const std::string& user, const std::string& password,
                                  const std::string& nonce, const std::string& created) {
    UsernameToken token;
    token.user = user;
    token.nonceBase64 = toBase64(nonce);
    token.created = created;
    token.digest = passwordDigest(nonce, created, password);
    return token;
}

std::string UsernameToken::passwordDigest(const std::string& nonce, const std::string& created,
                                          const std::string& password) {
    // The order is nonce, creation text, password, all as raw bytes; the nonce goes in undecoded,
    // not in its Base64 form.
    const std::string input = nonce + created + password;
    // EVP_MAX_MD_SIZE holds any digest; SHA-1 fills 20 bytes, and length reports how many.
    unsigned char sha1[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), sha1, &length, EVP_sha1(), nullptr) != 1) {
        return std::string();
    }
    return toBase64(std::string(reinterpret_cast<const char*>(sha1), length));
}

std::string UsernameToken::createdText(std::time_t now) {
    struct tm utc {};
    // 32 bytes leave room for the 20 characters of "2024-01-01T12:00:00Z" and the NUL.
    char text[32] = {};
    if (gmtime_r(&now, &utc) == nullptr ||
        std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        return std::string();
    }
    return text;
}

std::string UsernameToken::toXml() const {
    std::string xml =
        "<wsse:Security s:mustUnderstand=\"1\" "
        "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
        "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
        "<wsse:UsernameToken><wsse:Username>";
    comn::appendXmlEscaped(xml, user);
    xml +=
        "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">";
    // Digest, nonce and creation text go in unescaped; they hold only Base64 characters or digits,
    // '-', ':', 'T' and 'Z'.
    xml += digest;
    xml +=
        "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">";
    xml += nonceBase64;
    xml += "</wsse:Nonce><wsu:Created>";
    xml += created;
    xml += "</wsu:Created></wsse:UsernameToken></wsse:Security>";
    return xml;
}

}  // namespace onvif
