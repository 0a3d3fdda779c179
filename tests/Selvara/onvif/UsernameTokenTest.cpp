/*
 * Checks WS-Security username tokens and the SOAP requests built around them. One form of
 * UsernameToken::make takes a fixed nonce and created time, so its digest can be compared with
 * values computed separately. The other form takes a time in seconds and draws a fresh nonce
 * itself. passwordDigest recomputes a digest from the raw nonce bytes, so a token can be checked
 * against its own fields, with fromBase64 turning the sent nonce back into bytes. A last test
 * builds requests with markup in their values and parses them back to show they stay well formed.
 */
#include "UsernameToken.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include <tinyxml2.h>

#include "Base64.h"
#include "SoapEnvelope.h"

namespace {

using onvif::UsernameToken;

// Decoding never grows the data, so the text's length is enough room. A zero or negative result
// gives an empty string.
std::string fromBase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    const int length =
        base64Decode(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<int>(bytes.size()),
                     text.data(), static_cast<int>(text.size()));
    bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return bytes;
}

// A known-answer check. The second digest uses an empty password, so that path is covered as well.
TEST(UsernameToken, TheDigestIsBase64OfSha1OverNonceCreatedAndPassword) {
    // Values a general ONVIF client sent; the digest was computed apart with
    // Python's hashlib.
    const std::string nonce = fromBase64("AdWxZyzdTjcpCi/vjHfLPTzei4k=");
    const UsernameToken token =
        UsernameToken::make("admin", "secret", nonce, "2024-01-01T12:00:00.294Z");
    EXPECT_EQ("irf7m0qNYbT5K3QkbBt7PUJFAFM=", token.digest);
    EXPECT_EQ("AdWxZyzdTjcpCi/vjHfLPTzei4k=", token.nonceBase64);
    EXPECT_EQ("iHFOcgeh5tfGeezex7z5Bkv7msA=",
              UsernameToken::passwordDigest(nonce, "2024-01-01T12:00:00.294Z", ""));
}

// The German locale checks that the created time is not formatted by locale rules. Both tokens use
// the same second, so any difference between them comes only from the nonce.
TEST(UsernameToken, EveryTokenHasAFreshNonceAndTheUtcTimeInAnyLocale) {
    const char* before = std::setlocale(LC_ALL, nullptr);
    const std::string saved = before != nullptr ? before : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    UsernameToken first;
    UsernameToken second;
    ASSERT_TRUE(UsernameToken::make("admin", "secret", 1700000000, first));
    ASSERT_TRUE(UsernameToken::make("admin", "secret", 1700000000, second));
    std::setlocale(LC_ALL, saved.c_str());

    EXPECT_EQ("2023-11-14T22:13:20Z", first.created);
    // The nonce sent is 16 random bytes.
    EXPECT_EQ(16u, fromBase64(first.nonceBase64).size());
    EXPECT_NE(first.nonceBase64, second.nonceBase64);
    EXPECT_NE(first.digest, second.digest);
    // The stored digest must match one recomputed from the token's own nonce, time and password.
    EXPECT_EQ(first.digest, UsernameToken::passwordDigest(fromBase64(first.nonceBase64),
                                                          first.created, "secret"));
}

// The user name, profile token and probe id hold '<', '&', '"' and a closing tag. Every request
// must still parse, and the user name must come back intact.
TEST(UsernameToken, RequestsStayWellFormedWithMarkupInUserAndProfileToken) {
    UsernameToken token;
    ASSERT_TRUE(UsernameToken::make("a<b&\"c", "p", 0, token));
    for (const std::string& text :
         {onvif::SoapEnvelope::make(token.toXml(), onvif::SoapEnvelope::getStreamUri("x</a>&")),
          onvif::SoapEnvelope::probe("urn:uuid:<&>")}) {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(tinyxml2::XML_SUCCESS, document.Parse(text.data(), text.size())) << text;
    }
    const std::string request =
        onvif::SoapEnvelope::make(token.toXml(), onvif::SoapEnvelope::getStreamUri("x</a>&"));
    tinyxml2::XMLDocument document;
    document.Parse(request.data(), request.size());
    const tinyxml2::XMLElement* user = document.RootElement()
                                           ->FirstChildElement("s:Header")
                                           ->FirstChildElement("wsse:Security")
                                           ->FirstChildElement("wsse:UsernameToken")
                                           ->FirstChildElement("wsse:Username");
    EXPECT_STREQ("a<b&\"c", user->GetText());
    // Only the digest travels, so the password never appears as element text.
    EXPECT_EQ(std::string::npos, request.find(">p<"));  // the password itself is not sent
}

}  // namespace
