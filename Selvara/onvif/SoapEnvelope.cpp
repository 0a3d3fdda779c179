/*
 * Builds the SOAP 1.2 texts the client sends. make wraps any header and body markup in one
 * envelope that declares every prefix the bodies use. probe returns a whole envelope; the three
 * request methods return bare bodies that still need make and a header. Text from the caller, such
 * as the message id or the profile token, is XML-escaped; the fixed markup is not.
 */
#include "SoapEnvelope.h"

#include "StringUtil.h"

namespace onvif {

std::string SoapEnvelope::make(const std::string& header, const std::string& body) {
    // Header and body go in by plain concatenation and are not escaped, so both must already be
    // well-formed markup that uses only the declared prefixes.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
           " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
           " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
           " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
           " xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<s:Header>" +
           header + "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

std::string SoapEnvelope::probe(const std::string& messageId) {
    std::string header = "<a:MessageID>";
    comn::appendXmlEscaped(header, messageId);
    header +=
        "</a:MessageID>"
        "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
        "<a:Action s:mustUnderstand=\"1\">"
        "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>";
    // The Probe asks only for the type dn:NetworkVideoTransmitter, whose prefix make declares.
    return make(header, "<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>");
}

std::string SoapEnvelope::getCapabilities() {
    return "<tds:GetCapabilities><tds:Category>Media</tds:Category></tds:GetCapabilities>";
}

std::string SoapEnvelope::getProfiles() { return "<trt:GetProfiles/>"; }

std::string SoapEnvelope::getStreamUri(const std::string& profileToken) {
    std::string body =
        "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream>"
        "<tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>"
        "<trt:ProfileToken>";
    // Escaping keeps a token holding < or & from breaking the body's markup.
    comn::appendXmlEscaped(body, profileToken);
    body += "</trt:ProfileToken></trt:GetStreamUri>";
    return body;
}

}  // namespace onvif
