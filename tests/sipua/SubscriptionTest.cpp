/*
 * Tests the subscription handling of sipua Context in both directions. In the first direction, the
 * peer subscribes to the context's Catalog, and the tests check the answers, NOTIFY flow,
 * refreshes, expiry, unsubscribe and removal. In the other direction, the context subscribes to
 * the peer, and the tests check how NOTIFYs are matched to its dialogs and when refreshes are
 * sent. SubscriptionTest adds helpers on top of StackFixture: subscribe returns the event that
 * accept needs, and the event's did feeds sendNotify and removeInSubscription. Timers are driven
 * only through advance, so expiry and timeout cases take no real time.
 */
#include <gtest/gtest.h>

#include <strings.h>

#include "StackFixture.h"

namespace sipua_test {
namespace {

// XML body of the peer's initial SUBSCRIBE, sent with the MANSCDP content type that subscribe
// sets.
const char kCatalogQuery[] =
    "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>Catalog</CmdType>\r\n<SN>1</SN>\r\n"
    "<DeviceID>34020000001320000001</DeviceID>\r\n</Query>\r\n";

class SubscriptionTest : public StackFixture {
protected:
    // Sends a new SUBSCRIBE with no To tag, CSeq 1, From tag "sf" and a Contact. It returns the
    // kInSubscriptionNew event, or null if none arrives within the default 3000 ms.
    sipua::EventPtr subscribe(const std::string& callId, int expires) {
        peer.send(request("SUBSCRIBE", callId, "sf", "", 1,
                          "Contact: <" + peerUri() +
                              ">\r\nEvent: Catalog;id=1\r\nExpires: " + std::to_string(expires) +
                              "\r\nContent-Type: Application/MANSCDP+xml\r\n",
                          kCatalogQuery),
                  port);
        return waitFor(sipua::kInSubscriptionNew);
    }

    /// Answers 200 and returns the answer the peer received.
    std::string accept(const sipua::Event& event) {
        sipua::Message ok;
        // The answer is built and sent with the event's tid, so a refresh must be accepted with
        // its own event, not with the first one.
        EXPECT_EQ(0, context.buildInSubscriptionAnswer(event.tid, 200, ok));
        EXPECT_EQ(0, context.sendInSubscriptionAnswer(event.tid, 200, std::move(ok)));
        return peer.receiveStarting("SIP/2.0 200", 3000);
    }

    /// The peer's SUBSCRIBE in the dialog of callId and our tag: a refresh for expires
    /// seconds, or with 0 the end of the subscription.
    std::string refreshText(const std::string& callId, const std::string& tag, int cseq,
                            int expires) {
        // Carries no Contact. Only the initial SUBSCRIBE needs one: an initial request without it
        // is refused 400 further down.
        return request("SUBSCRIBE", callId, "sf", tag, cseq,
                       "Event: Catalog;id=1\r\nExpires: " + std::to_string(expires) + "\r\n");
    }

