#pragma once

#include <string>
#include <vector>

/// The machine's own IPv4 addresses, for the dialog's address list. Any thread.
class LocalAddresses {
public:
    /// The dotted address of every IPv4 interface that is up, in the order the
    /// system lists them, each once; empty when there is none or the list
    /// cannot be read.
    static std::vector<std::string> ipv4();
};
