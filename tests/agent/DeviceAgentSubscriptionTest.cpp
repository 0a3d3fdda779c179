// The platform's subscriptions to the device agent against a bare platform peer on
// 127.0.0.1: catalog, alarm and position subscriptions, which NOTIFYs and MESSAGEs
// each change gives, the periodic position reports on the agent's timers, and how
// subscriptions end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeviceAgentTestSupport.h"
#include "GbtCodes.h"
#include "GbtDecoder.h"

namespace agent_test {
namespace {

using sipua_test::header;

/// A request the agent sent to the platform peer.
struct Sent {
    // First word of the request line, taken by answered.
    std::string method;
    std::string callId;  ///< a NOTIFY's names its subscription's dialog
    // The whole raw message, kept so tests can read headers such as Subscription-State or From.
    std::string text;
    // The MANSCDP body parsed by readAnswer; left default for a REGISTER, whose body answered does
    // not parse.
    Answer answer;
};

// Method names in the order the requests were taken, so a test compares the sequence with one
// vector.
std::vector<std::string> methodsOf(const std::vector<Sent>& sent) {
    std::vector<std::string> methods;
    for (const Sent& request : sent) {
        methods.push_back(request.method);
    }
    return methods;
}

// Parsed bodies in arrival order, the input that catalogOf and noticesOf expect.
std::vector<Answer> answersOf(const std::vector<Sent>& sent) {
    std::vector<Answer> answers;
    for (const Sent& request : sent) {
        answers.push_back(request.answer);
    }
    return answers;
}

// A Query/Catalog body for deviceId; elements are extra XML lines placed in it, such as an EndTime
// that bounds the subscription's window.
std::string catalogBody(const std::string& deviceId, const std::string& elements = "") {
    return requestBody("Query", "Catalog", deviceId, elements);
}

std::string alarmBody(const std::string& deviceId, const std::string& elements = "") {
    return requestBody("Query", "Alarm", deviceId, elements);
}

// Unlike the catalog and alarm helpers, elements has no default: callers pass an Interval line or
// an empty string.
std::string positionBody(const std::string& deviceId, const std::string& elements) {
    return requestBody("Query", "MobilePosition", deviceId, elements);
}

// Starts from a zeroed struct, so unset fields are 0; the strcpy calls need deviceId to fit
// DeviceID. A test passes time 0 to have the agent stamp the current time.
GBT_Alarm alarmOf(const char* deviceId, int64_t time) {
    GBT_Alarm alarm{};
    std::strcpy(alarm.DeviceID, deviceId);
    alarm.AlarmPriority = 1;
    alarm.AlarmMethod = 2;
    alarm.AlarmTime = time;
    std::strcpy(alarm.AlarmDescription, "door");
    return alarm;
}

// Plays the platform against the agent: m_dialogs and m_cseqs let a later SUBSCRIBE with the same
// call id (a refresh, or Expires 0) land in the dialog the first one made, and m_pending holds
// requests read while waiting for an answer so that take and settle see them first.
class DeviceAgentSubscriptionTest : public DeviceAgentFixture {
protected:
    /// The platform's SUBSCRIBE in dialog callId (a new one, or the one it already
    /// has with the device); the agent's final answer. Requests the agent sends
    /// meanwhile wait for take.
    std::string subscribe(const std::string& callId, const std::string& body,
                          const std::string& expires = "3600",
                          const std::string& event = "presence;id=1") {
        PlatformRequest request;
        request.method = "SUBSCRIBE";
        request.callId = callId;
        // The Contact names the platform's server id at the peer's own port, so the agent sends
        // NOTIFYs back to this peer; the Event line defaults to presence;id=1.
        request.extra = "Contact: <sip:" + std::string(kServerId) +
                        "@127.0.0.1:" + std::to_string(platform.port()) + ">\r\nEvent: " + event +
                        "\r\n";
        // An empty expires leaves the Expires header out altogether rather than sending it empty.
        if (!expires.empty()) {
            request.extra += "Expires: " + expires + "\r\n";
        }
        request.extra += "Content-Type: Application/MANSCDP+xml\r\n";
        request.content = body;
        // A known dialog reuses the agent's To tag and the next CSeq: after the first answer
        // m_cseqs holds 1, so the first refresh goes out with CSeq 2.
        auto dialog = m_dialogs.find(callId);
        if (dialog != m_dialogs.end()) {
            request.toTag = dialog->second;
            request.cseq = ++m_cseqs[callId];
        }
        // counter is advanced for every request this fixture builds, SUBSCRIBE and OPTIONS alike.
        platform.send(platformRequestText(request, platform.port(), agentPort, ++counter),
                      agentPort);
        // At most 50 messages; an empty receive means kWaitMs passed with nothing, and the loop
        // gives up.
        for (int i = 0; i < 50; ++i) {
            std::string message = platform.receive(kWaitMs);
            if (message.empty()) {
                break;
            }
            // Anything not starting with the status prefix is a request from the agent (a NOTIFY
            // may come before the 200); it is queued unanswered. Provisional 1xx answers and
            // answers to other call ids are dropped.
            if (message.compare(0, 8, "SIP/2.0 ") != 0) {
                m_pending.push_back(message);
            } else if (message.compare(0, 9, "SIP/2.0 1") != 0 &&
                       header(message, "Call-ID") == callId) {
                // emplace does not overwrite, so a refresh keeps the tag from the dialog's first
                // answer and does not reset its CSeq count.
                m_dialogs.emplace(callId, sipua_test::param(header(message, "To"), "tag"));
                m_cseqs.emplace(callId, 1);
                return message;
            }
        }
        // Reached after 50 messages without the final answer, or on a timeout; the empty return
        // makes statusOf give an empty string.
        ADD_FAILURE() << "no answer to the SUBSCRIBE of " << callId;
        return {};
    }

    /// The status line of the answer to subscribe.
    std::string statusOf(const std::string& answer) { return answer.substr(0, 11); }

    /// The next count requests the agent sends, each answered at once: NOTIFYs with
    /// notifyStatus, all others 200.
    std::vector<Sent> take(size_t count, int notifyStatus = 200) {
        // Queued requests from subscribe are served first, in their order, then live ones from the
        // socket.
        std::vector<Sent> sent;
        // Bounded to 200 reads, so a stream of retransmissions cannot keep it looping; it also
        // stops on the first timeout.
        for (int i = 0; i < 200 && sent.size() < count; ++i) {
            std::string message;
            if (!m_pending.empty()) {
                message = m_pending.front();
                m_pending.erase(m_pending.begin());
            } else {
                message = platform.receive(kWaitMs);
            }
            if (message.empty()) {
                break;
            }
            // Answers are skipped; a retransmission of a request already seen is neither answered
            // again nor counted.
            if (message.compare(0, 8, "SIP/2.0 ") != 0 && isNew(message)) {
                sent.push_back(answered(message, notifyStatus));
            }
        }
        // A short take fails the test but still returns what arrived, so callers can go on
        // checking.
        EXPECT_EQ(count, sent.size());
        return sent;
    }

