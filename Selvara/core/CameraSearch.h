#pragma once

#include <memory>
#include <string>
#include <vector>

namespace onvif {
class SoapContext;
}

/// One camera a search found.
struct FoundCamera {
    std::string deviceAddress;  ///< its ONVIF device service address
    std::string streamAddress;  ///< the stream address as it gave it; "" when it gave none
};

/// The ONVIF operations a search calls (Tandrel's five), behind an interface so
/// that tests can stand in for the cameras. Results as Tandrel's: negative on
/// failure, outputs untouched then.
class OnvifOperations {
public:
    virtual ~OnvifOperations() = default;
    virtual int discover(std::vector<std::string>& deviceAddresses) = 0;
    virtual int capabilities(const std::string& deviceAddress, const std::string& user,
                             const std::string& password, std::string& mediaAddress) = 0;
    virtual int profiles(const std::string& mediaAddress, const std::string& user,
                         const std::string& password, std::string& profileToken) = 0;
    virtual int streamUri(const std::string& mediaAddress, const std::string& profileToken,
                          const std::string& user, const std::string& password,
                          std::string& uri) = 0;
    /// Why the last operation failed, in words without secrets.
    virtual std::string lastError() const = 0;
};

/// The operations on Tandrel, from one local address.
class TandrelOperations : public OnvifOperations {
public:
    /// Null when localAddress is no dotted IPv4 address ("" lets the system choose).
    static std::unique_ptr<TandrelOperations> create(const std::string& localAddress);
    explicit TandrelOperations(std::unique_ptr<onvif::SoapContext> context);
    ~TandrelOperations() override;

    int discover(std::vector<std::string>& deviceAddresses) override;
    int capabilities(const std::string& deviceAddress, const std::string& user,
                     const std::string& password, std::string& mediaAddress) override;
    int profiles(const std::string& mediaAddress, const std::string& user,
                 const std::string& password, std::string& profileToken) override;
    int streamUri(const std::string& mediaAddress, const std::string& profileToken,
                  const std::string& user, const std::string& password, std::string& uri) override;
    std::string lastError() const override;

private:
    std::unique_ptr<onvif::SoapContext> context_;
};

/// The search behind the dialog's Search button: discover the ONVIF cameras of
/// the local network, then ask each, in the order found, for its media service,
/// its first profile and that profile's RTSP address, with the operator's ONVIF
/// user and password. Runs on the caller's thread and blocks it until every
/// camera has answered or timed out. Logs each camera's outcome, and that no
/// camera answered; addresses in log lines have their credentials masked, the
/// password is never logged.
class CameraSearch {
public:
    /// Searches from localAddress with Tandrel. Appends every camera found to
    /// cameras (a camera that refused or failed has no stream address) and, for
    /// each stream address, that address with the user and password put in
    /// (RtspUrl::withCredentials) to urls (addStream: an address urls holds
    /// already is not added again). False, with nothing searched, when
    /// localAddress is no dotted IPv4 address.
    static bool run(const std::string& localAddress, const std::string& user,
                    const std::string& password, std::vector<FoundCamera>& cameras,
                    std::vector<std::string>& urls);
    /// The same through the given operations. Returns why discovery failed, in
    /// the words of its log line (OnvifOperations::lastError); "" when discovery
    /// worked, whether or not a camera answered.
    static std::string run(OnvifOperations& onvif, const std::string& user,
                           const std::string& password, std::vector<FoundCamera>& cameras,
                           std::vector<std::string>& urls);
    /// Appends url to urls unless urls holds the same address already, the
    /// credentials in either left out of the comparison (RtspUrl::withoutCredentials),
    /// so that one stream gives one channel whatever login it was found with.
    static void addStream(std::vector<std::string>& urls, const std::string& url);
    /// The operator's own address for a stream: as addStream, but where url
    /// carries a login of its own and urls holds the same stream, url takes
    /// that address's place, so that a camera whose RTSP login is not its ONVIF
    /// login can be opened. A url without a login (copied from the tree) leaves
    /// the address urls holds, with the search's login, in its place.
    static void addTypedStream(std::vector<std::string>& urls, const std::string& url);
};
