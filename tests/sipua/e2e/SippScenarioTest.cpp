// The SIP layer against sipp playing the platform on 127.0.0.1 (label e2e).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "SipUa.h"
#include "TestSupport.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Transport;

// How long startSipp waits for a sipp that expects our requests to take its UDP port.
constexpr int kSippBindMs = 10000;

/// sipp with one scenario of this folder, for one call; its errors go to errorFile.
std::vector<std::string> sippArgs(const std::string& scenario, int port, const std::string& remote,
                                  const std::string& errorFile) {
    // -m 1 stops sipp after one call. -timeout 60s with -timeout_error makes a hung scenario end
    // in an error. -trace_err with -error_file writes the messages it rejects to errorFile.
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
                                     errorFile};
    // The remote goes last as sipp's target; without one, sipp only waits for requests.
    // ACallThroughARecordRoutingProxyIsEndedAlongItsRouteSet relies on it being last.
    if (!remote.empty()) {
        args.push_back(remote);
    }
    return args;
}

/// sipp playing one scenario; when the test failed, the messages it found wrong are
/// printed after its output.
struct Sipp : ChildProcess {
    // The base and errorFile both name the same errors.log in the test's folder.
    Sipp(const std::string& scenario, int port, const std::string& remote,
         const testsupport::ScratchFolder& folder)
        : ChildProcess(sippArgs(scenario, port, remote, folder.file("errors.log"))),
          errorFile(folder.file("errors.log")) {}
    // Runs before the base destructor terminates sipp. HasFailure covers every failure so far in
    // the running test, so the file is printed only when there is a failure it may explain.
    ~Sipp() {
        const std::string errors = testsupport::ScratchFolder::read(errorFile);
        if (::testing::Test::HasFailure() && !errors.empty()) {
            std::cerr << "---- sipp's error file ----\n" << errors << std::endl;
        }
    }

    std::string errorFile;
};

class SippScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, ua.init());
        // Binds to all addresses on a kernel-chosen port; every URI built below reads the port
        // back through boundPort().
        ASSERT_EQ(0, ua.listen("0.0.0.0", 0));
        ua.setUserAgent("sipua-e2e");
        ASSERT_TRUE(folder.valid());
        sippPort = testsupport::freePort(Transport::kUdp);
        ASSERT_GT(sippPort, 0);
    }
    void TearDown() override { ua.quit(); }

    // uaUri is a name-addr in angle brackets for From and To, sippUri a bare URI used as request
    // target or registrar, and sippTarget the host:port sipp sends to.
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
        // Each pass waits up to 100 ms for one event, records its type, hands it to onEvent with
        // the lock not held, then runs automaticAction under the lock. Once sipp has exited, five
        // more 100 ms waits collect the events raised by its last messages. Then sipp's exit code
        // is returned, 0 when its scenario passed.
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

    // Counts how often type appears in events, which lists every event run has seen in this test.
    int count(int type) const {
        int n = 0;
        for (int t : events) {
            n += t == type ? 1 : 0;
        }
        return n;
    }

    /// Starts sipp with a scenario; a sipp that waits for our requests is listening
    /// when this returns.
    std::unique_ptr<Sipp> startSipp(const std::string& scenario, const std::string& remote = "") {
        // A sipp given a remote sends first, so only a waiting sipp needs its port checked. EXPECT
        // is used because gtest's ASSERT needs a void function, and callers check HasFailure()
        // instead.
        auto sipp = std::make_unique<Sipp>(scenario, sippPort, remote, folder);
        EXPECT_TRUE(sipp->started());
        if (remote.empty()) {
            EXPECT_TRUE(
                testsupport::waitForPort(Transport::kUdp, sippPort, kSippBindMs, sipp.get()));
        }
        return sipp;
    }

    testsupport::ScratchFolder folder;
    sipua::Context ua;
    int sippPort = 0;
    std::vector<int> events;
};