    /// Everything the agent sends until it is quiet, each answered 200 (a NOTIFY
    /// may wait for the answer to the one before it); keepalives and REGISTERs left
    /// out.
    std::vector<Sent> settle() {
        // Drains m_pending first, then runs sync rounds until one brings nothing new, at most 20,
        // since each answered NOTIFY can release the next one queued behind it.
        std::vector<Sent> sent = take(m_pending.size());
        for (int round = 0; round < 20; ++round) {
            std::vector<Sent> more = syncRound();
            if (more.empty()) {
                break;
            }
            sent.insert(sent.end(), more.begin(), more.end());
        }
        return sent;
    }

    /// What the agent sends until it answers an OPTIONS sent now, each answered 200.
    std::vector<Sent> syncRound() {
        // An OPTIONS works as a barrier: everything the agent sends before its answer to this
        // OPTIONS is collected and answered.
        std::vector<Sent> sent;
        PlatformRequest options;
        options.method = "OPTIONS";
        options.callId = "sync" + std::to_string(++counter);
        platform.send(platformRequestText(options, platform.port(), agentPort, ++counter),
                      agentPort);
        // Up to 500 messages per round; a timeout before the OPTIONS answer counts as a failure.
        for (int i = 0; i < 500; ++i) {
            std::string message = platform.receive(kWaitMs);
            if (message.empty()) {
                ADD_FAILURE() << "the agent did not answer the OPTIONS";
                break;
            }
            // Answers to anything but this OPTIONS, such as an earlier sync's, are ignored.
            if (message.compare(0, 8, "SIP/2.0 ") == 0) {
                if (header(message, "Call-ID") == options.callId) {
                    break;
                }
                continue;
            }
            // isNew is read before answering so that retransmissions are answered again but not
            // reported twice. REGISTERs and keepalives are answered yet left out of the result;
            // the REGISTER test comes first, so a REGISTER's unparsed body is never read.
            const bool first = isNew(message);
            Sent request = answered(message, 200);
            if (first && request.method != "REGISTER" &&
                std::string(request.answer.head.cmdType) != "Keepalive") {
                sent.push_back(request);
            }
        }
        return sent;
    }

    /// A catalog subscription and the entries it hears of when channel 1 (with its
    /// talk sub-device) changes, in order.
    struct CatalogWatch {
        // callId names the dialog, body is its SUBSCRIBE body, told lists the DeviceIDs it should
        // hear about, in order.
        const char* callId;
        std::string body;
        std::vector<std::string> told;
    };

    /// Subscriptions to the device, to channel 1, to channel 2 and to the device in a
    /// window that has ended, each past its catalog of four entries.
    std::vector<CatalogWatch> watchFirstChannel() {
        // An EndTime in the past makes a window that has already ended, so its subscription should
        // hear of no change.
        const std::string past = "<EndTime>2020-01-01T00:00:00</EndTime>\r\n";
        // Only the device-wide and channel-1 subscriptions cover channel 1 and its talk
        // sub-device; the channel-2 and ended-window ones expect nothing.
        const std::vector<CatalogWatch> watches = {
            {"device", catalogBody(kDeviceId), {kChannel1, kTalk1}},
            {"channel", catalogBody(kChannel1), {kChannel1, kTalk1}},  // the talk entry's parent
            {"other channel", catalogBody(kChannel2), {}},
            {"ended window", catalogBody(kDeviceId, past), {}},
        };
        for (const CatalogWatch& watch : watches) {
            EXPECT_EQ("SIP/2.0 200", statusOf(subscribe(watch.callId, watch.body)));
            // Each subscription first gets four NOTIFYs before any change (device, channel 1,
            // talk, channel 2), and they are consumed here so later calls see only the change.
            take(4);
        }
        return watches;
    }

    /// Every request of sent is a NOTIFY, and each watch got its entries in it with
    /// status and event, one entry and one SN per NOTIFY.
    void expectTold(const std::vector<CatalogWatch>& watches, const std::vector<Sent>& sent,
                    int status, gbt::CatalogEvent event) {
        // NOTIFYs are grouped by Call-ID, which is the subscription's dialog name.
        std::map<std::string, std::vector<Sent>> byDialog;
        for (const Sent& request : sent) {
            EXPECT_EQ("NOTIFY", request.method);
            byDialog[request.callId].push_back(request);
        }
        for (const CatalogWatch& watch : watches) {
            SCOPED_TRACE(watch.callId);
            // operator[] gives an empty vector for a dialog that heard nothing, so a watch with no
            // told entries checks against zero items.
            const std::vector<Sent>& heard = byDialog[watch.callId];
            std::vector<gbt::CatalogEvent> events;
            std::vector<GBT_CatalogItem> items = catalogOf(answersOf(heard), &events);
            ASSERT_EQ(watch.told.size(), items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                EXPECT_EQ(watch.told[i], items[i].DeviceID);
                EXPECT_EQ(status, items[i].Status);
                EXPECT_EQ(event, events[i]);
                EXPECT_EQ(GBT_CMD_NOTIFY, heard[i].answer.head.type);
                // sumNum 1: each change goes out as a NOTIFY of its own holding one entry.
                EXPECT_EQ(1, heard[i].answer.sumNum);
            }
            // The channel and its talk sub-device come in separate NOTIFYs that must not share an
            // SN.
            if (items.size() == 2) {
                EXPECT_NE(heard[0].answer.head.sn, heard[1].answer.head.sn);
            }
        }
    }

    /// Channel 1, with its talk sub-device, removed under a catalog subscription to the
    /// device: the channel's DEL NOTIFY, left unanswered, for which the talk
    /// sub-device's waits.
    std::string removeChannelUnderSubscription() {
        // take(3) consumes the initial list: the device, the channel and its talk sub-device.
        gbt::GbtMediaDevice* channel = addChannel(1, kChannel1, kTalk1);
        EXPECT_EQ("SIP/2.0 200", statusOf(subscribe("catalog", catalogBody(kDeviceId))));
        take(3);
        agent.destroyMediaDevice(channel);
        // receiveStarting reads the channel's DEL without answering it, so the talk sub-device's
        // DEL stays queued behind it in the agent.
        return platform.receiveStarting("NOTIFY ", kWaitMs);
    }

