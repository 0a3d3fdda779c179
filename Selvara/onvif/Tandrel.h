#pragma once

// Tandrel, the gateway's ONVIF client: the five operations a camera search
// calls. Every operation blocks its caller until it is done or its time limit
// passed (see onvif::SoapContext); a context is used by one thread at a time.
// Results are negative on failure (onvif::OnvifResult) and the context's
// lastError() then says why; the outputs are left untouched then. No
// operation logs, and the password goes nowhere but into the digests.

#include <memory>
#include <string>
#include <vector>

#include "OnvifResult.h"
#include "SoapContext.h"

/// A context whose packets leave from localAddress (dotted IPv4; "" lets the
/// system choose). Null when the text is no IPv4 address.
std::unique_ptr<onvif::SoapContext> SoapInit(const std::string& localAddress);

/// Appends the device service address of every ONVIF device that answers on
/// the local network. The number appended, or a negative result.
int onvif_DiscoveryDevice(onvif::SoapContext& context, std::vector<std::string>& addresses);

/// The camera's media service address, asked of its device service.
int onvif_capabilities(onvif::SoapContext& context, const std::string& deviceAddress,
                       const std::string& user, const std::string& password,
                       std::string& mediaAddress);

/// The token of the camera's first media profile.
int onvif_GetProfiles(onvif::SoapContext& context, const std::string& mediaAddress,
                      const std::string& user, const std::string& password,
                      std::string& profileToken);

/// The RTSP stream address of that profile, as the camera gives it.
int onvif_GetUri(onvif::SoapContext& context, const std::string& mediaAddress,
                 const std::string& profileToken, const std::string& user,
                 const std::string& password, std::string& uri);
