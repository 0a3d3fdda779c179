#include "KamailioRegistrar.h"

#include <chrono>
#include <thread>
#include <vector>

namespace agent_test {

namespace {

constexpr int kKamailioStartMs = 15000;

}  // namespace

KamailioRegistrar::KamailioRegistrar() {
    using testsupport::Transport;
    m_port = testsupport::freePort(Transport::kUdp);
    if (!m_folder.valid() || m_port <= 0) {
        return;
    }
    // -Y and -w place the run-time and working folder in the scratch folder, where bindings()
    // finds the kamailio_ctl socket.
    m_kamailio = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        "kamailio", "-f", std::string(TEST_SOURCE_DIR) + "/kamailio_registrar.cfg", "-l",
        "udp:127.0.0.1:" + std::to_string(m_port), "-DD", "-E", "-n", "1", "-Y", m_folder.path(),
        "-w", m_folder.path()});
    m_started =
        m_kamailio->started() &&
        testsupport::waitForPort(Transport::kUdp, m_port, kKamailioStartMs, m_kamailio.get());
}

KamailioRegistrar::~KamailioRegistrar() = default;

std::string KamailioRegistrar::bindings() {
    std::string out;
    testsupport::run("kamcmd -s unix:" + m_folder.path() + "/kamailio_ctl ul.dump", &out, 10000);
    return out;
}

bool KamailioRegistrar::bindingListed(const std::string& contact, bool listed, int timeoutMs) {
    // A timeoutMs of 1000 gives 11 checks 100 ms apart, and a timeoutMs of 0 still checks once.
    for (int i = 0; i <= timeoutMs / 100; ++i) {
        if ((bindings().find(contact) != std::string::npos) == listed) {
            return true;
        }
        // kamcmd shows the state of the moment; nothing announces a change.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace agent_test
