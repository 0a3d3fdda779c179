/*
 * Maps the gateway's flat onvif_ functions one to one onto a SoapContext. SoapInit creates the
 * context, null included. Each other function passes its arguments unchanged to the matching
 * method and returns that method's result, so result codes, outputs and lastError() are the
 * context's own. Each step's output is the next step's input: a device address, then a media
 * address, then a profile token.
 */
#include "Tandrel.h"

std::unique_ptr<onvif::SoapContext> SoapInit(const std::string& localAddress) {
    return onvif::SoapContext::create(localAddress);
}

int onvif_DiscoveryDevice(onvif::SoapContext& context, std::vector<std::string>& addresses) {
    return context.discover(addresses);
}

int onvif_capabilities(onvif::SoapContext& context, const std::string& deviceAddress,
                       const std::string& user, const std::string& password,
                       std::string& mediaAddress) {
    return context.getMediaAddress(deviceAddress, user, password, mediaAddress);
}

int onvif_GetProfiles(onvif::SoapContext& context, const std::string& mediaAddress,
                      const std::string& user, const std::string& password,
                      std::string& profileToken) {
    return context.getFirstProfileToken(mediaAddress, user, password, profileToken);
}

int onvif_GetUri(onvif::SoapContext& context, const std::string& mediaAddress,
                 const std::string& profileToken, const std::string& user,
                 const std::string& password, std::string& uri) {
    return context.getStreamUri(mediaAddress, profileToken, user, password, uri);
}
