// The SIP layer registering with Kamailio, a real registrar with digest authentication
// (label e2e).

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SipUa.h"
#include "TestSupport.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Transport;

// How long SetUp lets waitForPort wait for Kamailio to take its UDP port.
constexpr int kKamailioStartMs = 15000;
const std::string kDevice = "34020000001320000001";

class KamailioRegistrarTest : public ::testing::Test {
protected:
    // Order matters here. The scratch folder must exist before Kamailio is pointed at it, and the
    // registrar must be up before any test sends a REGISTER. The agent listens on port 0, so its
    // port is known only through boundPort().
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        port = testsupport::freePort(Transport::kUdp);
        ASSERT_GT(port, 0);
        // Its run-time and working folders are the test's own, removed afterwards.
        kamailio = std::make_unique<ChildProcess>(std::vector<std::string>{
            "kamailio", "-f", std::string(TEST_SOURCE_DIR) + "/kamailio_registrar.cfg", "-l",
            "udp:127.0.0.1:" + std::to_string(port), "-DD", "-E", "-n", "1", "-Y", folder.path(),
            "-w", folder.path()});
        ASSERT_TRUE(kamailio->started());
        ASSERT_TRUE(
            testsupport::waitForPort(Transport::kUdp, port, kKamailioStartMs, kamailio.get()));
        ASSERT_EQ(0, ua.init());
        ASSERT_EQ(0, ua.listen("127.0.0.1", 0));
    }
    void TearDown() override {
        // The agent stops before Kamailio is terminated and reaped by the ChildProcess destructor.
        ua.quit();
        kamailio.reset();
    }

    /// Registers device user with password; returns the registration id.
    int startRegistration(const char* password, const std::string& user = kDevice) {
        // The user's id serves as both names given to addAuthenticationInfo.
        ua.addAuthenticationInfo(user.c_str(), user.c_str(), password, nullptr, nullptr);
        // Carries the agent's bound port. The same URI goes in as the first and third arguments,
        // with 3600 as the expiry asked for.
        std::string from = "<sip:" + user + "@127.0.0.1:" + std::to_string(ua.boundPort()) + ">";
        std::string registrar = "sip:127.0.0.1:" + std::to_string(port);
        sipua::Message reg;
        int rid = ua.buildInitialRegister(from.c_str(), registrar.c_str(), from.c_str(), 3600, reg);
        EXPECT_GT(rid, 0);
        EXPECT_EQ(0, ua.sendRegister(rid, std::move(reg)));
        return rid;
    }

    /// The next event, running the automatic action as the SIP agent does.
    sipua::EventPtr next(int timeoutMs) {
        // Polls in 100 ms steps and runs automaticAction under the lock after each poll, whether
        // or not an event came. The tests rely on that pass to answer challenges and send
        // refreshes between events. The deadline is checked only between polls, so a call can run
        // up to one poll past it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            sipua::EventPtr event = ua.waitEvent(0, 100);
            ua.lock();
            ua.automaticAction();
            ua.unlock();
            if (event != nullptr) {
                return event;
            }
        }
        return nullptr;
    }

    testsupport::ScratchFolder folder;
    int port = 0;
    std::unique_ptr<ChildProcess> kamailio;
    sipua::Context ua;
};

TEST_F(KamailioRegistrarTest, RegistersRefreshesWithinTheGrantedExpiryAndUnregisters) {
    int rid = startRegistration("12345678");
    // The first answer is Kamailio's 401 challenge, reported as a failure; the retry with
    // credentials then succeeds.
    sipua::EventPtr challenged = next(3000);
    ASSERT_NE(nullptr, challenged);
    EXPECT_EQ(sipua::kRegistrationFailure, challenged->type);
    EXPECT_EQ(401, challenged->response->status_code);
    sipua::EventPtr granted = next(3000);
    ASSERT_NE(nullptr, granted);
    ASSERT_EQ(sipua::kRegistrationSuccess, granted->type);

    // Kamailio grants 10 s whatever we asked for: the refresh must come before they
    // run out (it is due after 4 s), so the wait ends at 10 s.
    sipua::EventPtr refreshed;
    // Ten one-second waits; events other than a success are passed over.
    for (int i = 0; i < 10 && refreshed == nullptr; ++i) {
        sipua::EventPtr event = next(1000);
        if (event != nullptr && event->type == sipua::kRegistrationSuccess) {
            refreshed = std::move(event);
        }
    }
    ASSERT_NE(nullptr, refreshed);

    sipua::Message unregister;
    // This step runs outside next, so it takes the lock itself.
    ua.lock();
    ASSERT_EQ(0, ua.buildRegister(rid, 0, unregister));
    ASSERT_EQ(0, ua.sendRegister(rid, std::move(unregister)));
    ua.unlock();
    sipua::EventPtr removed;
    // Up to five waits of 5 s each for the success that answers the unregister.
    for (int i = 0; i < 5 && removed == nullptr; ++i) {
        sipua::EventPtr event = next(5000);
        if (event != nullptr && event->type == sipua::kRegistrationSuccess) {
            removed = std::move(event);
        }
    }
    ASSERT_NE(nullptr, removed);
    osip_header_t* expires = nullptr;
    // An Expires of 0 on the reported request shows this success belongs to the unregister, not to
    // a late refresh.
    osip_message_get_expires(removed->request.get(), 0, &expires);
    ASSERT_NE(nullptr, expires);
    EXPECT_STREQ("0", expires->hvalue);
}