    /// Answers each request the agent sends, up to most of them, until its REGISTER:
    /// heard gains the catalog notices of the NOTIFYs among them, then
    /// "REGISTER Expires <n>"; requests, when not null, gains each request whole.
    void hearUntilUnregistered(std::vector<std::string>& heard, int most,
                               std::vector<std::string>* requests = nullptr) {
        // Each request is answered 200 before it is read, so the agent can release the next queued
        // NOTIFY; the loop ends at the first REGISTER, recording its Expires value.
        for (int i = 0; i < most; ++i) {
            const std::string request = platform.receive(kWaitMs);
            // ASSERT in a void function returns from it on a timeout, leaving heard as it stands.
            ASSERT_FALSE(request.empty()) << "the agent neither notified nor unregistered";
            platform.send(sipua_test::answer(request, 200, "OK", ""), agentPort);
            if (requests != nullptr) {
                requests->push_back(request);
            }
            if (request.compare(0, 9, "REGISTER ") == 0) {
                heard.push_back("REGISTER Expires " + header(request, "Expires"));
                return;
            }
            // Each non-REGISTER body becomes notices in describe's form, such as "<id> DEL 0".
            const std::vector<std::string> notices =
                describe(noticesOf({readAnswer(sipua_test::body(request))}));
            heard.insert(heard.end(), notices.begin(), notices.end());
        }
    }

    /// A channel's position as the application stores it.
    void placeChannel(gbt::GbtMediaDevice* device, double longitude) {
        // Time and latitude are fixed; only the longitude varies, so tests tell reports apart by
        // it.
        GBT_MobilePosition position{};
        position.Time = 1700000000;
        position.Longitude = longitude;
        position.Latitude = 39.9;
        device->updatePosition(&position);
    }

    // Written once, at a dialog's first final answer, and read by every later SUBSCRIBE with that
    // call id.
    std::map<std::string, std::string> m_dialogs;  ///< call id -> the agent's tag
    // The last CSeq used per dialog, incremented before each in-dialog SUBSCRIBE.
    std::map<std::string, int> m_cseqs;

private:
    /// False for a request seen before (the stack sends it again when the clock moved
    /// past its retransmission time before the answer came).
    bool isNew(const std::string& message) {
        // The key is Call-ID plus CSeq; set::insert reports false in second when the key is
        // already there.
        return m_seen.insert(header(message, "Call-ID") + " " + header(message, "CSeq")).second;
    }

    // Answers one agent request: the method is the text before the first space and the body is
    // parsed unless it is a REGISTER.
    Sent answered(const std::string& message, int notifyStatus) {
        Sent request;
        request.method = message.substr(0, message.find(' '));
        request.callId = header(message, "Call-ID");
        request.text = message;
        if (request.method != "REGISTER") {
            request.answer = readAnswer(sipua_test::body(message));
        }
        // A To without a tag marks an out-of-dialog request such as a MESSAGE or REGISTER, whose
        // answer gets the tag "plat"; in-dialog requests such as a NOTIFY keep their tag.
        const bool inDialog = header(message, "To").find(";tag=") != std::string::npos;
        // Only NOTIFYs get notifyStatus; e.g. 481 goes back with the reason "Refused". A
        // REGISTER's answer carries Expires 3600.
        const int status = request.method == "NOTIFY" ? notifyStatus : 200;
        platform.send(sipua_test::answer(message, status, status == 200 ? "OK" : "Refused",
                                         inDialog ? "" : "plat",
                                         request.method == "REGISTER" ? "Expires: 3600\r\n" : ""),
                      agentPort);
        return request;
    }

    // FIFO of agent requests read by subscribe before its answer came, drained first by take.
    std::vector<std::string> m_pending;
    // Call-ID plus CSeq of every request seen, which is how retransmissions are spotted.
    std::set<std::string> m_seen;
};

// ---- catalog -------------------------------------------------------------------------------

TEST_F(DeviceAgentSubscriptionTest,
       ACatalogSubscriptionIsAnsweredAndGetsTheWholeCatalogEntryByEntry) {
    // With the device itself these make four catalog entries: device, channel 1, its talk
    // sub-device and channel 2.
    addChannel(1, kChannel1, kTalk1);
    addChannel(2, kChannel2);
    // A non-default Event, so the check below shows the answer echoes the SUBSCRIBE's own Event
    // and Expires.
    const std::string ok = subscribe("catalog", catalogBody(kDeviceId), "3600", "Catalog;id=9");
    ASSERT_EQ("SIP/2.0 200", statusOf(ok));
    EXPECT_EQ("Catalog;id=9", header(ok, "Event"));
    EXPECT_EQ("3600", header(ok, "Expires"));

    // Each NOTIFY leaves once the one before it was answered.
    std::vector<Sent> sent = take(4);
    ASSERT_EQ((std::vector<std::string>(4, "NOTIFY")), methodsOf(sent));
    std::vector<gbt::CatalogEvent> events;
    std::vector<GBT_CatalogItem> items = catalogOf(answersOf(sent), &events);
    ASSERT_EQ(4u, items.size());
    // Entries come in a fixed order: the device, then each channel followed by its talk
    // sub-device.
    const char* order[] = {kDeviceId, kChannel1, kTalk1, kChannel2};
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(order[i], items[i].DeviceID);
        EXPECT_EQ(gbt::CatalogEvent::Add, events[i]);
        EXPECT_EQ(GBT_CMD_NOTIFY, sent[i].answer.head.type);  // a NOTIFY's body is a Notify
        // sumNum 4 with num 1 in each NOTIFY: the four-entry list is split one entry per NOTIFY,
        // all under the first one's SN.
        EXPECT_EQ(4, sent[i].answer.sumNum);
        EXPECT_EQ(1, sent[i].answer.num);
        EXPECT_EQ(sent[0].answer.head.sn, sent[i].answer.head.sn);
        EXPECT_STREQ(kDeviceId, sent[i].answer.head.deviceId);
        EXPECT_STREQ("Catalog", sent[i].answer.head.cmdType);
        EXPECT_EQ("catalog", sent[i].callId);
        // find returning 0 means Subscription-State starts with "active".
        EXPECT_EQ(0u, header(sent[i].text, "Subscription-State").find("active"));
    }
    // Once the four entries are out the agent sends nothing else for this subscription.
    EXPECT_TRUE(settle().empty());

    // A refresh in the dialog sends the list again.
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("catalog", catalogBody(kDeviceId))));
    // subscribe reuses the stored tag and the next CSeq, so this is a refresh, and it gets all
    // four entries again.
    EXPECT_EQ(4u, take(4).size());
}

TEST_F(DeviceAgentSubscriptionTest,
       ARemovedChannelReachesTheSubscriptionsThatCoverItWithStatusOff) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1, kTalk1);
    addChannel(2, kChannel2);
    const std::vector<CatalogWatch> watches = watchFirstChannel();
    // Destroying the channel also removes its talk sub-device; settle answers every DEL so queued
    // ones are released.
    agent.destroyMediaDevice(channel);
    expectTold(watches, settle(), 0, gbt::CatalogEvent::Del);
}

