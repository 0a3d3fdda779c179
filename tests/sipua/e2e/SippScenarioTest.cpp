// The SIP layer against sipp playing the platform on 127.0.0.1 (label e2e).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "SipUa.h"

namespace {

using sipua_e2e::ChildProcess;
using sipua_e2e::freeUdpPort;

/// sipp with one scenario of this folder, for one call.
std::vector<std::string> sippArgs(const std::string& scenario, int port,
                                  const std::string& remote) {
    std::vector<std::string> args = {"sipp",
                                     "-sf",
                                     std::string(TEST_SOURCE_DIR) + "/" + scenario,
                                     "-i",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(port),
                                     "-m",
                                     "1",
                                     "-timeout",
                                     "60s",
                                     "-timeout_error",
                                     "-nostdin",
                                     "-trace_err",
                                     "-error_file",
                                     "/tmp/sipua_e2e_" + scenario + ".err"};
    if (!remote.empty()) {
        args.push_back(remote);
    }
    return args;
}

struct Sipp : ChildProcess {
    Sipp(const std::string& scenario, int port, const std::string& remote)
        : ChildProcess(sippArgs(scenario, port, remote)) {}
};

class SippScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, ua.init());
        ASSERT_EQ(0, ua.listen("0.0.0.0", 0));
        ua.setUserAgent("sipua-e2e");
        sippPort = freeUdpPort();
    }
    void TearDown() override { ua.quit(); }

    std::string uaUri() const {
        return "<sip:34020000001320000001@127.0.0.1:" + std::to_string(ua.boundPort()) + ">";
    }
    std::string sippUri() const {
        return "sip:34020000002000000001@127.0.0.1:" + std::to_string(sippPort);
    }
    std::string sippTarget() const { return "127.0.0.1:" + std::to_string(ua.boundPort()); }

    /// Runs the agent's loop (events and automatic action, as the SIP agent does) until
    /// sipp ends or timeoutMs pass; returns sipp's exit code (-1 when it did not end).
    int run(ChildProcess& sipp, int timeoutMs, const std::function<void(sipua::Event&)>& onEvent) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            sipua::EventPtr event = ua.waitEvent(0, 100);
            if (event != nullptr) {
                events.push_back(event->type);
                onEvent(*event);
            }
            ua.lock();
            ua.automaticAction();
            ua.unlock();
            if (sipp.exited()) {
                // Let the last events arrive.
                for (int i = 0; i < 5; ++i) {
                    sipua::EventPtr late = ua.waitEvent(0, 100);
                    if (late != nullptr) {
                        events.push_back(late->type);
                        onEvent(*late);
                    }
                }
                return sipp.code();
            }
        }
        return -1;
    }

    int count(int type) const {
        int n = 0;
        for (int t : events) {
            n += t == type ? 1 : 0;
        }
        return n;
    }

    sipua::Context ua;
    int sippPort = 0;
    std::vector<int> events;
};

