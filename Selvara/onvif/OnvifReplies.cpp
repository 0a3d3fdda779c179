/*
 * Pulls single values out of parsed camera answers by walking Envelope and Body with the
 * local-name helpers, and tells faults apart. Every reader starts from bodyOf, which yields null
 * for a root that is not an Envelope. The helpers take null and pass it on, so a missing level
 * ends as an empty value and a false result. readProbeMatches parses the raw UDP text itself and
 * checks RelatesTo against the probe's message id before it collects any device.
 */
#include "OnvifReplies.h"

#include <strings.h>

#include <cstring>
#include <sstream>

#include "OnvifResult.h"
#include "OnvifXml.h"

namespace onvif {

namespace {

const tinyxml2::XMLElement* bodyOf(const tinyxml2::XMLDocument& answer) {
    const tinyxml2::XMLElement* envelope = answer.RootElement();
    // Matching by local name accepts "soap:Envelope", "s:Envelope" or a bare "Envelope" alike.
    if (envelope == nullptr || std::strcmp(localName(envelope), "Envelope") != 0) {
        return nullptr;
    }
    return findChild(envelope, "Body");
}

bool isAuthorizationFault(const std::string& value) {
    const size_t colon = value.rfind(':');
    // Drops the prefix, so "ter:NotAuthorized" and "wsse:FailedAuthentication" both match.
    const std::string name = colon == std::string::npos ? value : value.substr(colon + 1);
    return name == "NotAuthorized" || name == "FailedAuthentication";
}

bool hasHttpScheme(const std::string& address) {
    return strncasecmp(address.c_str(), "http://", 7) == 0 ||
           strncasecmp(address.c_str(), "https://", 8) == 0;
}

bool hasIpv6Literal(const std::string& address) {
    const size_t host = address.find("://");
    // Position host + 3 exists because "://" was found there, so compare cannot run past the end.
    return host != std::string::npos && address.compare(host + 3, 1, "[") == 0;
}

bool setIfNotEmpty(const std::string& value, std::string& out) {
    // Returning before the assignment keeps the promise that a reader leaves its output untouched
    // on false.
    if (value.empty()) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

int OnvifReplies::readFault(const tinyxml2::XMLDocument& answer, std::string& reason) {
    const tinyxml2::XMLElement* fault = findChild(bodyOf(answer), "Fault");
    if (fault == nullptr) {
        return kOnvifOk;
    }
    // reason is overwritten even when the fault has no reason text, and then becomes "".
    reason = trimmedText(findChild(findChild(fault, "Reason"), "Text"));
    // Subcodes nest: Code/Subcode/Subcode/...; each carries a Value.
    const tinyxml2::XMLElement* code = findChild(fault, "Code");
    // The loop starts at Code itself, so the top-level Value is checked as well as every nested
    // Subcode. For example, Value "env:Sender" with a Subcode Value "ter:NotAuthorized" gives
    // kOnvifNotAuthorized.
    for (const tinyxml2::XMLElement* level = code; level != nullptr;
         level = findChild(level, "Subcode")) {
        if (isAuthorizationFault(trimmedText(findChild(level, "Value")))) {
            return kOnvifNotAuthorized;
        }
    }
    return kOnvifFault;
}

bool OnvifReplies::readMediaAddress(const tinyxml2::XMLDocument& answer, std::string& address) {
    // findDescendant is used because Capabilities sits inside the response element, not directly
    // under Body.
    const tinyxml2::XMLElement* capabilities = findDescendant(bodyOf(answer), "Capabilities");
    return setIfNotEmpty(trimmedText(findChild(findChild(capabilities, "Media"), "XAddr")),
                         address);
}

bool OnvifReplies::readFirstProfileToken(const tinyxml2::XMLDocument& answer, std::string& token) {
    const tinyxml2::XMLElement* profile = findDescendant(bodyOf(answer), "Profiles");
    const char* value = profile != nullptr ? profile->Attribute("token") : nullptr;
    return setIfNotEmpty(value != nullptr ? value : "", token);
}

bool OnvifReplies::readStreamUri(const tinyxml2::XMLDocument& answer, std::string& uri) {
    const tinyxml2::XMLElement* mediaUri = findDescendant(bodyOf(answer), "MediaUri");
    return setIfNotEmpty(trimmedText(findChild(mediaUri, "Uri")), uri);
}

bool OnvifReplies::readProbeMatches(const char* text, size_t length, const std::string& messageId,
                                    std::vector<ProbeMatch>& matches) {
    tinyxml2::XMLDocument answer;
    if (text == nullptr || answer.Parse(text, length) != tinyxml2::XML_SUCCESS) {
        return false;
    }
    const tinyxml2::XMLElement* header = findChild(answer.RootElement(), "Header");
    const tinyxml2::XMLElement* probeMatches = findChild(bodyOf(answer), "ProbeMatches");
    // An answer to another probe carries another RelatesTo and is rejected here.
    if (probeMatches == nullptr || trimmedText(findChild(header, "RelatesTo")) != messageId) {
        return false;
    }
    for (const tinyxml2::XMLElement* match = probeMatches->FirstChildElement(); match != nullptr;
         match = match->NextSiblingElement()) {
        // Other child elements of ProbeMatches are skipped.
        if (std::strcmp(localName(match), "ProbeMatch") != 0) {
            continue;
        }
        ProbeMatch found;
        found.address = chooseServiceAddress(trimmedText(findChild(match, "XAddrs")));
        found.endpoint = trimmedText(findChild(findChild(match, "EndpointReference"), "Address"));
        if (!found.address.empty()) {
            matches.push_back(found);
        }
    }
    // True even when no device had a usable address and nothing was appended.
    return true;
}

std::string OnvifReplies::chooseServiceAddress(const std::string& xaddrs) {
    std::istringstream words(xaddrs);
    std::string address;
    // The stream extraction splits the XAddrs text on any white space.
    while (words >> address) {
        if (hasHttpScheme(address) && !hasIpv6Literal(address)) {
            return address;
        }
    }
    return std::string();
}

}  // namespace onvif
