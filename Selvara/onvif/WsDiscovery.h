#pragma once

#include <functional>
#include <string>
#include <vector>

namespace onvif {

/// Finds ONVIF devices with a WS-Discovery (2005/04) Probe for network video
/// transmitters, sent over UDP to the multicast group 239.255.255.250:3702 from
/// the chosen local address, and collects the ProbeMatch answers that come
/// back to it until the wait ends. The probe goes out twice, as the protocol
/// asks for UDP, with the same message id; a device is listed once however
/// often it answers. Answers that do not relate to our probe are ignored.
/// One object is used by one thread at a time; no lock.
class WsDiscovery {
public:
    /// localAddress: dotted IPv4 address to send from ("" lets the system
    /// choose); waitMs: how long answers are collected.
    WsDiscovery(const std::string& localAddress, int waitMs);

    /// Probes and appends the device service address of every device that
    /// answered, in the order of their first answers. The number appended, or a
    /// negative OnvifResult when no socket could be opened or no probe sent.
    int probe(std::vector<std::string>& addresses);

    /// Why the last probe failed ("" after a success).
    const std::string& lastError() const { return lastError_; }

    /// At most this many devices are taken from one probe.
    static constexpr size_t kMaxDevices = 256;

private:
    std::string localAddress_;
    int waitMs_;
    std::string lastError_;
};

}  // namespace onvif
