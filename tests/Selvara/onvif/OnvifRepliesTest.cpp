/*
 * Checks the OnvifReplies readers on SOAP answers parsed with tinyxml2. answer() wraps a body in a
 * SOAP 1.2 envelope under a chosen prefix, and Parsed keeps the resulting document alive for one
 * case. The table tests walk their cases through a function pointer, so one loop covers several
 * readers that share a signature. Together the tests show that values are found under any
 * namespace prefix and around white space, and that a missing value leaves the output untouched.
 * They also show that faults are sorted into refused logins and other failures. Probe matches are
 * taken from a raw buffer of given length, only for the expected probe id and only for http or
 * https addresses.
 */
#include "OnvifReplies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OnvifResult.h"

namespace {

using onvif::OnvifReplies;

// A SOAP 1.2 answer around body, with the prefix cameras of one maker use.
std::string answer(const std::string& body, const std::string& prefix = "SOAP-ENV") {
    // For example, answer("<X/>", "s") gives <s:Envelope
    // xmlns:s="…soap-envelope"><s:Body><X/></s:Body></s:Envelope>.
    return "<?xml version=\"1.0\"?><" + prefix + ":Envelope xmlns:" + prefix +
           "=\"http://www.w3.org/2003/05/soap-envelope\"><" + prefix + ":Body>" + body + "</" +
           prefix + ":Body></" + prefix + ":Envelope>";
}

// The parse result is not checked, so malformed text still yields a document in an error state.
// The readers must then report failure, as the "not XML" case requires.
struct Parsed {
    explicit Parsed(const std::string& text) { document.Parse(text.data(), text.size()); }
    tinyxml2::XMLDocument document;
};

TEST(OnvifReplies, ValuesAreFoundWhateverPrefixesAndWhiteSpaceTheCameraUses) {
    struct Case {
        const char* what;
        std::string text;
        bool (*read)(const tinyxml2::XMLDocument&, std::string&);
        const char* expected;
    } cases[] = {
        {"media address, tt prefix",
         answer("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>"
                "http://1.2.3.4/dev</tt:XAddr></tt:Device><tt:Media><tt:XAddr>"
                "http://1.2.3.4/media</tt:XAddr></tt:Media></tds:Capabilities>"
                "</tds:GetCapabilitiesResponse>"),
         &OnvifReplies::readMediaAddress, "http://1.2.3.4/media"},
        {"media address, no prefix, padded",
         answer("<GetCapabilitiesResponse><Capabilities><Media><XAddr>\n  http://h/m \r\n"
                "</XAddr></Media></Capabilities></GetCapabilitiesResponse>",
                "env"),
         &OnvifReplies::readMediaAddress, "http://h/m"},
        {"first profile of two",
         answer("<trt:GetProfilesResponse><trt:Profiles token=\"prof_1\" fixed=\"true\">"
                "<tt:Name>a</tt:Name></trt:Profiles><trt:Profiles token=\"prof_2\">"
                "</trt:Profiles></trt:GetProfilesResponse>"),
         &OnvifReplies::readFirstProfileToken, "prof_1"},
        {"stream address with escaped ampersand",
         answer("<ns2:GetStreamUriResponse><ns2:MediaUri><ns3:Uri>"
                "rtsp://1.2.3.4:554/s?ch=1&amp;sub=0</ns3:Uri><ns3:Timeout>PT0S</ns3:Timeout>"
                "</ns2:MediaUri></ns2:GetStreamUriResponse>"),
         &OnvifReplies::readStreamUri, "rtsp://1.2.3.4:554/s?ch=1&sub=0"},
    };
    // Cases cover a padded XAddr that must be trimmed, the token of the first of two Profiles, and
    // an &amp; that must come back as a plain '&'.
    for (const Case& c : cases) {
        Parsed parsed(c.text);
        std::string value;
        EXPECT_TRUE(c.read(parsed.document, value)) << c.what;
        EXPECT_EQ(c.expected, value) << c.what;
    }
}

// A missing value, an XAddr of only spaces, a Profiles element without a token, a Uri not under
// MediaUri and a value only in the Header all count as absent. Failing to parse counts as absent
// too.
TEST(OnvifReplies, AnAnswerWithoutTheValueLeavesTheOutputUntouched) {
    struct Case {
        const char* what;
        std::string text;
        bool (*read)(const tinyxml2::XMLDocument&, std::string&);
    } cases[] = {
        {"capabilities without media",
         answer("<GetCapabilitiesResponse><Capabilities><Device><XAddr>http://h/d</XAddr>"
                "</Device></Capabilities></GetCapabilitiesResponse>"),
         &OnvifReplies::readMediaAddress},
        {"empty media address",
         answer("<Capabilities><Media><XAddr>  </XAddr></Media></Capabilities>"),
         &OnvifReplies::readMediaAddress},
        {"no profiles", answer("<GetProfilesResponse/>"), &OnvifReplies::readFirstProfileToken},
        {"profile without token", answer("<GetProfilesResponse><Profiles/></GetProfilesResponse>"),
         &OnvifReplies::readFirstProfileToken},
        {"uri outside a MediaUri",
         answer("<GetStreamUriResponse><Uri>rtsp://x/</Uri>"
                "</GetStreamUriResponse>"),
         &OnvifReplies::readStreamUri},
        {"value outside the body",
         "<Envelope><Header><MediaUri><Uri>rtsp://x/</Uri></MediaUri></Header></Envelope>",
         &OnvifReplies::readStreamUri},
        {"not SOAP", "<html><body>MediaUri</body></html>", &OnvifReplies::readStreamUri},
        {"not XML", "HTTP/1.1 200 OK", &OnvifReplies::readStreamUri},
    };
    for (const Case& c : cases) {
        Parsed parsed(c.text);
        // The output is preset so the test can see that a failed read does not write to it.
        std::string value = "untouched";
        EXPECT_FALSE(c.read(parsed.document, value)) << c.what;
        EXPECT_EQ("untouched", value) << c.what;
    }
}

// A NotAuthorized subcode, or a wsse FailedAuthentication subcode nested below another subcode,
// means a refused login.
TEST(OnvifReplies, FaultsTellARefusedLoginFromOtherFailures) {
    const std::string notAuthorized =
        "<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:NotAuthorized"
        "</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">Sender not "
        "authorized</s:Text></s:Reason></s:Fault>";
    const std::string nestedWsse =
        "<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:Other</s:Value>"
        "<s:Subcode><s:Value>wsse:FailedAuthentication</s:Value></s:Subcode></s:Subcode>"
        "</s:Code></s:Fault>";
    const std::string other =
        "<s:Fault><s:Code><s:Value>s:Receiver</s:Value><s:Subcode><s:Value>"
        "ter:ActionNotSupported</s:Value></s:Subcode></s:Code><s:Reason><s:Text>no</s:Text>"
        "</s:Reason></s:Fault>";
    struct Case {
        std::string text;
        int result;
        const char* reason;
    } cases[] = {
        {answer(notAuthorized, "s"), onvif::kOnvifNotAuthorized, "Sender not authorized"},
        {answer(nestedWsse, "s"), onvif::kOnvifNotAuthorized, ""},
        {answer(other, "s"), onvif::kOnvifFault, "no"},
        {answer("<GetProfilesResponse/>"), onvif::kOnvifOk, "kept"},
    };
    // The reason is taken from Reason/Text, or set to "" when a fault has none. A non-fault answer
    // returns kOnvifOk and keeps the preset "kept".
    for (const Case& c : cases) {
        Parsed parsed(c.text);
        std::string reason = "kept";
        EXPECT_EQ(c.result, OnvifReplies::readFault(parsed.document, reason)) << c.text;
        EXPECT_EQ(c.reason, reason) << c.text;
    }
}

// Builds a discovery reply whose RelatesTo header must equal the id of the probe that was sent.
std::string probeMatches(const std::string& relatesTo, const std::string& matches) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header>"
           "<a:RelatesTo>" +
           relatesTo + "</a:RelatesTo></s:Header><s:Body><d:ProbeMatches>" + matches +
           "</d:ProbeMatches></s:Body></s:Envelope>";
}