TEST_F(DeviceAgentSubscriptionTest,
       AChannelGoingOffAndOnReachesTheSubscriptionsThatCoverItWithItsStatus) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1, kTalk1);
    addChannel(2, kChannel2);
    const std::vector<CatalogWatch> watches = watchFirstChannel();
    // On a thread of its own, as a gateway's reader thread reports its camera.
    std::thread([channel] { channel->setOnline(false); }).join();
    expectTold(watches, settle(), 0, gbt::CatalogEvent::Off);
    std::thread([channel] { channel->setOnline(true); }).join();
    expectTold(watches, settle(), 1, gbt::CatalogEvent::On);
}

TEST_F(DeviceAgentSubscriptionTest,
       AStatusChangeWhileTheFirstListIsQueuedIsTheLastWordTheSubscriberGets) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1, kTalk1);
    addChannel(2, kChannel2);
    // Once the list is read, the channel goes off on a thread of its own (a gateway's
    // reader thread) before the list is queued, as far as the agent lets it.
    std::promise<std::shared_ptr<BackgroundCall>> started;
    // The hook runs inside the agent after it reads the catalog; it clears itself so it fires
    // once, starts setOnline(false) in the background and needs it to have returned or blocked
    // before the hook itself returns.
    const HookScope hooked = agent.afterCatalogRead.set([&] {
        agent.afterCatalogRead = nullptr;
        auto offline = std::make_shared<BackgroundCall>([channel] { channel->setOnline(false); });
        EXPECT_TRUE(offline->waitReturnedOrBlocked());
        started.set_value(offline);
    });
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("catalog", catalogBody(kDeviceId))));
    std::future<std::shared_ptr<BackgroundCall>> offline = started.get_future();
    // The hook must have fired within kWaitMs of the answer, showing it ran during the SUBSCRIBE.
    ASSERT_EQ(std::future_status::ready, offline.wait_for(std::chrono::milliseconds(kWaitMs)));
    // Once the SUBSCRIBE has been handled the background setOnline must finish.
    EXPECT_TRUE(offline.get()->waitReturned());

    // The whole list as it was read, then the change.
    const std::vector<std::string> heard = {
        std::string(kDeviceId) + " ADD 1", std::string(kChannel1) + " ADD 1",
        std::string(kTalk1) + " ADD 1",    std::string(kChannel2) + " ADD 1",
        std::string(kChannel1) + " OFF 0", std::string(kTalk1) + " OFF 0",
    };
    // The list as read, all ADD with status 1, then OFF with status 0 for the channel and its talk
    // sub-device.
    EXPECT_EQ(heard, describe(noticesOf(answersOf(settle()))));
}

TEST_F(DeviceAgentSubscriptionTest, EveryItemAboutAChannelCarriesTheParentOfItsCatalogEntry) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1, kTalk1);
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("catalog", catalogBody(kDeviceId))));
    // The initial three entries: device, channel 1 and its talk sub-device.
    std::vector<Sent> sent = take(3);
    // Off, on, then removal, each settled before the next so the NOTIFYs follow in order.
    const std::function<void()> changes[] = {
        [channel] { channel->setOnline(false); },
        [channel] { channel->setOnline(true); },
        [this, channel] { agent.destroyMediaDevice(channel); },
    };
    for (const auto& change : changes) {
        change();
        const std::vector<Sent> more = settle();
        sent.insert(sent.end(), more.begin(), more.end());
    }
    // The device's own entry names itself as parent, the channel names the device and the talk
    // sub-device names the channel.
    const std::map<std::string, std::string> parents = {
        {kDeviceId, kDeviceId},
        {kChannel1, kDeviceId},  // as the catalog answer says
        {kTalk1, kChannel1},
    };
    std::vector<gbt::CatalogEvent> events;
    std::vector<GBT_CatalogItem> items = catalogOf(answersOf(sent), &events);
    std::map<std::string, std::set<gbt::CatalogEvent>> told;
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(std::string(items[i].DeviceID) + " " + gbt::catalogEventName(events[i]));
        // at throws for an id not in the map, failing the test on an unexpected entry.
        EXPECT_EQ(parents.at(items[i].DeviceID), items[i].ParentID);
        told[items[i].DeviceID].insert(events[i]);
    }
    const std::set<gbt::CatalogEvent> changed = {gbt::CatalogEvent::Add, gbt::CatalogEvent::Off,
                                                 gbt::CatalogEvent::On, gbt::CatalogEvent::Del};
    // Across the initial list and the three changes, channel 1 and its talk sub-device each heard
    // all four events.
    EXPECT_EQ(changed, told[kChannel1]);
    EXPECT_EQ(changed, told[kTalk1]);
}

TEST_F(DeviceAgentSubscriptionTest, ASubscriptionToAnUnknownKindIsRefused400) {
    // DeviceInfo is not a kind that can be subscribed to, so the agent answers 400.
    EXPECT_EQ("SIP/2.0 400",
              statusOf(subscribe("other", requestBody("Query", "DeviceInfo", kDeviceId))));
    GBT_Alarm alarm = alarmOf(kDeviceId, 1700000000);
    agent.sendAlarm(&alarm);
    // The alarm goes only as a MESSAGE, showing the refused subscription was not kept.
    EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), methodsOf(settle()));
}

// ---- alarms --------------------------------------------------------------------------------

