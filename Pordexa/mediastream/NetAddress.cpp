/*
 * Holds an IP text and a port as a plain value; equality compares both, and either one unset makes
 * it empty.
 */
#include "NetAddress.h"

namespace av {

void NetAddress::set(const std::string& ip, uint16_t port) {
    address = ip;
    number = port;
}

bool NetAddress::isEmpty() const { return address.empty() || number == 0; }

void NetAddress::clear() { set(std::string(), 0); }

bool NetAddress::operator==(const NetAddress& other) const {
    return address == other.address && number == other.number;
}

}  // namespace av
