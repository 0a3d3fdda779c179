/*
 * Offers one call for each step of the device queries (getMediaAddress, then getFirstProfileToken,
 * then getStreamUri, each taking the previous step's value) plus discovery. Each query goes
 * through request, which builds a new SoapClient from the current options, so changed time-outs
 * apply from the next call on. request also copies that client's lastError.
 */
#include "SoapContext.h"

#include <arpa/inet.h>

#include "OnvifReplies.h"
#include "OnvifResult.h"
#include "SoapEnvelope.h"
#include "WsDiscovery.h"

namespace onvif {

namespace {

constexpr char kGetCapabilities[] = "http://www.onvif.org/ver10/device/wsdl/GetCapabilities";
constexpr char kGetProfiles[] = "http://www.onvif.org/ver10/media/wsdl/GetProfiles";
constexpr char kGetStreamUri[] = "http://www.onvif.org/ver10/media/wsdl/GetStreamUri";

}  // namespace

std::unique_ptr<SoapContext> SoapContext::create(const std::string& localAddress) {
    in_addr parsed{};
    // Refuses anything that is not a dotted IPv4 address, so no context exists with an unusable
    // local address.
    if (!localAddress.empty() && inet_pton(AF_INET, localAddress.c_str(), &parsed) != 1) {
        return nullptr;
    }
    SoapOptions options;
    options.localAddress = localAddress;
    return std::make_unique<SoapContext>(options);
}

SoapContext::SoapContext(const SoapOptions& options) : options_(options) {}

// Takes effect with the next request, since each request copies options_ into a new client.
void SoapContext::setRequestTimeouts(long connectMs, long requestMs) {
    options_.connectTimeoutMs = connectMs;
    options_.requestTimeoutMs = requestMs;
}

int SoapContext::discover(std::vector<std::string>& addresses) {
    // The probe waits discoveryWaitMs_ for answers and leaves from the same local address as the
    // SOAP requests.
    WsDiscovery discovery(options_.localAddress, discoveryWaitMs_);
    const int result = discovery.probe(addresses);
    // Copied whatever the result, so lastError always describes the latest operation.
    lastError_ = discovery.lastError();
    return result;
}

int SoapContext::getMediaAddress(const std::string& deviceAddress, const std::string& user,
                                 const std::string& password, std::string& mediaAddress) {
    return request(deviceAddress, kGetCapabilities, SoapEnvelope::getCapabilities(), user, password,
                   &OnvifReplies::readMediaAddress, mediaAddress);
}

int SoapContext::getFirstProfileToken(const std::string& mediaAddress, const std::string& user,
                                      const std::string& password, std::string& profileToken) {
    return request(mediaAddress, kGetProfiles, SoapEnvelope::getProfiles(), user, password,
                   &OnvifReplies::readFirstProfileToken, profileToken);
}

int SoapContext::getStreamUri(const std::string& mediaAddress, const std::string& profileToken,
                              const std::string& user, const std::string& password,
                              std::string& uri) {
    // Checked before any request, because the token goes into the request body.
    if (profileToken.empty()) {
        lastError_ = "no profile token";
        return kOnvifBadArgument;
    }
    return request(mediaAddress, kGetStreamUri, SoapEnvelope::getStreamUri(profileToken), user,
                   password, &OnvifReplies::readStreamUri, uri);
}

int SoapContext::request(const std::string& address, const char* action, const std::string& body,
                         const std::string& user, const std::string& password,
                         bool (*read)(const tinyxml2::XMLDocument&, std::string&),
                         std::string& out) {
    // A new client per request; the client holds no state that later requests need.
    SoapClient client(options_);
    tinyxml2::XMLDocument answer;
    const int result = client.call(address, action, body, user, password, answer);
    // Copied even on success, which leaves lastError empty.
    lastError_ = client.lastError();
    if (result != kOnvifOk) {
        return result;
    }
    // On false the reader has left out untouched, so the caller's previous value stays.
    if (!read(answer, out)) {
        lastError_ = std::string("no value in the answer to ") + action;
        return kOnvifBadReply;
    }
    return kOnvifOk;
}

}  // namespace onvif