TEST_F(DeviceAgentSubscriptionTest,
       AnAlarmIsNotifiedToTheSubscriptionsItMatchesAndAlwaysSentToThePlatform) {
    addChannel(1, kChannel1);
    // told says whether a subscription's device and time window cover an alarm from channel 1
    // raised now.
    const struct {
        const char* callId;
        std::string body;
        bool told;
    } cases[] = {
        {"device", alarmBody(kDeviceId), true},
        {"channel", alarmBody(kChannel1), true},
        {"open window", alarmBody(kChannel1, "<StartTime>2020-01-01T00:00:00</StartTime>\r\n"),
         true},
        {"other channel", alarmBody(kChannel2), false},
        {"ended window", alarmBody(kChannel1, "<EndTime>2020-01-01T00:00:00</EndTime>\r\n"), false},
        {"future window", alarmBody(kChannel1, "<StartTime>2099-01-01T00:00:00</StartTime>\r\n"),
         false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ("SIP/2.0 200", statusOf(subscribe(c.callId, c.body)));
    }
    // Unlike a catalog subscription, an alarm subscription sends nothing when it starts.
    EXPECT_TRUE(settle().empty());

    // Lower bound for the time the agent stamps on an alarm sent with time 0.
    const int64_t before = gbtTimeNow();
    GBT_Alarm alarm = alarmOf(kChannel1, 0);  // no time: it goes with the current one
    EXPECT_TRUE(agent.sendAlarm(&alarm));
    std::vector<Sent> sent = settle();
    std::map<std::string, int> notifies;
    std::vector<int> sns;
    int messages = 0;
    for (const Sent& request : sent) {
        sns.push_back(request.answer.head.sn);
        EXPECT_EQ(GBT_CMD_NOTIFY, request.answer.head.type);
        EXPECT_STREQ("Alarm", request.answer.head.cmdType);
        EXPECT_STREQ(kChannel1, request.answer.head.deviceId);
        EXPECT_NE(std::string::npos, request.answer.body.find("<AlarmDescription>door<"));
        tinyxml2::XMLDocument document;
        document.Parse(request.answer.body.c_str(), request.answer.body.size());
        GBT_Alarm read{};
        gbt::decodeAlarmNotify(document, &read);
        // A time at or after before shows the agent stamped the current time, in the MESSAGE and
        // NOTIFYs alike.
        EXPECT_GE(read.AlarmTime, before);
        if (request.method == "NOTIFY") {
            ++notifies[request.callId];
        } else {
            EXPECT_EQ("MESSAGE", request.method);
            ++messages;
        }
    }
    // One MESSAGE to the platform whatever the subscriptions, beside the matching NOTIFYs.
    EXPECT_EQ(1, messages);
    for (const auto& c : cases) {
        EXPECT_EQ(c.told ? 1 : 0, notifies[c.callId]) << c.callId;
    }
    // Sorted, equal SNs would sit side by side; adjacent_find returning end means every request
    // had its own SN.
    std::sort(sns.begin(), sns.end());
    EXPECT_EQ(sns.end(), std::adjacent_find(sns.begin(), sns.end()));
}

TEST_F(DeviceAgentSubscriptionTest, AnAlarmNamesTheChannelItCameFromElseTheDevice) {
    // The operator tells the cameras apart by the DeviceID of the alarm's head.
    addChannel(1, kChannel1);
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("alarms", alarmBody(kDeviceId))));
    // alarmed is the DeviceID put in the alarm, named the one expected in the head: a channel of
    // the agent keeps its own id, anything else becomes the device's.
    const struct {
        const char* alarmed;
        const char* named;
    } cases[] = {
        {kChannel1, kChannel1},
        {kDeviceId, kDeviceId},
        {"", kDeviceId},
        {kChannel2, kDeviceId},  // no channel of the agent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alarmed);
        GBT_Alarm alarm = alarmOf(c.alarmed, 1700000000);
        agent.sendAlarm(&alarm);
        std::vector<Sent> sent = settle();
        std::vector<std::string> methods = methodsOf(sent);
        std::sort(methods.begin(), methods.end());
        // Sorted, the methods must be one MESSAGE and one NOTIFY for each alarm.
        ASSERT_EQ((std::vector<std::string>{"MESSAGE", "NOTIFY"}), methods);
        for (const Sent& request : sent) {
            EXPECT_STREQ(c.named, request.answer.head.deviceId) << request.method;
            EXPECT_EQ(GBT_CMD_NOTIFY, request.answer.head.type) << request.method;
        }
    }
}

TEST_F(DeviceAgentSubscriptionTest,
       ASubscriptionWhoseNotifyIsRefusedEndsAndLaterAlarmsGoOnlyAsMessages) {
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("alarms", alarmBody(kDeviceId))));
    GBT_Alarm alarm = alarmOf(kDeviceId, 1700000000);
    agent.sendAlarm(&alarm);
    agent.sendAlarm(&alarm);  // its NOTIFY waits for the first one's answer
    // The first NOTIFY is answered 481, and take gets the first alarm's MESSAGE next.
    std::vector<Sent> sent = take(2, 481);
    EXPECT_EQ((std::vector<std::string>{"NOTIFY", "MESSAGE"}), methodsOf(sent));
    // The waiting NOTIFY went with the subscription.
    EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), methodsOf(settle()));
    // With the subscription gone, each further alarm goes only as a MESSAGE.
    for (int i = 0; i < 3; ++i) {
        agent.sendAlarm(&alarm);
    }
    EXPECT_EQ((std::vector<std::string>(3, "MESSAGE")), methodsOf(settle()));
}

TEST_F(DeviceAgentSubscriptionTest, AnUnsubscribedAlarmSubscriptionIsToldNothingMore) {
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("alarms", alarmBody(kDeviceId))));
    // Expires 0 in the same dialog ends the subscription, and the agent still answers 200.
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("alarms", alarmBody(kDeviceId), "0")));
    GBT_Alarm alarm = alarmOf(kDeviceId, 1700000000);
    agent.sendAlarm(&alarm);
    EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), methodsOf(settle()));
}

// ---- positions -----------------------------------------------------------------------------

TEST_F(DeviceAgentSubscriptionTest,
       APositionSubscriptionReportsItsChannelEveryIntervalUntilItEnds) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1);
    // The position is set before subscribing, yet only the timer reports it.
    placeChannel(channel, 116.397128);
    ASSERT_EQ(
        "SIP/2.0 200",
        statusOf(subscribe("position", positionBody(kChannel1, "<Interval>2</Interval>\r\n"))));
    // With Interval 2, one second after subscribing no report is due.
    settleTimers(1000);
    EXPECT_TRUE(settle().empty());
    // Each pass adds one second to the one left by the pass before, giving 2 s, one report: first
    // with the unchanged longitude, then with 116.5.
    for (double longitude : {116.397128, 116.5}) {
        SCOPED_TRACE(longitude);
        placeChannel(channel, longitude);
        settleTimers(1000);
        std::vector<Sent> sent = settle();
        ASSERT_EQ((std::vector<std::string>{"NOTIFY"}), methodsOf(sent));
        EXPECT_EQ("position", sent[0].callId);
        EXPECT_EQ(GBT_CMD_NOTIFY, sent[0].answer.head.type);
        EXPECT_STREQ("MobilePosition", sent[0].answer.head.cmdType);
        EXPECT_STREQ(kChannel1, sent[0].answer.head.deviceId);
        tinyxml2::XMLDocument document;
        document.Parse(sent[0].answer.body.c_str(), sent[0].answer.body.size());
        GBT_MobilePosition read{};
        ASSERT_TRUE(gbt::decodeMobilePosition(document, &read));
        EXPECT_EQ(longitude, read.Longitude);
        // Leaves one second of the next interval behind, which the next pass completes.
        settleTimers(1000);
    }
    // Drains the report due at this point, so only what follows the unsubscribe is checked.
    settle();

    // An empty body with Expires 0 ends the position subscription in its dialog.
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("position", "", "0")));
    // Four seconds, two full intervals, with no report once it has ended.
    settleTimers(2000);
    settleTimers(2000);
    EXPECT_TRUE(settle().empty());
}