TEST_F(KamailioRegistrarTest, AWrongPasswordEndsInAFailureAfterThreeTries) {
    startRegistration("wrong");
    int challenges = 0;
    // The loop ends at the first 3-second silence, once the agent has stopped retrying.
    for (int i = 0; i < 10; ++i) {
        sipua::EventPtr event = next(3000);
        if (event == nullptr) {
            break;
        }
        EXPECT_EQ(sipua::kRegistrationFailure, event->type);
        ++challenges;
    }
    EXPECT_EQ(4, challenges);  // the first REGISTER and three tries with credentials
}

TEST_F(KamailioRegistrarTest, DigestVariantsRegisterAndRefreshWhileTheRegistrarChecksNonceCounts) {
    struct Case {
        const char* name;
        std::vector<std::string> devices;
        const char* firstPassword;
    } cases[] = {
        {"two registrations, each with its own nonce",
         {"34020000001320000002", "34020000001320000003"},
         "12345678"},
        {"a challenge without qop", {"34020000001320000009"}, "12345678"},
        {"a wrong password, then the right one", {"34020000001320000004"}, "wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared between cases so one case's password cannot serve the next; the third case needs
        // this to start with only the wrong one.
        ua.clearAuthenticationInfo();
        std::map<int, int> successes, failures;
        std::vector<int> rids;
        for (const std::string& device : c.devices) {
            rids.push_back(startRegistration(c.firstPassword, device));
        }
        // Only the wrong-password case takes this branch. It waits for its device's four failures,
        // then swaps in the right password and registers again with an expiry of 3600.
        if (std::string(c.firstPassword) != "12345678") {
            for (int i = 0; i < 10 && failures[rids[0]] < 4; ++i) {
                sipua::EventPtr event = next(3000);
                failures[rids[0]] += event != nullptr ? 1 : 0;
            }
            ASSERT_EQ(4, failures[rids[0]]);  // the first REGISTER and three tries
            ua.lock();
            ua.clearAuthenticationInfo();
            ua.addAuthenticationInfo(c.devices[0].c_str(), c.devices[0].c_str(), "12345678",
                                     nullptr, nullptr);
            sipua::Message again;
            ASSERT_EQ(0, ua.buildRegister(rids[0], 3600, again));
            ASSERT_EQ(0, ua.sendRegister(rids[0], std::move(again)));
            ua.unlock();
            // Reset so the checks after the refreshes see only failures from the new attempt.
            failures[rids[0]] = 0;
        }
        // Granted 10 s, refreshed after 4: the registration and two refreshes each,
        // every refresh taken with the cached nonce and the next count.
        auto done = [&] {
            for (int rid : rids) {
                if (successes[rid] < 3) {
                    return false;
                }
            }
            return true;
        };
        // Up to thirty one-second waits, ending early once every registration has three successes.
        for (int i = 0; i < 30 && !done(); ++i) {
            sipua::EventPtr event = next(1000);
            if (event != nullptr) {
                (event->type == sipua::kRegistrationSuccess ? successes : failures)[event->rid]++;
            }
        }
        for (int rid : rids) {
            EXPECT_LE(3, successes[rid]) << rid;
            EXPECT_GE(1, failures[rid]) << rid;  // the first challenge alone
            ua.lock();
            // Removed so the next case starts with none of this case's registrations.
            ua.removeRegister(rid);
            ua.unlock();
        }
    }
}

}  // namespace
