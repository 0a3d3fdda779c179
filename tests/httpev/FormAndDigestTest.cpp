/*
 * Checks the text helpers and digest sign-in that the server builds on: form variables and
 * percent-decoding, MIME types by file extension, MD5 hex digests, and DigestAuth checks against a
 * password file. DigestAuthTest writes a two-user password file in SetUp, and requestWith turns a
 * client's Authorization header line into a Request. Each DigestAuth issues its own nonces and
 * keeps per-nonce counts, so the nonce-count cases must run in order against one object.
 */
#include <gtest/gtest.h>

#include <string>

#include "HttpEv.h"
#include "HttpTestClient.h"
#include "TestSupport.h"

namespace httpev {
namespace {

TEST(FormText, VariablesAreFoundAndDecoded) {
    // The text mixes '+' for a space, UTF-8 escapes, an empty value, a name with no '=', a bad
    // escape and a 1024-character value.
    const std::string text =
        "a=1&User=j%C3%B6rg+x&empty=&novalue&bad=%zz&long=" + std::string(1024, 'l');
    const struct {
        const char* name;
        bool found;
        const char* value;
    } cases[] = {
        {"a", true, "1"},       {"user", true, "j\xC3\xB6rg x"},
        {"empty", true, ""},    {"novalue", true, ""},
        {"bad", false, ""},     {"long", false, ""},
        {"missing", false, ""},
    };
    for (const auto& c : cases) {
        std::string value;
        EXPECT_EQ(getFormVariable(text, c.name, value), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
    std::string decoded;
    // Unlike form variables, percentDecode keeps '+' as it is.
    EXPECT_TRUE(percentDecode("a%2Fb+c", decoded));
    EXPECT_EQ(decoded, "a/b+c");
    // A '%' with fewer than two hex digits after it fails.
    EXPECT_FALSE(percentDecode("a%2", decoded));
}

TEST(FormText, MimeTypesFollowTheExtension) {
    EXPECT_STREQ(mimeTypeOf("/x/index.HTML"), "text/html");
    EXPECT_STREQ(mimeTypeOf("a.min.js"), "application/javascript");
    EXPECT_STREQ(mimeTypeOf("clip.mp4"), "video/mp4");
    EXPECT_STREQ(mimeTypeOf("rec.ps"), "video/mp2p");
    EXPECT_STREQ(mimeTypeOf("noext"), "application/octet-stream");
    // The dot in a folder name is no extension: only the last path part is looked at.
    EXPECT_STREQ(mimeTypeOf("dir.d/noext"), "application/octet-stream");
    EXPECT_STREQ(mimeTypeOf("a.unknownext"), "application/octet-stream");
}

TEST(Md5, HexDigestOfKnownTexts) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    // The C-string and std::string calls must give the same digest.
    EXPECT_EQ(md5Hex("admin:HttpServer:secret"), md5Hex(std::string("admin:HttpServer:secret")));
    EXPECT_EQ(md5Hex("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
}

class DigestAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        // Each line is user:realm:hash; admin's hash is the MD5 of "admin:HttpServer:secret".
        passwordFile = folder.write("user.htpasswd", "other:HttpServer:0123\nadmin:HttpServer:" +
                                                         md5Hex("admin:HttpServer:secret"));
    }

    Request requestWith(const std::string& authorization, const std::string& target = "/f?x=1") {
        Request request;
        request.method = "GET";
        request.target = target;
        // The uri leaves out the query: "/f?x=1" gives "/f".
        request.uri = target.substr(0, target.find('?'));
        if (!authorization.empty()) {
            // Cuts the header line down to its value: "Authorization: " is 15 characters and the
            // trailing "\r\n" is 2 more, so 15 + 2 = 17 are dropped.
            const std::string value = authorization.substr(15, authorization.size() - 17);
            request.headers.emplace_back("Authorization", value);
        }
        return request;
    }

    testsupport::ScratchFolder folder;
    std::string passwordFile;
    DigestAuth auth{"HttpServer"};
};

TEST_F(DigestAuthTest, OnlyTheRightPasswordForTheRightUriPasses) {
    const std::string challenge = auth.challenge(false);
    EXPECT_NE(challenge.find("realm=\"HttpServer\""), std::string::npos);
    EXPECT_EQ(challenge.find("stale"), std::string::npos);
    using httptest::digestAuthorization;
    const struct {
        const char* name;
        std::string authorization;
        std::string target;
        bool allowed;
    } cases[] = {
        {"right password", digestAuthorization(challenge, "admin", "secret", "GET", "/f?x=1"),
         "/f?x=1", true},
        {"wrong password", digestAuthorization(challenge, "admin", "wrong", "GET", "/f?x=1"),
         "/f?x=1", false},
        {"unknown user", digestAuthorization(challenge, "nobody", "secret", "GET", "/f?x=1"),
         "/f?x=1", false},
        {"uri of another request",
         digestAuthorization(challenge, "admin", "secret", "GET", "/other"), "/f?x=1", false},
        {"no header", "", "/f?x=1", false},
    };
    for (const auto& c : cases) {
        // Set true first, so each check must clear it itself.
        bool stale = true;
        EXPECT_EQ(auth.check(requestWith(c.authorization, c.target), passwordFile, &stale),
                  c.allowed)
            << c.name;
        EXPECT_FALSE(stale) << c.name;
    }
}

TEST_F(DigestAuthTest, ForeignOrExpiredNoncesAreRefused) {
    // Same realm but its own secret, so its nonces fail here without being called stale.
    DigestAuth other("HttpServer");
    bool stale = false;
    const std::string foreign =
        httptest::digestAuthorization(other.challenge(false), "admin", "secret", "GET", "/f");
    EXPECT_FALSE(auth.check(requestWith(foreign, "/f"), passwordFile, &stale));
    EXPECT_FALSE(stale) << "a nonce of another secret is no nonce of ours";

    // With 0 as the second argument, this object's nonces are already expired when checked.
    DigestAuth expiring("HttpServer", 0);
    const std::string old =
        httptest::digestAuthorization(expiring.challenge(false), "admin", "secret", "GET", "/f");
    EXPECT_FALSE(expiring.check(requestWith(old, "/f"), passwordFile, &stale));
    EXPECT_TRUE(stale) << "an expired but genuine nonce asks the client to retry";
    EXPECT_NE(expiring.challenge(true).find("stale=true"), std::string::npos);
}

TEST_F(DigestAuthTest, AnAnswerMustKeepQopAndCountItsNonceBeyondEveryAnswerBefore) {
    const std::string first = auth.challenge(false);
    const std::string second = auth.challenge(false);
    EXPECT_NE(httptest::challengeParameter(first, "nonce"),
              httptest::challengeParameter(second, "nonce"))
        << "each challenge has a nonce of its own";
    // nc is the nonce count; an empty count gives an answer without qop.
    const auto answer = [&](const std::string& challenge, const std::string& nc) {
        return httptest::digestAuthorization(challenge, "admin", "secret", "GET", "/f", nc);
    };
    // In order, against one DigestAuth: what an overheard or downgraded answer gets.
    const struct {
        const char* name;
        std::string authorization;
        bool allowed;
    } cases[] = {
        {"first answer", answer(first, "00000001"), true},
        {"the same answer again", answer(first, "00000001"), false},
        {"the next count", answer(first, "00000002"), true},
        {"a count that skips ahead", answer(first, "0000000A"), true},
        {"a count below the highest", answer(first, "00000009"), false},
        {"another nonce counts alone", answer(second, "00000001"), true},
        {"without qop", answer(second, ""), false},
        {"a count of other than eight hex digits", answer(second, "5"), false},
        {"a count that is no number", answer(second, "0000000g"), false},
    };
    // The cases depend on each other: one DigestAuth remembers the highest count used for each
    // nonce, so reordering them changes the answers.
    for (const auto& c : cases) {
        bool stale = true;
        EXPECT_EQ(auth.check(requestWith(c.authorization, "/f"), passwordFile, &stale), c.allowed)
            << c.name;
        EXPECT_FALSE(stale) << c.name;
    }
}

TEST_F(DigestAuthTest, APasswordFileThatCannotBeReadLetsNobodyIn) {
    const std::string authorization =
        httptest::digestAuthorization(auth.challenge(false), "admin", "secret", "GET", "/f");
    // A null stale pointer is accepted.
    EXPECT_TRUE(auth.check(requestWith(authorization, "/f"), passwordFile, nullptr));
    // The same valid answer fails once the password file cannot be read.
    EXPECT_FALSE(auth.check(requestWith(authorization, "/f"), folder.file("missing"), nullptr));
}

}  // namespace
}  // namespace httpev