TEST_F(DeviceAgentSubscriptionTest, TwoPositionSubscriptionsOfOneChannelKeepTheirOwnTimers) {
    addChannel(1, kChannel1);
    ASSERT_EQ(
        "SIP/2.0 200",
        statusOf(subscribe("every 1", positionBody(kChannel1, "<Interval>1</Interval>\r\n"))));
    ASSERT_EQ(
        "SIP/2.0 200",
        statusOf(subscribe("every 3", positionBody(kChannel1, "<Interval>3</Interval>\r\n"))));
    auto dialogs = [](const std::vector<Sent>& sent) {
        std::vector<std::string> callIds;
        for (const Sent& request : sent) {
            callIds.push_back(request.callId);
        }
        return callIds;
    };
    // After one second only the 1 s subscription reports; the 3 s one is not due.
    settleTimers(1000);
    EXPECT_EQ((std::vector<std::string>{"every 1"}), dialogs(settle()));
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("every 1", "", "0")));
    // Seconds 2 and 3: the first unsubscribed, so nothing until the 3 s subscription's first
    // report at 3 s.
    settleTimers(1000);
    EXPECT_TRUE(settle().empty());
    settleTimers(1000);
    EXPECT_EQ((std::vector<std::string>{"every 3"}), dialogs(settle()));
}

TEST_F(DeviceAgentSubscriptionTest, PositionIntervalsAreBoundedToOneSecondAndAnHour) {
    addChannel(1, kChannel1);
    const struct {
        const char* elements;
        uint64_t seconds;
    } cases[] = {
        {"<Interval>0</Interval>\r\n", 1},
        {"<Interval>-7</Interval>\r\n", 1},
        {"", 5},
        {"<Interval>99999</Interval>\r\n", 3600},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elements);
        const std::string callId = "bounded " + std::to_string(++round);
        // Subscribed for longer than the hour the last case waits.
        ASSERT_EQ("SIP/2.0 200",
                  statusOf(subscribe(callId, positionBody(kChannel1, c.elements), "86400")));
        // Quiet for seconds - 1, then exactly one NOTIFY in the next second; for 3600 that is 3599
        // s quiet, then the report.
        if (c.seconds > 1) {
            settleTimers((c.seconds - 1) * 1000);
            EXPECT_TRUE(settle().empty());
        }
        settleTimers(1000);
        EXPECT_EQ((std::vector<std::string>{"NOTIFY"}), methodsOf(settle()));
        // Ending each subscription keeps its timer out of the next case.
        ASSERT_EQ("SIP/2.0 200", statusOf(subscribe(callId, "", "0")));
    }
}

TEST_F(DeviceAgentSubscriptionTest, APositionSubscriptionForNoChannelIsAcceptedAndReportsNothing) {
    // kChannel2 is never added, yet the subscription is accepted.
    ASSERT_EQ("SIP/2.0 200",
              statusOf(subscribe("nobody", positionBody(kChannel2, "<Interval>1</Interval>\r\n"))));
    for (int i = 0; i < 2; ++i) {
        settleTimers(1000);
        EXPECT_TRUE(settle().empty());
    }
}

TEST_F(DeviceAgentSubscriptionTest,
       APositionSubscriptionToTheDeviceReportsEveryChannelThatHasAPosition) {
    gbt::GbtMediaDevice* first = addChannel(1, kChannel1);
    gbt::GbtMediaDevice* second = addChannel(2, kChannel2);
    placeChannel(first, 116.397128);
    ASSERT_EQ("SIP/2.0 200",
              statusOf(subscribe("device", positionBody(kDeviceId, "<Interval>2</Interval>\r\n"))));
    // Maps each report's head DeviceID to its longitude, so a channel reported twice in a settle
    // appears once.
    auto reported = [&]() {
        std::map<std::string, double> longitudes;
        for (const Sent& request : settle()) {
            EXPECT_EQ("NOTIFY", request.method);
            EXPECT_EQ("device", request.callId);
            EXPECT_STREQ("MobilePosition", request.answer.head.cmdType);
            tinyxml2::XMLDocument document;
            document.Parse(request.answer.body.c_str(), request.answer.body.size());
            GBT_MobilePosition read{};
            EXPECT_TRUE(gbt::decodeMobilePosition(document, &read));
            longitudes[request.answer.head.deviceId] = read.Longitude;
        }
        return longitudes;
    };
    // With Interval 2, nothing after one second; after two only the first channel, as the second
    // has no position yet.
    settleTimers(1000);
    EXPECT_TRUE(reported().empty());
    settleTimers(1000);
    EXPECT_EQ((std::map<std::string, double>{{kChannel1, 116.397128}}), reported());
    placeChannel(second, 121.5);
    // Once the second channel has a position, the next interval reports both.
    settleTimers(2000);
    EXPECT_EQ((std::map<std::string, double>{{kChannel1, 116.397128}, {kChannel2, 121.5}}),
              reported());

    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("device", "", "0")));
    settleTimers(2000);
    EXPECT_TRUE(settle().empty());
}

TEST_F(DeviceAgentSubscriptionTest, TheDevicesOwnPositionGoesAsAMessageEvenWhenSubscribed) {
    // A subscription to the device with no Interval element.
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("own", positionBody(kDeviceId, ""))));
    GBT_MobilePosition position{};
    position.Time = 1700000000;
    position.Longitude = 121.5;
    // The device's own position, as opposed to a channel's.
    agent.updatePosition(&position);
    std::vector<Sent> sent = settle();
    // It goes as a MESSAGE only, with no NOTIFY to the subscription.
    ASSERT_EQ((std::vector<std::string>{"MESSAGE"}), methodsOf(sent));
    EXPECT_STREQ(kDeviceId, sent[0].answer.head.deviceId);
    EXPECT_STREQ("MobilePosition", sent[0].answer.head.cmdType);
}

// ---- the end of every subscription ---------------------------------------------------------

TEST_F(DeviceAgentSubscriptionTest, ALostRegistrationEndsSubscriptionsOfEveryKind) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1);
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("catalog", catalogBody(kDeviceId))));
    // Two entries, the device and channel 1, as this channel has no talk sub-device.
    take(2);
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("alarms", alarmBody(kDeviceId))));
    ASSERT_EQ(
        "SIP/2.0 200",
        statusOf(subscribe("position", positionBody(kChannel1, "<Interval>1</Interval>\r\n"))));
    EXPECT_TRUE(settle().empty());

    // After this the alarm, the channel's removal and the one-second position timer may only bring
    // a MESSAGE.
    agent.onConnectStatus(false, 0);  // as the SIP agent reports a lost registration
    GBT_Alarm alarm = alarmOf(kDeviceId, 1700000000);
    agent.sendAlarm(&alarm);
    agent.destroyMediaDevice(channel);
    settleTimers(1000);
    // settle leaves REGISTERs out, so any re-registration does not show here.
    EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), methodsOf(settle()));
}

