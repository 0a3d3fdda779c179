#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SoapClient.h"

namespace onvif {

/// The client's state for one search: the local IPv4 address every packet
/// leaves from, the time limits, and the words of the last failure. Each
/// operation blocks its caller until it is done or its time limit passed.
/// One object is used by one thread at a time; no lock.
class SoapContext {
public:
    /// Default limits: discovery collects answers for 2 s; a request may take
    /// 3 s to connect and 5 s in all.
    static constexpr int kDefaultDiscoveryWaitMs = 2000;

    /// A context bound to localAddress (dotted IPv4, "" lets the system choose);
    /// null when the text is no IPv4 address.
    static std::unique_ptr<SoapContext> create(const std::string& localAddress);

    explicit SoapContext(const SoapOptions& options);

    /// How long discovery collects answers, and the request limits.
    void setDiscoveryWait(int ms) { discoveryWaitMs_ = ms; }
    void setRequestTimeouts(long connectMs, long requestMs);

    /// Appends the device service address of every device that answers a
    /// probe; the number appended, or a negative OnvifResult.
    int discover(std::vector<std::string>& addresses);

    /// GetCapabilities of the device service: the media service address.
    int getMediaAddress(const std::string& deviceAddress, const std::string& user,
                        const std::string& password, std::string& mediaAddress);
    /// GetProfiles of the media service: the token of the first profile.
    int getFirstProfileToken(const std::string& mediaAddress, const std::string& user,
                             const std::string& password, std::string& profileToken);
    /// GetStreamUri of the media service for that profile: its RTSP address
    /// (RTP unicast over RTSP), as the camera gives it.
    int getStreamUri(const std::string& mediaAddress, const std::string& profileToken,
                     const std::string& user, const std::string& password, std::string& uri);

    /// Why the last operation failed ("" after a success); holds no password.
    const std::string& lastError() const { return lastError_; }

private:
    int request(const std::string& address, const char* action, const std::string& body,
                const std::string& user, const std::string& password,
                bool (*read)(const tinyxml2::XMLDocument&, std::string&), std::string& out);

    SoapOptions options_;
    int discoveryWaitMs_ = kDefaultDiscoveryWaitMs;
    std::string lastError_;
};

}  // namespace onvif