TEST_F(SippScenarioTest, RegistersThroughADigestChallengeRefreshesAndUnregisters) {
    Sipp sipp("sipp_registrar.xml", sippPort, "");
    ASSERT_TRUE(sipp.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // sipp binds its port
    ua.addAuthenticationInfo("34020000001320000001", "34020000001320000001", "12345678", nullptr,
                             nullptr);
    sipua::Message reg;
    std::string from = uaUri();
    int rid = ua.buildInitialRegister(from.c_str(), sippUri().c_str(), from.c_str(), 3600, reg);
    ASSERT_GT(rid, 0);
    ASSERT_EQ(0, ua.sendRegister(rid, std::move(reg)));
    int successes = 0;
    int code = run(sipp, 30000, [&](sipua::Event& event) {
        if (event.type == sipua::kRegistrationSuccess && ++successes == 2) {
            sipua::Message unregister;
            ASSERT_EQ(0, ua.buildRegister(rid, 0, unregister));
            ASSERT_EQ(0, ua.sendRegister(rid, std::move(unregister)));
        }
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(3, successes);
    EXPECT_EQ(1, count(sipua::kRegistrationFailure));  // the 401 alone
}

TEST_F(SippScenarioTest, AnIncomingMessageIsAnswered200) {
    Sipp sipp("sipp_message_in.xml", sippPort, sippTarget());
    ASSERT_TRUE(sipp.started());
    int code = run(sipp, 20000, [&](sipua::Event& event) {
        if (event.type == sipua::kMessageNew) {
            ua.lock();
            EXPECT_EQ(0, ua.sendMessageAnswer(event.tid, 200, nullptr));
            ua.unlock();
        }
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, count(sipua::kMessageNew));
}

TEST_F(SippScenarioTest, AnOutgoingMessageIsDeliveredAndItsAnswerReported) {
    Sipp sipp("sipp_message_out.xml", sippPort, "");
    ASSERT_TRUE(sipp.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sipua::Message message;
    std::string to = "<" + sippUri() + ">";
    std::string from = uaUri();
    ASSERT_EQ(0, ua.buildMessageRequest(message, "MESSAGE", to.c_str(), from.c_str(), nullptr));
    const char body[] =
        "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n"
        "</Notify>\r\n";
    osip_message_set_content_type(message.get(), "Application/MANSCDP+xml");
    osip_message_set_body(message.get(), body, sizeof body - 1);
    int tid = ua.sendMessageRequest(std::move(message));
    ASSERT_GT(tid, 0);
    int answeredTid = 0;
    int code = run(sipp, 20000, [&](sipua::Event& event) {
        if (event.type == sipua::kMessageAnswered) {
            answeredTid = event.tid;
        }
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(tid, answeredTid);
}

TEST_F(SippScenarioTest, AnInviteIsAnsweredAcknowledgedSteeredAndClosed) {
    Sipp sipp("sipp_call.xml", sippPort, sippTarget());
    ASSERT_TRUE(sipp.started());
    const char sdp[] =
        "v=0\r\no=34020000001320000001 0 0 IN IP4 127.0.0.1\r\ns=Play\r\n"
        "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video 22000 RTP/AVP 96\r\n"
        "a=sendonly\r\na=rtpmap:96 PS/90000\r\ny=0100000001\r\n";
    int code = run(sipp, 20000, [&](sipua::Event& event) {
        ua.lock();
        if (event.type == sipua::kCallInvite) {
            sipua::Message ok;
            EXPECT_EQ(0, ua.buildCallAnswer(event.tid, 200, ok));
            osip_message_set_content_type(ok.get(), "Application/SDP");
            osip_message_set_body(ok.get(), sdp, sizeof sdp - 1);
            EXPECT_EQ(0, ua.sendCallAnswer(event.tid, 200, std::move(ok)));
        } else if (event.type == sipua::kCallMessageNew) {
            EXPECT_EQ(0, ua.sendCallAnswer(event.tid, 200, nullptr));
        }
        ua.unlock();
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, count(sipua::kCallAck));
    EXPECT_EQ(1, count(sipua::kCallMessageNew));
    EXPECT_EQ(1, count(sipua::kCallClosed));
    EXPECT_EQ(1, count(sipua::kCallReleased));
}

TEST_F(SippScenarioTest, ACancelledInviteIsTerminatedAndReleased) {
    Sipp sipp("sipp_cancel.xml", sippPort, sippTarget());
    ASSERT_TRUE(sipp.started());
    int code = run(sipp, 20000, [](sipua::Event&) {});
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, count(sipua::kCallInvite));
    EXPECT_EQ(1, count(sipua::kCallCancelled));
    EXPECT_EQ(1, count(sipua::kCallReleased));
}

TEST_F(SippScenarioTest, ASubscriptionIsAnsweredNotifiedAndEnded) {
    Sipp sipp("sipp_subscribe.xml", sippPort, sippTarget());
    ASSERT_TRUE(sipp.started());
    int notified = 0;
    auto notify = [&](int did) {
        sipua::Message message;
        ASSERT_EQ(0, ua.buildNotify(did, sipua::kStateActive, 0, message));
        const char body[] = "<?xml version=\"1.0\"?>\r\n<Response/>\r\n";
        osip_message_set_content_type(message.get(), "Application/MANSCDP+xml");
        osip_message_set_body(message.get(), body, sizeof body - 1);
        ASSERT_EQ(0, ua.sendInSubscriptionRequest(did, std::move(message)));
        ++notified;
    };
    int code = run(sipp, 20000, [&](sipua::Event& event) {
        ua.lock();
        if (event.type == sipua::kInSubscriptionNew) {
            osip_header_t* expires = nullptr;
            osip_message_get_expires(event.request.get(), 0, &expires);
            bool ending = expires != nullptr && std::string(expires->hvalue) == "0";
            EXPECT_EQ(0, ua.sendInSubscriptionAnswer(event.tid, 200, nullptr));
            if (ending) {
                EXPECT_EQ(0, ua.removeInSubscription(event.did));
            } else {
                notify(event.did);
            }
        } else if (event.type == sipua::kNotificationAnswered && notified < 2) {
            notify(event.did);
        }
        ua.unlock();
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(2, notified);
    EXPECT_EQ(2, count(sipua::kNotificationAnswered));
}

}  // namespace

namespace {

TEST_F(SippScenarioTest, AnAnswerNeverAcknowledgedEndsWithByeAfter32Seconds) {
    Sipp sipp("sipp_ack_timeout.xml", sippPort, sippTarget());
    ASSERT_TRUE(sipp.started());
    int code = run(sipp, 45000, [&](sipua::Event& event) {
        if (event.type == sipua::kCallInvite) {
            ua.lock();
            EXPECT_EQ(0, ua.sendCallAnswer(event.tid, 200, nullptr));
            ua.unlock();
        }
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(0, count(sipua::kCallAck));
    EXPECT_EQ(1, count(sipua::kCallClosed));
    EXPECT_EQ(1, count(sipua::kCallReleased));
}

}  // namespace
