/*
 * Builds and compares the address of a "c=" line. The constructor derives addrType from family
 * through setAddrType, and equality compares all four fields.
 */
#include "SdpConnection.h"

SdpConnection::SdpConnection(int family, const std::string& address) : address(address) {
    setAddrType(family);
}

void SdpConnection::setAddrType(int family) { addrType = family == 1 ? "IP4" : "IP6"; }

bool SdpConnection::operator==(const SdpConnection& other) const {
    return netType == other.netType && addrType == other.addrType && address == other.address &&
           ttl == other.ttl;
}