std::string match(const std::string& endpoint, const std::string& xaddrs) {
    return "<d:ProbeMatch><a:EndpointReference><a:Address>" + endpoint +
           "</a:Address></a:EndpointReference><d:XAddrs>" + xaddrs + "</d:XAddrs></d:ProbeMatch>";
}

// Of four matches, a keeps its http address, and b drops the bracketed IPv6 address for the https
// one. c, with only file:, and d, with no address, are dropped, which leaves 2.
TEST(OnvifReplies, ProbeMatchesAreTakenOnlyForOurProbeAndOnlyWithAnHttpAddress) {
    const std::string id = "urn:uuid:1";
    const std::string text =
        probeMatches(id, match("urn:uuid:a", "http://10.0.0.2/onvif/device_service") +
                             match("urn:uuid:b", "http://[fe80::1]/onvif https://cam.local/onvif") +
                             match("urn:uuid:c", "file:///etc/passwd") + match("urn:uuid:d", ""));
    std::vector<onvif::ProbeMatch> matches;
    ASSERT_TRUE(OnvifReplies::readProbeMatches(text.data(), text.size(), id, matches));
    ASSERT_EQ(2u, matches.size());
    EXPECT_EQ("urn:uuid:a", matches[0].endpoint);
    EXPECT_EQ("http://10.0.0.2/onvif/device_service", matches[0].address);
    EXPECT_EQ("urn:uuid:b", matches[1].endpoint);
    EXPECT_EQ("https://cam.local/onvif", matches[1].address);

    // A foreign or empty RelatesTo, a Probe instead of ProbeMatches, and bytes that are not XML
    // must each give false and append nothing.
    for (const std::string& other :
         {probeMatches("urn:uuid:2", match("urn:uuid:a", "http://10.0.0.2/")),
          probeMatches("", match("urn:uuid:a", "http://10.0.0.2/")),
          std::string("<s:Envelope><s:Body><d:Probe/></s:Body></s:Envelope>"),
          std::string("\x01\x02 not xml")}) {
        std::vector<onvif::ProbeMatch> none;
        EXPECT_FALSE(OnvifReplies::readProbeMatches(other.data(), other.size(), id, none));
        EXPECT_TRUE(none.empty());
    }
}

// The length passed excludes the last 12 characters, which cut into the closing envelope tag. The
// NUL bytes behind it in the buffer must not be read to complete the parse.
TEST(OnvifReplies, ProbeMatchesAreReadOnlyWithinTheGivenLength) {
    const std::string id = "urn:uuid:1";
    const std::string text = probeMatches(id, match("urn:uuid:a", "http://10.0.0.2/"));
    std::vector<onvif::ProbeMatch> matches;
    // The buffer goes on behind the datagram; what follows must not count.
    const std::string buffer = text.substr(0, text.size() - 12) + std::string(64, '\0');
    EXPECT_FALSE(OnvifReplies::readProbeMatches(buffer.data(), text.size() - 12, id, matches));
    EXPECT_TRUE(matches.empty());
}

}  // namespace