    // Returns the build error, for example OSIP_WRONG_STATE or OSIP_NOTFOUND, without sending
    // anything. Otherwise it returns the result of the send, which the tests expect to be 0.
    int sendNotify(int did) {
        sipua::Message notify;
        int rc = context.buildNotify(did, sipua::kStateActive, 0, notify);
        if (rc != 0) {
            return rc;
        }
        return context.sendInSubscriptionRequest(did, std::move(notify));
    }
};

TEST_F(SubscriptionTest, AnAcceptedSubscriptionGetsExpiresTagAndContactAndActiveNotifies) {
    sipua::EventPtr event = subscribe("s1@peer", 3600);
    ASSERT_NE(nullptr, event);
    EXPECT_GT(event->nid, 0);
    EXPECT_GT(event->did, 0);
    std::string ok = accept(*event);
    ASSERT_FALSE(ok.empty());
    // The granted expiry echoes the 3600 that was asked for.
    EXPECT_EQ("3600", header(ok, "Expires"));
    EXPECT_FALSE(param(header(ok, "To"), "tag").empty());
    EXPECT_FALSE(header(ok, "Contact").empty());

    ASSERT_EQ(0, sendNotify(event->did));
    std::string notify = peer.receiveStarting("NOTIFY", 3000);
    ASSERT_FALSE(notify.empty());
    EXPECT_EQ("Catalog;id=1", header(notify, "Event"));
    std::string state = header(notify, "Subscription-State");
    EXPECT_EQ(0u, state.find("active;expires="));
    // Skips the 15 characters of "active;expires=" to reach the number of seconds left.
    int remaining = std::stoi(state.substr(15));
    // The value is the time still left of the grant, so it may be a little below 3600 but never
    // above it.
    EXPECT_GT(remaining, 3500);
    EXPECT_LE(remaining, 3600);
    // The To tag the context put in its 200 becomes the From tag of its NOTIFY, and the peer's
    // "sf" becomes the To tag.
    EXPECT_EQ(param(header(ok, "To"), "tag"), param(header(notify, "From"), "tag"));
    EXPECT_EQ("sf", param(header(notify, "To"), "tag"));

    // While that NOTIFY is under way the next one waits.
    sipua::Message busy;
    // Only one NOTIFY per dialog can be in flight. A second build before the first is answered
    // fails with OSIP_WRONG_STATE.
    EXPECT_EQ(OSIP_WRONG_STATE, context.buildNotify(event->did, sipua::kStateActive, 0, busy));
    peer.send(answer(notify, 200, "OK", ""), port);
    sipua::EventPtr answered = waitFor(sipua::kNotificationAnswered);
    ASSERT_NE(nullptr, answered);
    EXPECT_EQ(event->did, answered->did);
    // After kNotificationAnswered the dialog takes the next NOTIFY.
    EXPECT_EQ(0, sendNotify(event->did));
}

TEST_F(SubscriptionTest, ARefreshInTheDialogIsReportedWithItsOwnTransaction) {
    sipua::EventPtr event = subscribe("s2@peer", 600);
    ASSERT_NE(nullptr, event);
    std::string ok = accept(*event);
    std::string tag = param(header(ok, "To"), "tag");
    peer.send(refreshText("s2@peer", tag, 2, 600), port);
    sipua::EventPtr refresh = waitFor(sipua::kInSubscriptionNew);
    ASSERT_NE(nullptr, refresh);
    // A refresh keeps the subscription's nid and did but comes with a new tid.
    EXPECT_EQ(event->nid, refresh->nid);
    EXPECT_EQ(event->did, refresh->did);
    EXPECT_NE(event->tid, refresh->tid);
    EXPECT_FALSE(accept(*refresh).empty());
}

TEST_F(SubscriptionTest, AFailedNotifyFreesTheDialogForTheNextOne) {
    sipua::EventPtr event = subscribe("s3@peer", 600);
    ASSERT_NE(nullptr, event);
    accept(*event);
    ASSERT_EQ(0, sendNotify(event->did));
    std::string notify = peer.receiveStarting("NOTIFY", 3000);
    peer.send(answer(notify, 500, "Server Error", ""), port);
    // A 500 answer only reports a server failure. Unlike 481, 408 or no answer at all, it leaves
    // the subscription in place.
    sipua::EventPtr failed = waitFor(sipua::kNotificationServerFailure);
    ASSERT_NE(nullptr, failed);
    EXPECT_EQ(0, sendNotify(event->did));
}

TEST_F(SubscriptionTest, ARemovedSubscriptionIsGoneForNotify) {
    sipua::EventPtr event = subscribe("s4@peer", 600);
    ASSERT_NE(nullptr, event);
    accept(*event);
    EXPECT_EQ(0, context.removeInSubscription(event->did));
    sipua::Message notify;
    // After removal, both building a NOTIFY and a second removal report OSIP_NOTFOUND.
    EXPECT_EQ(OSIP_NOTFOUND, context.buildNotify(event->did, sipua::kStateActive, 0, notify));
    EXPECT_EQ(OSIP_NOTFOUND, context.removeInSubscription(event->did));
}

TEST_F(SubscriptionTest, AnExpiredSubscriptionIsReportedAndEndsWithItsFinalNotify) {
    sipua::EventPtr event = subscribe("s5@peer", 60);
    ASSERT_NE(nullptr, event);
    accept(*event);
    // The grant is 60 s, so at 59999 ms nothing has closed yet, and the last 1 ms makes it due.
    advance(59999);
    EXPECT_EQ(nullptr, waitFor(sipua::kInSubscriptionClosed, 200));
    advance(1);
    sipua::EventPtr closed = waitFor(sipua::kInSubscriptionClosed, 3000);
    ASSERT_NE(nullptr, closed);
    EXPECT_EQ(event->did, closed->did);
    // The dialog stays for the final NOTIFY, whatever state is asked for.
    ASSERT_EQ(0, sendNotify(event->did));
    std::string notify = peer.receiveStarting("NOTIFY", 3000);
    EXPECT_EQ("terminated;reason=timeout", header(notify, "Subscription-State"));
    peer.send(answer(notify, 200, "OK", ""), port);
    ASSERT_NE(nullptr, waitFor(sipua::kNotificationAnswered));
    // Once the final NOTIFY is answered, the dialog is gone.
    EXPECT_EQ(OSIP_NOTFOUND, sendNotify(event->did));
}

TEST_F(SubscriptionTest, AnUnsubscribeIsAnsweredAndEndsWithATerminatedNotifyOrAfterAGrace) {
    for (bool notified : {true, false}) {
        SCOPED_TRACE(notified ? "final NOTIFY sent" : "no final NOTIFY");
        std::string callId = notified ? "u1@peer" : "u2@peer";
        sipua::EventPtr event = subscribe(callId, 600);
        ASSERT_NE(nullptr, event);
        std::string tag = param(header(accept(*event), "To"), "tag");
        // Expires 0 in the refresh ends the subscription.
        peer.send(refreshText(callId, tag, 2, 0), port);
        sipua::EventPtr unsubscribe = waitFor(sipua::kInSubscriptionNew);
        ASSERT_NE(nullptr, unsubscribe);
        std::string ok = accept(*unsubscribe);
        EXPECT_EQ("0", header(ok, "Expires"));
        if (notified) {
            ASSERT_EQ(0, sendNotify(event->did));
            std::string notify = peer.receiveStarting("NOTIFY", 3000);
            EXPECT_EQ("terminated;reason=timeout", header(notify, "Subscription-State"));
            peer.send(answer(notify, 200, "OK", ""), port);
            ASSERT_NE(nullptr, waitFor(sipua::kNotificationAnswered));
        } else {
            // Without a final NOTIFY, 32000 ms of test clock lets the grace run out, and the
            // dialog is then removed.
            advance(32000);
        }
        EXPECT_EQ(OSIP_NOTFOUND, sendNotify(event->did));
        // The peer ended the subscription itself, so no closed event is reported.
        EXPECT_EQ(nullptr, waitFor(sipua::kInSubscriptionClosed, 100));  // the peer ended it
    }
}

TEST_F(SubscriptionTest, EachOfSeveralSubscriptionsIsFoundByItsOwnDialogAlsoAfterAnotherWent) {
    std::vector<sipua::EventPtr> subs;
    std::vector<std::string> callIds, tags;
    for (int i = 0; i < 3; ++i) {
        callIds.push_back("several" + std::to_string(i) + "@peer");
        subs.push_back(subscribe(callIds.back(), 600));
        ASSERT_NE(nullptr, subs.back());
        tags.push_back(param(header(accept(*subs.back()), "To"), "tag"));
    }
    // Removing the middle subscription checks that the other two are still found afterwards.
    ASSERT_EQ(0, context.removeInSubscription(subs[1]->did));
    auto refresh = [&](int call, int tag) { return refreshText(callIds[call], tags[tag], 2, 600); };
    // A dialog is known by its Call-ID and both tags together.
    EXPECT_EQ("SIP/2.0 481", exchange(refresh(0, 2), "SIP/2.0").substr(0, 11));
    // The removed dialog gets 481 even with its own matching Call-ID and tag.
    EXPECT_EQ("SIP/2.0 481", exchange(refresh(1, 1), "SIP/2.0").substr(0, 11));
    EXPECT_EQ(OSIP_NOTFOUND, sendNotify(subs[1]->did));
    for (int i : {0, 2}) {
        SCOPED_TRACE(callIds[i]);
        // Each remaining dialog is still found under its own Call-ID and tag, and keeps its nid
        // and did.
        peer.send(refresh(i, i), port);
        sipua::EventPtr again = waitFor(sipua::kInSubscriptionNew);
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(subs[i]->nid, again->nid);
        EXPECT_EQ(subs[i]->did, again->did);
        accept(*again);
        ASSERT_EQ(0, sendNotify(subs[i]->did));
        std::string notify = peer.receiveStarting("NOTIFY", 3000);
        EXPECT_EQ(callIds[i], header(notify, "Call-ID"));
        EXPECT_EQ(tags[i], param(header(notify, "From"), "tag"));
        peer.send(answer(notify, 200, "OK", ""), port);
        sipua::EventPtr answered = waitFor(sipua::kNotificationAnswered);
        ASSERT_NE(nullptr, answered);
        EXPECT_EQ(subs[i]->nid, answered->nid);
    }
}

TEST_F(SubscriptionTest, ARefusedSubscribeLeavesNoSubscription) {
    sipua::EventPtr event = subscribe("r1@peer", 600);
    ASSERT_NE(nullptr, event);
    // Refuses with 403 and no prepared message.
    ASSERT_EQ(0, context.sendInSubscriptionAnswer(event->tid, 403, nullptr));
    std::string refused = peer.receiveStarting("SIP/2.0 403", 3000);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(OSIP_NOTFOUND, sendNotify(event->did));
    std::string tag = param(header(refused, "To"), "tag");
    // A refresh that uses the To tag from the 403 gets 481, since the refusal created no dialog.
    std::string again = exchange(refreshText("r1@peer", tag, 2, 600), "SIP/2.0");
    EXPECT_EQ("SIP/2.0 481", again.substr(0, 11));
}

TEST_F(SubscriptionTest, ARefreshWhoseCSeqStartedAgainIsTaken) {
    // A platform that restarted counts its CSeq from 1 again in the same dialog.
    sipua::EventPtr event = subscribe("q1@peer", 600);
    ASSERT_NE(nullptr, event);
    std::string tag = param(header(accept(*event), "To"), "tag");
    // The first refresh jumps to CSeq 20. The next one drops back to 1 and is still taken.
    peer.send(refreshText("q1@peer", tag, 20, 600), port);
    sipua::EventPtr first = waitFor(sipua::kInSubscriptionNew);
    ASSERT_NE(nullptr, first);
    accept(*first);
    peer.send(refreshText("q1@peer", tag, 1, 600), port);
    sipua::EventPtr refresh = waitFor(sipua::kInSubscriptionNew);
    ASSERT_NE(nullptr, refresh);
    EXPECT_EQ(event->did, refresh->did);
    EXPECT_EQ("SIP/2.0 200", firstLine(accept(*refresh)).substr(0, 11));
}

TEST_F(SubscriptionTest, ASubscribeWithoutContactIsRefused400) {
    std::string reply =
        exchange(request("SUBSCRIBE", "s6@peer", "sf", "", 1, "Event: Catalog\r\nExpires: 600\r\n"),
                 "SIP/2.0");
    // The 400 goes straight out, and no kInSubscriptionNew is reported to the application.
    EXPECT_EQ("SIP/2.0 400", reply.substr(0, 11));
    EXPECT_EQ(nullptr, waitFor(sipua::kInSubscriptionNew, 200));
}

TEST_F(SubscriptionTest, OurSubscriptionIsAnsweredAndItsNotifiesAreAcceptedOrRefused) {
    sipua::Message out;
    std::string to = "<" + peerUri() + ">";
    std::string from = "<" + contextUri() + ">";
    ASSERT_EQ(
        0, context.buildInitialSubscribe(out, to.c_str(), from.c_str(), nullptr, "presence", 600));
    int sid = context.sendInitialSubscribe(std::move(out));
    ASSERT_GT(sid, 0);
    std::string sub = peer.receiveStarting("SUBSCRIBE", 3000);
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("presence", header(sub, "Event"));
    EXPECT_EQ("600", header(sub, "Expires"));
    // The peer's answer gives its To tag "nt", a Contact and a 600 s grant, which sets up the
    // dialog.
    peer.send(answer(sub, 200, "OK", "nt", "Contact: <" + peerUri() + ">\r\nExpires: 600\r\n"),
              port);
    sipua::EventPtr answered = waitFor(sipua::kSubscriptionAnswered);
    ASSERT_NE(nullptr, answered);
    EXPECT_EQ(sid, answered->sid);
    ASSERT_GT(answered->did, 0);

    std::string callId = header(sub, "Call-ID");
    std::string ourTag = param(header(sub, "From"), "tag");
    auto notify = [&](int cseq, const std::string& extra) {
        // The peer's NOTIFY carries "nt" as From tag and our SUBSCRIBE's From tag as To tag, which
        // places it in the dialog of our subscription.
        std::string text = request("NOTIFY", callId, "nt", ourTag, cseq, extra);
        return exchange(text, "SIP/2.0");
    };
    EXPECT_EQ("SIP/2.0 200",
              notify(1, "Event: presence\r\nSubscription-State: active\r\n").substr(0, 11));
    sipua::EventPtr received = waitFor(sipua::kSubscriptionNotify);
    ASSERT_NE(nullptr, received);
    EXPECT_EQ(sid, received->sid);
    // A NOTIFY without a Subscription-State header is refused 400.
    EXPECT_EQ("SIP/2.0 400", notify(2, "Event: presence\r\n").substr(0, 11));

    sipua::Message refresh;
    ASSERT_EQ(0, context.buildSubscriptionRefresh(answered->did, refresh));
    ASSERT_EQ(0, context.sendSubscriptionRefresh(answered->did, std::move(refresh)));
    std::string again = peer.receiveStarting("SUBSCRIBE", 3000);
    // The refresh stays in the dialog and carries the peer's tag.
    EXPECT_EQ("nt", param(header(again, "To"), "tag"));
    EXPECT_EQ(0, context.removeSubscription(answered->did));
}

TEST_F(SubscriptionTest, ANotifyReachesOnlyOurSubscriptionOfItsDialogBeforeAndAfterTheAnswer) {
    // Two subscriptions of ours; the first is notified before its 2xx comes.
    std::string to = "<" + peerUri() + ">";
    struct Ours {
        int sid = 0;
        std::string subscribe, callId, tag;
    } ours[2];
    for (Ours& sub : ours) {
        sipua::Message out;
        // Both subscriptions go to the peer, each with its own Call-ID and From tag.
        ASSERT_EQ(0, context.buildInitialSubscribe(out, to.c_str(), to.c_str(), nullptr, "presence",
                                                   600));
        sub.sid = context.sendInitialSubscribe(std::move(out));
        ASSERT_GT(sub.sid, 0);
        sub.subscribe = peer.receiveStarting("SUBSCRIBE", 3000);
        sub.callId = header(sub.subscribe, "Call-ID");
        sub.tag = param(header(sub.subscribe, "From"), "tag");
    }
    int cseq = 0;
    // A single CSeq counter serves both subscriptions, so every NOTIFY gets a new number.
    auto notify = [&](const Ours& sub, const std::string& peerTag, const std::string& state) {
        std::string text = request("NOTIFY", sub.callId, peerTag, sub.tag, ++cseq,
                                   "Event: presence\r\nSubscription-State: " + state + "\r\n");
        return exchange(text, "SIP/2.0").substr(0, 11);
    };
    auto notified = [&](const Ours& sub) {
        sipua::EventPtr event = waitFor(sipua::kSubscriptionNotify);
        EXPECT_NE(nullptr, event);
        EXPECT_EQ(sub.sid, event != nullptr ? event->sid : 0);
        return event != nullptr ? event->did : 0;
    };
    auto answerSubscribe = [&](const Ours& sub, const std::string& peerTag) {
        peer.send(answer(sub.subscribe, 200, "OK", peerTag,
                         "Contact: <" + peerUri() + ">\r\nExpires: 600\r\n"),
                  port);
        sipua::EventPtr event = waitFor(sipua::kSubscriptionAnswered);
        EXPECT_NE(nullptr, event);
        EXPECT_EQ(sub.sid, event != nullptr ? event->sid : 0);
        return event != nullptr ? event->did : 0;
    };

    // The NOTIFY arrives before any 2xx. Its tag n0 creates the dialog that the later answer with
    // the same tag then reuses.
    EXPECT_EQ("SIP/2.0 200", notify(ours[0], "n0", "active"));
    int first = notified(ours[0]);
    ASSERT_GT(first, 0);
    EXPECT_EQ(first, answerSubscribe(ours[0], "n0"));
    int second = answerSubscribe(ours[1], "n1");
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    // Once the dialog exists, another peer tag is another dialog.
    EXPECT_EQ("SIP/2.0 481", notify(ours[1], "n0", "active"));
    EXPECT_EQ("SIP/2.0 200", notify(ours[1], "n1", "active"));
    EXPECT_EQ(second, notified(ours[1]));

    ASSERT_EQ(0, context.removeSubscription(first));
    // After the first subscription is removed, its NOTIFY gets 481, and the second subscription is
    // unaffected.
    EXPECT_EQ("SIP/2.0 481", notify(ours[0], "n0", "active"));
    // A terminated NOTIFY is still answered 200 and reported. After it, the dialog is gone: the
    // next NOTIFY gets 481 and a refresh build reports OSIP_NOTFOUND.
    EXPECT_EQ("SIP/2.0 200", notify(ours[1], "n1", "terminated;reason=timeout"));
    EXPECT_EQ(second, notified(ours[1]));
    EXPECT_EQ("SIP/2.0 481", notify(ours[1], "n1", "active"));
    sipua::Message refresh;
    EXPECT_EQ(OSIP_NOTFOUND, context.buildSubscriptionRefresh(second, refresh));
}

TEST_F(SubscriptionTest, ANotifyAnswered481Or408OrNeverAnsweredEndsTheSubscription) {
    for (int status : {481, 408, 0}) {  // 0: never answered
        SCOPED_TRACE(status);
        sipua::EventPtr event = subscribe("s7-" + std::to_string(status) + "@peer", 600);
        ASSERT_NE(nullptr, event);
        accept(*event);
        ASSERT_EQ(0, sendNotify(event->did));
        std::string notify = peer.receiveStarting("NOTIFY", 3000);
        if (status != 0) {
            peer.send(answer(notify, status, "Gone", ""), port);
        } else {
            // With no answer, 32000 ms of test clock lets the NOTIFY transaction time out.
            advance(32000);
        }
        // Each of the three endings reports a request failure first, then closes the subscription.
        ASSERT_NE(nullptr, waitFor(sipua::kNotificationRequestFailure));
        sipua::EventPtr closed = waitFor(sipua::kInSubscriptionClosed);
        ASSERT_NE(nullptr, closed);
        EXPECT_EQ(event->did, closed->did);
        EXPECT_EQ(OSIP_NOTFOUND, sendNotify(event->did));
    }
}

TEST_F(SubscriptionTest, OurSubscriptionIsRefreshedBeforeItsGrantRunsOut) {
    sipua::Message out;
    std::string to = "<" + peerUri() + ">";
    ASSERT_EQ(
        0, context.buildInitialSubscribe(out, to.c_str(), to.c_str(), nullptr, "presence", 3600));
    ASSERT_GT(context.sendInitialSubscribe(std::move(out)), 0);
    std::string sub = peer.receiveStarting("SUBSCRIBE", 3000);
    // Granted 7 s: the refresh is due after 1 s.
    peer.send(answer(sub, 200, "OK", "nt", "Contact: <" + peerUri() + ">\r\nExpires: 7\r\n"), port);
    ASSERT_NE(nullptr, waitFor(sipua::kSubscriptionAnswered));
    // With a 7 s grant the refresh falls due at 1000 ms: none has gone out at 999 ms, and one goes
    // out after the last 1 ms.
    advance(999);
    EXPECT_TRUE(peer.receiveStarting("SUBSCRIBE", 200).empty());
    advance(1);
    std::string refresh = peer.receiveStarting("SUBSCRIBE", 3000);
    ASSERT_FALSE(refresh.empty());
    EXPECT_EQ("nt", param(header(refresh, "To"), "tag"));
    EXPECT_EQ(header(sub, "Call-ID"), header(refresh, "Call-ID"));
}

/// How many header lines named name (exact spelling, any case) message has.
int headerCount(const std::string& message, const std::string& name) {
    int count = 0;
    // The head runs up to the blank line. Without one, find gives npos and the whole message is
    // taken.
    std::string head = message.substr(0, message.find("\r\n\r\n"));
    for (size_t pos = head.find("\r\n"); pos != std::string::npos;
         pos = head.find("\r\n", pos + 2)) {
        // The name followed by a colon is compared in any case, so a line with a space before the
        // colon is not counted.
        if (strncasecmp(head.c_str() + pos + 2, (name + ":").c_str(), name.size() + 1) == 0) {
            ++count;
        }
    }
    return count;
}

TEST_F(SubscriptionTest, AnUnsubscribeCarriesOneExpiresAndOneEventHeader) {
    sipua::Message out;
    std::string to = "<" + peerUri() + ">";
    ASSERT_EQ(0, context.buildInitialSubscribe(out, to.c_str(), to.c_str(), nullptr, "Catalog;id=3",
                                               600));
    ASSERT_GT(context.sendInitialSubscribe(std::move(out)), 0);
    std::string sub = peer.receiveStarting("SUBSCRIBE", 3000);
    peer.send(answer(sub, 200, "OK", "nt", "Contact: <" + peerUri() + ">\r\nExpires: 600\r\n"),
              port);
    sipua::EventPtr answered = waitFor(sipua::kSubscriptionAnswered);
    ASSERT_NE(nullptr, answered);

    // Either the expiry is given to the builder, or the application sets its own
    // headers on a plain refresh: one pair goes out either way.
    for (bool ownHeaders : {false, true}) {
        SCOPED_TRACE(ownHeaders ? "headers added by the application" : "expiry given");
        sipua::Message unsubscribe;
        if (ownHeaders) {
            ASSERT_EQ(0, context.buildSubscriptionRefresh(answered->did, unsubscribe));
            // The application sets its own Expires and Event on a plain refresh, and only one of
            // each must go out.
            osip_message_set_expires(unsubscribe.get(), "0");
            osip_message_set_header(unsubscribe.get(), "Event", "Catalog;id=3");
        } else {
            ASSERT_EQ(0, context.buildSubscriptionRefresh(answered->did, unsubscribe, 0));
        }
        ASSERT_EQ(0, context.sendSubscriptionRefresh(answered->did, std::move(unsubscribe)));
        std::string sent = peer.receiveStarting("SUBSCRIBE", 3000);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(1, headerCount(sent, "Expires"));
        EXPECT_EQ("0", header(sent, "Expires"));
        EXPECT_EQ(1, headerCount(sent, "Event"));
        EXPECT_EQ("Catalog;id=3", header(sent, "Event"));
        peer.send(answer(sent, 200, "OK", "nt", "Expires: 0\r\n"), port);
        ASSERT_NE(nullptr, waitFor(sipua::kSubscriptionAnswered));
    }
}

TEST_F(SubscriptionTest, AnUnsubscribeFromAnotherAddressIsRefused403AndTheSubscriptionGoesOn) {
    context.restrictDialogRequests("127.0.0.1");
    sipua::EventPtr event = subscribe("s30@peer", 600);
    ASSERT_NE(nullptr, event);
    const std::string tag = param(header(accept(*event), "To"), "tag");
    UdpPeer stranger("127.0.0.2");
    stranger.send(refreshText("s30@peer", tag, 50, 0), port);
    EXPECT_EQ("SIP/2.0 403", stranger.receiveStarting("SIP/2.0", 3000).substr(0, 11));
    // A wait of 0 reads only events already queued, and the refused unsubscribe has left none.
    EXPECT_EQ(nullptr, context.waitEvent(0, 0));

    ASSERT_EQ(0, sendNotify(event->did));
    std::string notify = peer.receiveStarting("NOTIFY", 3000);
    // The subscription is still active after the refused unsubscribe.
    EXPECT_EQ(0u, header(notify, "Subscription-State").find("active;expires="));
    peer.send(answer(notify, 200, "OK", ""), port);
    peer.send(refreshText("s30@peer", tag, 2, 600), port);
    sipua::EventPtr refresh = waitFor(sipua::kInSubscriptionNew);
    ASSERT_NE(nullptr, refresh);
    EXPECT_EQ(event->nid, refresh->nid);
}

}  // namespace
}  // namespace sipua_test