// The device leaves its platform for a new local address: the un-REGISTER ends the
// platform's subscriptions as a lost registration does.
TEST_F(DeviceAgentSubscriptionTest, LeavingThePlatformEndsItsSubscriptions) {
    addChannel(1, kChannel1);
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("alarms", alarmBody(kDeviceId))));
    EXPECT_TRUE(settle().empty());

    // Setting the local address unregisters from the platform, which ends its subscriptions.
    agent.setLocalAddress("127.0.0.1");
    GBT_Alarm alarm = alarmOf(kDeviceId, 1700000000);
    agent.sendAlarm(&alarm);
    EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), methodsOf(settle()));
}

TEST_F(DeviceAgentSubscriptionTest, ClosingTheAgentEndsItsSubscriptions) {
    addChannel(1, kChannel1);
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("alarms", alarmBody(kDeviceId))));
    ASSERT_EQ(
        "SIP/2.0 200",
        statusOf(subscribe("position", positionBody(kChannel1, "<Interval>1</Interval>\r\n"))));
    agent.close();
    // close unregisters with Expires 0.
    EXPECT_EQ("0", header(platform.receiveStarting("REGISTER ", kWaitMs), "Expires"));
    const GBT_ServerParam platformRecord = server();
    // Port 0, so the new local port is read back from the SIP agent.
    ASSERT_EQ(0, agent.open("127.0.0.1", 0, &platformRecord));
    agentPort = agent.sipAgent().getLocalPort();
    registerAgent();
    GBT_Alarm alarm = alarmOf(kDeviceId, 1700000000);
    agent.sendAlarm(&alarm);
    settleTimers(1000);
    // After reopening, the old subscriptions are gone: the alarm goes as a MESSAGE only and the
    // position timer sends nothing.
    EXPECT_EQ((std::vector<std::string>{"MESSAGE"}), methodsOf(settle()));
}

/// A way the device leaves its platform, and with it the platform's subscriptions:
/// closing, a new local address, or connect (here to the same platform again).
struct LeavingCase {
    const char* name;
    // leave takes the agent and the platform record; only the connect case uses the record.
    std::function<void(gbt::CGbtDeviceAgent& agent, const GBT_ServerParam& platform)> leave;
};

const LeavingCase kLeaveByClose{
    "close", [](gbt::CGbtDeviceAgent& agent, const GBT_ServerParam&) { agent.close(); }};
const LeavingCase kLeaveByAddress{"setLocalAddress",
                                  [](gbt::CGbtDeviceAgent& agent, const GBT_ServerParam&) {
                                      agent.setLocalAddress("127.0.0.1");
                                  }};
const LeavingCase kLeaveByConnect{"connect",
                                  [](gbt::CGbtDeviceAgent& agent, const GBT_ServerParam& platform) {
                                      EXPECT_TRUE(agent.connect(&platform));
                                  }};

// The case name becomes the parameterised test's suffix.
std::string leavingName(const ::testing::TestParamInfo<LeavingCase>& info) {
    return info.param.name;
}

// gtest prints a case by its name rather than by its bytes.
void PrintTo(const LeavingCase& leaving, std::ostream* out) { *out << leaving.name; }

class DeviceAgentLeavingTest : public DeviceAgentSubscriptionTest,
                               public ::testing::WithParamInterface<LeavingCase> {};

// The gateway ends by destroying its channels and closing the agent at once, or leaves
// its platform right after removing a channel: the DEL of the talk sub-device, which
// waits for the answer to the channel's, must still reach the subscriber before the
// un-REGISTER.
TEST_P(DeviceAgentLeavingTest, TheDelsOfAChannelRemovedJustBeforeComeBeforeTheUnregister) {
    // The channel's DEL is held unanswered, so the talk sub-device's DEL waits behind it.
    const std::string channelDel = removeChannelUnderSubscription();
    ASSERT_FALSE(channelDel.empty());

    // The subscriber answers only once the agent has begun to wait for it and sleeps,
    // so an agent that drops the talk sub-device's DEL cannot miss it by luck.
    std::promise<void> waiting;
    // Fires once, when the agent starts to wait for its subscribers, and tells the test it has
    // begun.
    const HookScope hooked = agent.beforeSubscribersWait.set([&] {
        agent.beforeSubscribersWait = nullptr;
        waiting.set_value();
    });
    const GBT_ServerParam record = server();
    // Leaving blocks while the agent waits, so it runs in the background.
    BackgroundCall leaving([&] { GetParam().leave(agent, record); });
    EXPECT_TRUE(waiting.get_future().wait_for(std::chrono::milliseconds(kWaitMs)) ==
                std::future_status::ready)
        << "the agent left without waiting for the subscriber";
    EXPECT_TRUE(leaving.waitReturnedOrBlocked());
    // heard starts with the held DEL's own notices, then answering it releases the talk
    // sub-device's DEL.
    std::vector<std::string> heard =
        describe(noticesOf({readAnswer(sipua_test::body(channelDel))}));
    platform.send(sipua_test::answer(channelDel, 200, "OK", ""), agentPort);
    // 20 requests is room for the talk sub-device's DEL, retransmissions and the un-REGISTER.
    hearUntilUnregistered(heard, 20);
    EXPECT_EQ((std::vector<std::string>{std::string(kChannel1) + " DEL 0",
                                        std::string(kTalk1) + " DEL 0", "REGISTER Expires 0"}),
              heard);
    EXPECT_TRUE(leaving.waitReturned());
}

INSTANTIATE_TEST_SUITE_P(EveryWay, DeviceAgentLeavingTest,
                         ::testing::Values(kLeaveByClose, kLeaveByAddress, kLeaveByConnect),
                         leavingName);

