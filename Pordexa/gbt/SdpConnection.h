#pragma once

#include <string>

/// The address of a "c=" line (also the address part of "o="). A plain value.
struct SdpConnection {
    std::string netType = "IN";
    std::string addrType;  ///< "IP4", "IP6" or empty
    std::string address;
    int ttl = -1;  ///< -1: no TTL

    SdpConnection() = default;
    /// netType "IN", the address type of family (setAddrType), that address, no TTL.
    SdpConnection(int family, const std::string& address);

    /// addrType := "IP4" when family is 1, "IP6" for any other value.
    void setAddrType(int family);

    bool operator==(const SdpConnection& other) const;
};

/// The "o=" line.
struct SdpOrigin {
    std::string username;
    std::string sessionId;
    std::string sessionVersion;
    SdpConnection connection;
};
