/*
 * Checks the digest arithmetic and the Credentials class that answers 401 challenges.
 * digestResponse is compared against a fixed known answer, computed both from a password and from
 * a precomputed HA1. A parameterized table then drives Credentials::authorize over osip messages
 * parsed from raw text, to test realm matching. The ncFor helper builds a previous request, a new
 * request and a challenge, and reports the nc that authorize wrote. Credentials keep per-nonce
 * counts between calls, so the ncFor calls inside one test are cumulative and their order matters.
 */
#include <gtest/gtest.h>

#include "Digest.h"
#include "SipUa.h"

namespace {

// The expected value is the known answer for exactly these inputs with qop=auth. Changing how
// nonce, nc, cnonce and qop are joined before hashing would change it.
TEST(DigestTest, ResponseMatchesTheWorkedExamplesOfTheDigestRfcs) {
    sipua::DigestInput withQop;
    withQop.username = "Mufasa";
    withQop.realm = "testrealm@host.com";
    withQop.password = "Circle Of Life";
    withQop.method = "GET";
    withQop.uri = "/dir/index.html";
    withQop.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    withQop.qop = "auth";
    withQop.nc = "00000001";
    withQop.cnonce = "0a4f113b";
    EXPECT_EQ("6629fae49393a05397450978507c4ef1", sipua::digestResponse(withQop));

    // A precomputed HA1 gives the same answer as the password.
    sipua::DigestInput withHa1 = withQop;
    // The password is made wrong on purpose. The unchanged expected value then proves that a set
    // ha1 is used in place of the password, not combined with it.
    withHa1.password = "wrong";
    // HA1 is the MD5 hex of "username:realm:password", joined by colons in that order.
    withHa1.ha1 = sipua::md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
    EXPECT_EQ("6629fae49393a05397450978507c4ef1", sipua::digestResponse(withHa1));
}

// One realm case. storedRealm is what Credentials::add gets, and empty means no realm.
// challengeRealm is what the 401's WWW-Authenticate carries. authorized is the expected result of
// authorize.
struct RealmCase {
    const char* name;
    const char* storedRealm;
    const char* challengeRealm;
    bool authorized;
};

class CredentialRealmTest : public ::testing::TestWithParam<RealmCase> {};

TEST_P(CredentialRealmTest, ACredentialAnswersItsRealmOrAnyRealmWhenItHasNone) {
    const RealmCase& c = GetParam();
    // Called before any osip_message_parse.
    parser_init();
    sipua::Credentials credentials;
    credentials.add("alice", "alice", "secret", "", c.storedRealm);
    std::string request =
        "REGISTER sip:registrar.example SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n"
        "From: <sip:alice@example>;tag=1\r\nTo: <sip:alice@example>\r\nCall-ID: c1\r\n"
        "CSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
    std::string challenge = std::string("SIP/2.0 401 Unauthorized\r\n") +
                            "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n"
                            "From: <sip:alice@example>;tag=1\r\nTo: <sip:alice@example>;tag=2\r\n"
                            "Call-ID: c1\r\nCSeq: 1 REGISTER\r\n"
                            "WWW-Authenticate: Digest realm=\"" +
                            c.challengeRealm +
                            "\", nonce=\"abc\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
    osip_message_t* req = nullptr;
    osip_message_t* resp = nullptr;
    osip_message_init(&req);
    osip_message_init(&resp);
    // The wrappers are made before the ASSERTs below, which return from the test early when they
    // fail.
    sipua::Message reqOwner(req), respOwner(resp);
    ASSERT_EQ(0, osip_message_parse(req, request.data(), request.size()));
    ASSERT_EQ(0, osip_message_parse(resp, challenge.data(), challenge.size()));
    // req is passed as the previous request too. It carries no Authorization, so the challenge
    // counts as a fresh one. The last argument is the cnonce.
    EXPECT_EQ(c.authorized, credentials.authorize(req, resp, req, "cafe"));
    // An accepted challenge adds exactly one Authorization to req. A refused one adds none.
    EXPECT_EQ(c.authorized, osip_list_size(&req->authorizations) == 1);
}

// An empty stored realm answers any realm. An equal realm is answered. A different realm is
// refused.
INSTANTIATE_TEST_SUITE_P(Realms, CredentialRealmTest,
                         ::testing::Values(RealmCase{"AnyRealm", "", "3402000000", true},
                                           RealmCase{"SameRealm", "3402000000", "3402000000", true},
                                           RealmCase{"OtherRealm", "other", "3402000000", false}),
                         [](const ::testing::TestParamInfo<RealmCase>& info) {
                             // Becomes the test-name suffix, for example
                             // Realms/CredentialRealmTest.…/AnyRealm, so it must be letters,
                             // digits or underscores.
                             return info.param.name;
                         });

/// The nc of the Authorization that credentials add for a challenge with nonce; ""
/// when they add none. The request they follow carried that nonce when carried, else
/// none: the server then gave it to a request without credentials.
std::string ncFor(sipua::Credentials& credentials, const std::string& nonce, bool carried = true) {
    // When carried, the previous request holds an Authorization with this nonce: the new challenge
    // follows a request that already answered it. When not carried, the previous request has no
    // Authorization.
    const std::string credentialsOfPrevious =
        carried ? "Authorization: Digest username=\"alice\", realm=\"r\", nonce=\"" + nonce +
                      "\", uri=\"sip:registrar.example\", response=\"0\"\r\n"
                : "";
    const std::string head =
        "REGISTER sip:registrar.example SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n"
        "From: <sip:alice@example>;tag=1\r\nTo: <sip:alice@example>\r\nCall-ID: c1\r\n"
        "CSeq: 1 REGISTER\r\n";
    const std::string request = head + "Content-Length: 0\r\n\r\n";
    const std::string previousRequest = head + credentialsOfPrevious + "Content-Length: 0\r\n\r\n";
    std::string challenge =
        "SIP/2.0 401 Unauthorized\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n"
        "From: <sip:alice@example>;tag=1\r\nTo: <sip:alice@example>;tag=2\r\n"
        "Call-ID: c1\r\nCSeq: 1 REGISTER\r\n"
        "WWW-Authenticate: Digest realm=\"r\", nonce=\"" +
        nonce + "\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
    osip_message_t* previous = nullptr;
    osip_message_t* req = nullptr;
    osip_message_t* resp = nullptr;
    osip_message_init(&previous);
    osip_message_init(&req);
    osip_message_init(&resp);
    sipua::Message previousOwner(previous), reqOwner(req), respOwner(resp);
    osip_message_parse(previous, previousRequest.data(), previousRequest.size());
    osip_message_parse(req, request.data(), request.size());
    osip_message_parse(resp, challenge.data(), challenge.size());
    // A refusal returns "", so callers can tell "no credentials added" from any count.
    if (!credentials.authorize(req, resp, previous, "cafe")) {
        return "";
    }
    auto* auth = static_cast<osip_authorization_t*>(osip_list_get(&req->authorizations, 0));
    // "?" stands for success without a readable nc. It never equals an expected count.
    return auth != nullptr && auth->nonce_count != nullptr ? auth->nonce_count : "?";
}

// Counts are kept per nonce. Interleaving "first" and "second" gives each its own 00000001 to
// 00000009, rather than one shared sequence.
TEST(DigestTest, EachNonceCountsOnItsOwnAndIsUsedNineTimesAtMost) {
    parser_init();
    sipua::Credentials credentials;
    credentials.add("alice", "alice", "secret", "", "");
    // Two challenged streams (two registrations) interleaved.
    for (int use = 1; use <= 9; ++use) {
        SCOPED_TRACE(use);
        // Prefixing seven zeros gives the eight-digit nc only for one-digit uses, which is why the
        // loop stops at 9.
        std::string nc = "0000000" + std::to_string(use);
        EXPECT_EQ(nc, ncFor(credentials, "first"));
        EXPECT_EQ(nc, ncFor(credentials, "second"));
    }
    // Never 0000000a: the request goes without credentials and gets a fresh nonce.
    EXPECT_EQ("", ncFor(credentials, "first"));
    // A nonce never seen before starts at 00000001, even though "first" is used up.
    EXPECT_EQ("00000001", ncFor(credentials, "third"));
}

// Trace: nine carried calls take "reused" to 00000009, and the tenth is refused. An uncarried call
// means the server handed the nonce to a request without credentials, so the count restarts:
// 00000001. The next carried call gives 00000002, and another uncarried call resets it to
// 00000001.
TEST(DigestTest, ANonceGivenToARequestWithoutItCountsFromOneAgain) {
    parser_init();
    sipua::Credentials credentials;
    credentials.add("alice", "alice", "secret", "", "");
    for (int use = 1; use <= 9; ++use) {
        ncFor(credentials, "reused");
    }
    ASSERT_EQ("", ncFor(credentials, "reused"));
    // The server (restarted, or another one) gives the same nonce to a request without
    // credentials: a new challenge, which is answered and counted from the start.
    EXPECT_EQ("00000001", ncFor(credentials, "reused", false));
    EXPECT_EQ("00000002", ncFor(credentials, "reused"));
    // Half used, it starts again as well.
    EXPECT_EQ("00000001", ncFor(credentials, "reused", false));
}

}  // namespace