TEST_F(SippScenarioTest, RegistersThroughADigestChallengeRefreshesAndUnregisters) {
    auto sipp = startSipp("sipp_registrar.xml");
    // Stops here if sipp did not start or never took its port.
    ASSERT_FALSE(HasFailure());
    ua.addAuthenticationInfo("34020000001320000001", "34020000001320000001", "12345678", nullptr,
                             nullptr);
    sipua::Message reg;
    std::string from = uaUri();
    // sippUri serves as the registrar, with sipp playing that part.
    int rid = ua.buildInitialRegister(from.c_str(), sippUri().c_str(), from.c_str(), 3600, reg);
    ASSERT_GT(rid, 0);
    ASSERT_EQ(0, ua.sendRegister(rid, std::move(reg)));
    int successes = 0;
    // The unregister goes out on the second success, and its answer is expected to bring the
    // third.
    int code = run(*sipp, 30000, [&](sipua::Event& event) {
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
    auto sipp = startSipp("sipp_message_in.xml", sippTarget());
    // sipp sends first here, so its port needs no waiting; only its start is checked.
    ASSERT_TRUE(sipp->started());
    int code = run(*sipp, 20000, [&](sipua::Event& event) {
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
    auto sipp = startSipp("sipp_message_out.xml");
    ASSERT_FALSE(HasFailure());
    sipua::Message message;
    std::string to = "<" + sippUri() + ">";
    std::string from = uaUri();
    ASSERT_EQ(0, ua.buildMessageRequest(message, "MESSAGE", to.c_str(), from.c_str(), nullptr));
    const char body[] =
        "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n"
        "</Notify>\r\n";
    osip_message_set_content_type(message.get(), "Application/MANSCDP+xml");
    // sizeof body - 1 leaves the array's terminating NUL out of the body.
    osip_message_set_body(message.get(), body, sizeof body - 1);
    int tid = ua.sendMessageRequest(std::move(message));
    ASSERT_GT(tid, 0);
    // Stays 0 unless a kMessageAnswered arrives, so a missing answer fails the tid comparison.
    int answeredTid = 0;
    int code = run(*sipp, 20000, [&](sipua::Event& event) {
        if (event.type == sipua::kMessageAnswered) {
            answeredTid = event.tid;
        }
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(tid, answeredTid);
}

TEST_F(SippScenarioTest, AnInviteIsAnsweredAcknowledgedSteeredAndClosed) {
    auto sipp = startSipp("sipp_call.xml", sippTarget());
    ASSERT_TRUE(sipp->started());
    const char sdp[] =
        "v=0\r\no=34020000001320000001 0 0 IN IP4 127.0.0.1\r\ns=Play\r\n"
        "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video 22000 RTP/AVP 96\r\n"
        "a=sendonly\r\na=rtpmap:96 PS/90000\r\ny=0100000001\r\n";
    // The INVITE is answered 200 with the SDP above, and a request inside the call
    // (kCallMessageNew) gets a bare 200. The counts then check for one ACK, one in-call request,
    // one close and one release.
    int code = run(*sipp, 20000, [&](sipua::Event& event) {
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
    auto sipp = startSipp("sipp_cancel.xml", sippTarget());
    ASSERT_TRUE(sipp->started());
    // The agent is given nothing to do: the scenario's CANCEL alone must end the call.
    int code = run(*sipp, 20000, [](sipua::Event&) {});
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, count(sipua::kCallInvite));
    EXPECT_EQ(1, count(sipua::kCallCancelled));
    EXPECT_EQ(1, count(sipua::kCallReleased));
}

TEST_F(SippScenarioTest, ASubscriptionIsAnsweredNotifiedAndEnded) {
    auto sipp = startSipp("sipp_subscribe.xml", sippTarget());
    ASSERT_TRUE(sipp->started());
    int notified = 0;
    // Builds an active NOTIFY with an XML body, sends it in dialog did and counts it.
    auto notify = [&](int did) {
        sipua::Message message;
        ASSERT_EQ(0, ua.buildNotify(did, sipua::kStateActive, 0, message));
        const char body[] = "<?xml version=\"1.0\"?>\r\n<Response/>\r\n";
        osip_message_set_content_type(message.get(), "Application/MANSCDP+xml");
        osip_message_set_body(message.get(), body, sizeof body - 1);
        ASSERT_EQ(0, ua.sendInSubscriptionRequest(did, std::move(message)));
        ++notified;
    };
    int code = run(*sipp, 20000, [&](sipua::Event& event) {
        ua.lock();
        if (event.type == sipua::kInSubscriptionNew) {
            osip_header_t* expires = nullptr;
            osip_message_get_expires(event.request.get(), 0, &expires);
            // Expires: 0 marks an unsubscribe, which is answered and removed with no NOTIFY.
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
    auto sipp = startSipp("sipp_ack_timeout.xml", sippTarget());
    ASSERT_TRUE(sipp->started());
    // 45 s leaves room past the 32 s the test name gives for the close, while sipp's own -timeout
    // is 60 s.
    int code = run(*sipp, 45000, [&](sipua::Event& event) {
        // Only the answer is sent, and no ACK is expected, so the BYE and the release must come
        // from the agent alone.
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

namespace {

TEST_F(SippScenarioTest, SubscriptionsAreRefusedExpireAndEndWithTheirFinalNotify) {
    auto sipp = startSipp("sipp_subscription_life.xml", sippTarget());
    ASSERT_TRUE(sipp->started());
    auto notify = [&](int did) {
        sipua::Message message;
        ASSERT_EQ(0, ua.buildNotify(did, sipua::kStateActive, 0, message));
        ASSERT_EQ(0, ua.sendInSubscriptionRequest(did, std::move(message)));
    };
    int code = run(*sipp, 30000, [&](sipua::Event& event) {
        ua.lock();
        if (event.type == sipua::kInSubscriptionNew) {
            osip_header_t* name = nullptr;
            osip_message_header_get_byname(event.request.get(), "event", 0, &name);
            // Subscriptions for Alarm are answered 403 and get no NOTIFY; any other is answered
            // 200 and notified.
            bool refused = name != nullptr && std::string(name->hvalue) == "Alarm";
            EXPECT_EQ(0, ua.sendInSubscriptionAnswer(event.tid, refused ? 403 : 200, nullptr));
            if (!refused) {
                notify(event.did);  // the first NOTIFY, or the last after an unsubscribe
            }
        } else if (event.type == sipua::kInSubscriptionClosed) {
            notify(event.did);  // expired: the NOTIFY built says terminated
        }
        ua.unlock();
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, count(sipua::kInSubscriptionClosed));
    EXPECT_EQ(4, count(sipua::kNotificationAnswered));
}

TEST_F(SippScenarioTest, OurCancelWaitsForTheRingingAndAnAnswerCrossingItIsEndedWithBye) {
    auto sipp = startSipp("sipp_cancel_race.xml");
    ASSERT_FALSE(HasFailure());
    sipua::Message invite;
    std::string to = "<" + sippUri() + ">";
    std::string from = uaUri();
    ua.lock();
    ASSERT_EQ(0, ua.buildInitialInvite(invite, to.c_str(), from.c_str(), nullptr, nullptr));
    int cid = ua.sendInitialInvite(std::move(invite));
    ASSERT_GT(cid, 0);
    // Ended right after the INVITE, with the lock still held, so the end is asked for before any
    // response can be handled.
    ASSERT_EQ(0, ua.terminateCall(cid, 0));  // before any answer
    ua.unlock();
    int code = run(*sipp, 30000, [](sipua::Event&) {});
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, count(sipua::kCallReleased));
    EXPECT_EQ(0, count(sipua::kCallAnswered));
}

TEST_F(SippScenarioTest, OurByeWaitsForTheAckThePlatformHoldsBack) {
    auto sipp = startSipp("sipp_bye_race.xml", sippTarget());
    ASSERT_TRUE(sipp->started());
    int code = run(*sipp, 30000, [&](sipua::Event& event) {
        if (event.type == sipua::kCallInvite) {
            ua.lock();
            EXPECT_EQ(0, ua.sendCallAnswer(event.tid, 200, nullptr));
            // Answer and termination happen in one locked step, so the BYE is requested before
            // sipp's ACK can arrive.
            EXPECT_EQ(0, ua.terminateCall(event.cid, 0));
            ua.unlock();
        }
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, count(sipua::kCallReleased));
}

TEST_F(SippScenarioTest, ACallThroughARecordRoutingProxyIsEndedAlongItsRouteSet) {
    // Kamailio acts here as the proxy between sipp and the agent, on its own free port.
    int proxyPort = testsupport::freePort(Transport::kUdp);
    ASSERT_GT(proxyPort, 0);
    ChildProcess kamailio({"kamailio", "-f", std::string(TEST_SOURCE_DIR) + "/kamailio_proxy.cfg",
                           "-l", "udp:127.0.0.1:" + std::to_string(proxyPort), "-DD", "-E", "-n",
                           "1", "-Y", folder.path(), "-w", folder.path()});
    // The same 15-second allowance the registrar tests give Kamailio.
    ASSERT_TRUE(testsupport::waitForPort(Transport::kUdp, proxyPort, 15000, &kamailio));
    std::vector<std::string> args =
        sippArgs("sipp_proxied_call.xml", sippPort, "127.0.0.1:" + std::to_string(proxyPort),
                 folder.file("errors.log"));
    // Inserted before the last element so the proxy address stays sipp's final, positional
    // argument; -key ua_port hands the agent's port to the scenario.
    args.insert(args.end() - 1, {"-key", "ua_port", std::to_string(ua.boundPort())});
    // A plain ChildProcess, so sipp's error file is not printed on failure. Declared after
    // kamailio, it is destroyed first.
    ChildProcess sipp(args);
    ASSERT_TRUE(sipp.started());
    int code = run(sipp, 30000, [&](sipua::Event& event) {
        ua.lock();
        // The INVITE gets a bare 200, and the BYE is started when the ACK arrives through the
        // proxy.
        if (event.type == sipua::kCallInvite) {
            EXPECT_EQ(0, ua.sendCallAnswer(event.tid, 200, nullptr));
        } else if (event.type == sipua::kCallAck) {
            EXPECT_EQ(0, ua.terminateCall(event.cid, 0));
        }
        ua.unlock();
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, count(sipua::kCallAck));
    EXPECT_EQ(1, count(sipua::kCallReleased));
}

}  // namespace
