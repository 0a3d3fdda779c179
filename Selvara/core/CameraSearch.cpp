/*
 * Finds the ONVIF cameras of the local network and turns each into an RTSP address with a login,
 * for the channel list. The run that takes a local address builds TandrelOperations over one SOAP
 * context and hands it to the run that takes any OnvifOperations. That run discovers devices, then
 * asks each for capabilities, profiles and streamUri in turn, each step feeding the next its
 * output. Addresses are compared with their credentials left out, so one stream gives one entry;
 * addTypedStream differs only in letting a url with its own login take the held one's place.
 */
#include "CameraSearch.h"

#include <algorithm>

#include "CLog.h"
#include "RtspUrl.h"
#include "Tandrel.h"

namespace {

/// The address in urls of the stream url names, whatever login either carries.
std::vector<std::string>::iterator findStream(std::vector<std::string>& urls,
                                              const std::string& url) {
    // Both sides lose their credentials before comparing, so two addresses that differ only in
    // their login match; the first match is returned, urls.end() when none.
    const std::string address = RtspUrl::withoutCredentials(url);
    return std::find_if(urls.begin(), urls.end(), [&address](const std::string& held) {
        return RtspUrl::withoutCredentials(held) == address;
    });
}

}  // namespace

std::unique_ptr<TandrelOperations> TandrelOperations::create(const std::string& localAddress) {
    std::unique_ptr<onvif::SoapContext> context = SoapInit(localAddress);
    // A null context from SoapInit gives no operations, which run reports as a local address that
    // is no IPv4 address.
    return context ? std::make_unique<TandrelOperations>(std::move(context)) : nullptr;
}

TandrelOperations::TandrelOperations(std::unique_ptr<onvif::SoapContext> context)
    : context_(std::move(context)) {}

TandrelOperations::~TandrelOperations() = default;

int TandrelOperations::discover(std::vector<std::string>& deviceAddresses) {
    // Every operation runs on the one context_, so lastError reads whichever operation ran last.
    return onvif_DiscoveryDevice(*context_, deviceAddresses);
}

int TandrelOperations::capabilities(const std::string& deviceAddress, const std::string& user,
                                    const std::string& password, std::string& mediaAddress) {
    return onvif_capabilities(*context_, deviceAddress, user, password, mediaAddress);
}

int TandrelOperations::profiles(const std::string& mediaAddress, const std::string& user,
                                const std::string& password, std::string& profileToken) {
    return onvif_GetProfiles(*context_, mediaAddress, user, password, profileToken);
}

int TandrelOperations::streamUri(const std::string& mediaAddress, const std::string& profileToken,
                                 const std::string& user, const std::string& password,
                                 std::string& uri) {
    return onvif_GetUri(*context_, mediaAddress, profileToken, user, password, uri);
}

std::string TandrelOperations::lastError() const { return context_->lastError(); }

bool CameraSearch::run(const std::string& localAddress, const std::string& user,
                       const std::string& password, std::vector<FoundCamera>& cameras,
                       std::vector<std::string>& urls) {
    std::unique_ptr<TandrelOperations> onvif = TandrelOperations::create(localAddress);
    if (!onvif) {
        CLog::error("CameraSearch: no search from \"%s\", not an IPv4 address\n",
                    localAddress.c_str());
        return false;
    }
    // The text of a discovery failure goes no further here: it is already logged, and true only
    // says a search ran.
    run(*onvif, user, password, cameras, urls);
    return true;
}

std::string CameraSearch::run(OnvifOperations& onvif, const std::string& user,
                              const std::string& password, std::vector<FoundCamera>& cameras,
                              std::vector<std::string>& urls) {
    std::vector<std::string> found;
    const int discovered = onvif.discover(found);
    std::string failure;
    // After a failed discovery found stays empty, since the interface leaves outputs untouched on
    // failure, so the loop adds nothing.
    if (discovered < 0) {
        failure = onvif.lastError();
        CLog::error("CameraSearch: discovery failed: %s\n", failure.c_str());
    } else if (found.empty()) {
        CLog::warning("CameraSearch: no camera answered\n");
    }
    for (const std::string& deviceAddress : found) {
        FoundCamera camera;
        camera.deviceAddress = deviceAddress;
        std::string media;
        std::string token;
        std::string uri;
        // The && chain stops at the first refusal, so a camera whose capabilities call fails is
        // never asked for profiles, and lastError names the step that failed.
        if (onvif.capabilities(deviceAddress, user, password, media) >= 0 &&
            onvif.profiles(media, user, password, token) >= 0 &&
            onvif.streamUri(media, token, user, password, uri) >= 0) {
            camera.streamAddress = uri;
            addStream(urls, RtspUrl::withCredentials(uri, user, password));
            CLog::info("CameraSearch: %s streams %s\n", RtspUrl::masked(deviceAddress).c_str(),
                       RtspUrl::masked(uri).c_str());
        } else {
            CLog::warning("CameraSearch: %s gave no stream address: %s\n",
                          RtspUrl::masked(deviceAddress).c_str(), onvif.lastError().c_str());
        }
        // Each discovered device is appended, with an empty streamAddress when a step failed, so
        // cameras may grow while urls does not.
        cameras.push_back(camera);
    }
    return failure;
}

void CameraSearch::addStream(std::vector<std::string>& urls, const std::string& url) {
    if (findStream(urls, url) == urls.end()) {
        urls.push_back(url);
    }
}

void CameraSearch::addTypedStream(std::vector<std::string>& urls, const std::string& url) {
    const auto held = findStream(urls, url);
    // A url equal to its own stripped form carries no login, so the held address, with the
    // search's login, keeps its place.
    if (held == urls.end()) {
        urls.push_back(url);
    } else if (RtspUrl::withoutCredentials(url) != url) {
        *held = url;
    }
}
