#pragma once

#include <string>

namespace onvif {

/// The SOAP 1.2 envelopes this client sends. The envelope declares the prefixes
/// that the bodies use: s (SOAP 1.2), a (WS-Addressing 2004/08), d
/// (WS-Discovery 2005/04), dn (ONVIF network), tds (device service), trt (media
/// service) and tt (ONVIF schema). Stateless; any thread.
class SoapEnvelope {
public:
    /// An envelope with the header's markup (may be empty) and the body's markup.
    static std::string make(const std::string& header, const std::string& body);

    /// A WS-Discovery Probe for network video transmitters with that message id.
    static std::string probe(const std::string& messageId);

    /// The bodies of the three service requests; the token is escaped.
    static std::string getCapabilities();
    static std::string getProfiles();
    static std::string getStreamUri(const std::string& profileToken);
};

}  // namespace onvif