// Connecting as another device: the old platform hears a channel destroyed while the
// agent waits for its subscribers, and then the un-REGISTER, from the device it knew.
TEST_F(DeviceAgentSubscriptionTest,
       AChannelDestroyedWhileConnectWaitsIsDeletedInTheNameOfTheDeviceThatLeaves) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1, kTalk1);
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("catalog", catalogBody(kDeviceId))));
    take(3);

    // The channel is destroyed while connect waits for the subscribers of the old device.
    const HookScope hooked = agent.beforeSubscribersWait.set([&] {
        agent.beforeSubscribersWait = nullptr;
        agent.destroyMediaDevice(channel);
    });
    GBT_ServerParam anotherDevice = server();
    // A user other than kDeviceId, so connect switches the agent to another device.
    std::strcpy(anotherDevice.user, "34020000001320000777");
    BackgroundCall connecting([&] { EXPECT_TRUE(agent.connect(&anotherDevice)); });
    std::vector<std::string> heard;
    std::vector<std::string> requests;
    // Exactly three requests: the channel's DEL, the talk sub-device's DEL and the un-REGISTER.
    hearUntilUnregistered(heard, 20, &requests);
    EXPECT_EQ((std::vector<std::string>{std::string(kChannel1) + " DEL 0",
                                        std::string(kTalk1) + " DEL 0", "REGISTER Expires 0"}),
              heard);
    ASSERT_EQ(3u, requests.size());
    const Answer channelDel = readAnswer(sipua_test::body(requests[0]));
    // The DEL's head and the entry's ParentID both name the device that is leaving, not the new
    // one.
    EXPECT_STREQ(kDeviceId, channelDel.head.deviceId);
    const std::vector<GBT_CatalogItem> channelEntry = catalogOf({channelDel});
    ASSERT_EQ(1u, channelEntry.size());
    EXPECT_STREQ(kDeviceId, channelEntry[0].ParentID);
    EXPECT_STREQ(kDeviceId, readAnswer(sipua_test::body(requests[1])).head.deviceId);
    // The un-REGISTER also comes from the old device.
    EXPECT_NE(std::string::npos, header(requests[2], "From").find(kDeviceId));
    EXPECT_TRUE(connecting.waitReturned());
}

class DeviceAgentLeavingOnSipThreadTest : public DeviceAgentLeavingTest {};

// The SIP thread delivers the subscribers' answers: an application that leaves its
// platform from a callback must not stall that thread waiting for them.
TEST_P(DeviceAgentLeavingOnSipThreadTest, LeavingFromACallbackUnregistersWithoutWaiting) {
    ASSERT_FALSE(removeChannelUnderSubscription().empty());  // and never answered

    const GBT_ServerParam record = server();
    // onCall fires on the SIP thread when the control MESSAGE below arrives, and the leave runs
    // inside that callback.
    const HookScope hooked = handler.onCall.set([&](const std::string&) {
        handler.onCall = nullptr;
        GetParam().leave(agent, record);
    });
    PlatformRequest control;
    control.method = "MESSAGE";
    control.callId = "leave from a callback";
    control.extra = "Content-Type: Application/MANSCDP+xml\r\n";
    // Any request that reaches onCall would do; this one is a TeleBoot DeviceControl.
    control.content =
        requestBody("Control", "DeviceControl", kDeviceId, "<TeleBoot>Boot</TeleBoot>\r\n");
    platform.send(platformRequestText(control, platform.port(), agentPort, ++counter), agentPort);
    // The un-REGISTER arrives although the channel's DEL is never answered.
    EXPECT_EQ("0", header(platform.receiveStarting("REGISTER ", kWaitMs), "Expires"));
    // No log of unanswered notifications: leaving from the callback did not wait for subscribers.
    EXPECT_EQ(0, log.count(std::string("CGbtDeviceAgent::") + GetParam().name +
                           ". subscribers left notifications unanswered\n"));
}

// close is not among these cases.
INSTANTIATE_TEST_SUITE_P(EveryWay, DeviceAgentLeavingOnSipThreadTest,
                         ::testing::Values(kLeaveByAddress, kLeaveByConnect), leavingName);

// A gateway of many cameras: each NOTIFY waits for the answer to the one before, so
// the whole first list, and later every DEL, wait in the subscription's queue at once.
TEST_F(DeviceAgentSubscriptionTest,
       ALargeCatalogIsToldWholeAndEachItemHearsItsDelBeforeTheUnregister) {
    // 40 channels, each with a talk sub-device, plus the device give 81 entries.
    constexpr int kChannels = 40;  // 81 items with their talk sub-devices and the device
    std::vector<gbt::GbtMediaDevice*> channels;
    std::vector<std::string> expected = {std::string(kDeviceId) + " ADD 1"};
    std::vector<std::string> dels;
    for (int i = 0; i < kChannels; ++i) {
        char id[GBT_ID_SIZE];
        char talkId[GBT_ID_SIZE];
        // Ids end in 100 + i padded to seven digits; channel 0 gets 0000100.
        std::snprintf(id, sizeof id, "3402000000132%07d", 100 + i);
        std::snprintf(talkId, sizeof talkId, "3402000000137%07d", 100 + i);
        channels.push_back(addChannel(i + 1, id, talkId));
        expected.insert(expected.end(),
                        {std::string(id) + " ADD 1", std::string(talkId) + " ADD 1"});
        dels.insert(dels.end(), {std::string(id) + " DEL 0", std::string(talkId) + " DEL 0"});
    }
    ASSERT_EQ("SIP/2.0 200", statusOf(subscribe("catalog", catalogBody(kDeviceId))));
    // The 81 entries arrive in order: the device, then each channel followed by its talk
    // sub-device.
    EXPECT_EQ(expected, describe(noticesOf(answersOf(take(expected.size())))));

    // All channels are destroyed before close, so their 80 DELs are queued when close begins to
    // wait.
    for (gbt::GbtMediaDevice* channel : channels) {
        agent.destroyMediaDevice(channel);
    }
    BackgroundCall closing([this] { agent.close(); });
    std::vector<std::string> heard;
    // 4 * kChannels = 160 leaves room above 80 DELs and the REGISTER.
    hearUntilUnregistered(heard, 4 * kChannels);
    dels.push_back("REGISTER Expires 0");
    // Every DEL, in order of removal, then the un-REGISTER with Expires 0.
    EXPECT_EQ(dels, heard);
    EXPECT_TRUE(closing.waitReturned());
}

TEST_F(DeviceAgentSubscriptionTest, ASubscriberThatAnswersNoNotifyHoldsCloseUpToItsBoundOnly) {
    // The DEL is never answered, so close can only end by its own bound.
    ASSERT_FALSE(removeChannelUnderSubscription().empty());  // and never answered

    BackgroundCall closing([this] { agent.close(); });
    // close must return even though the subscriber never answers.
    EXPECT_TRUE(closing.waitReturned()) << "close hung on an unanswered NOTIFY";
    EXPECT_EQ("0", header(platform.receiveStarting("REGISTER ", kWaitMs), "Expires"));
    // close logs the unanswered notifications exactly once.
    EXPECT_EQ(1, log.count("CGbtDeviceAgent::close. subscribers left notifications unanswered\n"));
}

}  // namespace
}  // namespace agent_test
