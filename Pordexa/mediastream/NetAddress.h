#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace av {

/// An IP address in dotted text and a port. A plain value; one owner.
class NetAddress {
public:
    NetAddress() = default;
    NetAddress(std::string ip, uint16_t port) : address(std::move(ip)), number(port) {}
    NetAddress(const NetAddress&) = default;
    NetAddress& operator=(const NetAddress&) = default;
    virtual ~NetAddress() = default;

    void set(const std::string& ip, uint16_t port);
    std::string& ip() { return address; }
    const std::string& ip() const { return address; }
    uint16_t port() const { return number; }
    /// True when the ip text is empty or the port is 0.
    bool isEmpty() const;
    void clear();

    bool operator==(const NetAddress& other) const;
    bool operator!=(const NetAddress& other) const { return !(*this == other); }

private:
    std::string address;
    uint16_t number = 0;
};

}  // namespace av
