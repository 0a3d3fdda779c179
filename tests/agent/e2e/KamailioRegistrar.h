#pragma once

// Kamailio as a real registrar with digest authentication (password 12345678 for
// every user, at most 10 s granted) on a free port of 127.0.0.1, for the agent's
// end-to-end tests.

#include <memory>
#include <string>

#include "TestSupport.h"

namespace agent_test {

class KamailioRegistrar {
public:
    /// Starts Kamailio with its run-time and working folder in a scratch folder of its
    /// own; started() tells whether it listens.
    KamailioRegistrar();
    ~KamailioRegistrar();

    bool started() const { return m_started; }
    int port() const { return m_port; }
    /// Kamailio's list of bindings (kamcmd ul.dump).
    std::string bindings();
    /// Waits up to timeoutMs until a binding with contact is listed (or not).
    bool bindingListed(const std::string& contact, bool listed, int timeoutMs);

private:
    testsupport::ScratchFolder m_folder;
    int m_port = 0;
    std::unique_ptr<testsupport::ChildProcess> m_kamailio;
    bool m_started = false;
};

}  // namespace agent_test
