#pragma once

#include <tinyxml2.h>

#include <string>
#include <vector>

namespace onvif {

/// One device of a WS-Discovery answer: its endpoint reference (a stable id, the
/// same in every answer of the device) and the device service address chosen
/// from its XAddrs.
struct ProbeMatch {
    std::string endpoint;
    std::string address;
};

/// Reads the values this client needs out of camera answers, by local element
/// names (see OnvifXml.h). Every reader leaves its output untouched when it
/// returns false. Stateless; any thread.
class OnvifReplies {
public:
    /// Whether the answer's body is a SOAP fault: kOnvifOk when it is none,
    /// kOnvifNotAuthorized when a subcode says the sender is not authorized
    /// (ONVIF's NotAuthorized or WS-Security's FailedAuthentication), kOnvifFault
    /// for any other fault; reason gets the fault's reason text.
    static int readFault(const tinyxml2::XMLDocument& answer, std::string& reason);

    /// The media service address of a GetCapabilities answer.
    static bool readMediaAddress(const tinyxml2::XMLDocument& answer, std::string& address);
    /// The token of the first profile of a GetProfiles answer.
    static bool readFirstProfileToken(const tinyxml2::XMLDocument& answer, std::string& token);
    /// The stream address of a GetStreamUri answer.
    static bool readStreamUri(const tinyxml2::XMLDocument& answer, std::string& uri);

    /// The devices of a ProbeMatches answer to the probe with messageId, appended
    /// to matches. Of the device's XAddrs the first http or https address with an
    /// IPv4 or named host is taken; a device without one is left out. False when
    /// the text is no ProbeMatches answer to that probe.
    static bool readProbeMatches(const char* text, size_t length, const std::string& messageId,
                                 std::vector<ProbeMatch>& matches);

    /// The service address chosen from an XAddrs text (addresses separated by
    /// white space); "" when none qualifies.
    static std::string chooseServiceAddress(const std::string& xaddrs);
};

}  // namespace onvif
