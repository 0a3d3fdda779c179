/*
 * Checks the lookup rules the invite and subscription session maps share. findByIds prefers a
 * given call id and otherwise scans dialog ids in key order. takeByIds removes the record it
 * returns, and update and copy act only when the key exists.
 */
#include <gtest/gtest.h>

#include "InviteSessionMap.h"
#include "SubscriptionSessionMap.h"

namespace {

// Builds a record with only the two ids set, so a lookup can match on nothing else.
gbt::InviteSessionPtr session(int callId, int dialogId) {
    auto record = std::make_shared<gbt::InviteSession>();
    record->callId = callId;
    record->dialogId = dialogId;
    return record;
}

TEST(DialogRecordMap, LooksUpByCallIdWhenGivenElseByDialogIdInKeyOrder) {
    gbt::InviteSessionMap map;
    map.put(30, session(3, 10));
    map.put(10, session(1, 10));
    map.put(20, session(2, 20));
    struct Case {
        int callId;
        int dialogId;
        gbt::InviteHandle expected;  // 0: none
    };
    // Trace with keys 30 (call 3, dialog 10), 10 (call 1, dialog 10) and 20 (call 2, dialog 20). A
    // call id of 0 or -1 falls back to the dialog id. Call id 4 gives 0 even though dialog 10
    // exists, so a call id above zero is matched alone.
    const Case cases[] = {
        {2, 10, 20},               // the call id wins over the dialog id
        {0, 10, 10},               // by dialog id, first in key order
        {-1, 20, 20}, {4, 10, 0},  // a call id matches no record
        {0, 99, 0},
    };
    for (const Case& c : cases) {
        gbt::InviteHandle handle = 0;
        gbt::InviteSessionPtr found;
        EXPECT_EQ(c.expected != 0, map.findByIds(c.callId, c.dialogId, handle, found));
        EXPECT_EQ(c.expected, handle) << c.callId << "/" << c.dialogId;
    }
}

TEST(DialogRecordMap, TakeByIdsRemovesTheRecordItFinds) {
    gbt::SubscriptionSessionMap map;
    auto record = std::make_shared<gbt::SubscriptionSession>();
    record->dialogId = 5;
    record->subscriptionId = 9;
    map.put(9, record);
    int id = 0;
    gbt::SubscriptionSessionPtr taken;
    // The record is found by dialog id 5 and its key 9 comes back through id.
    ASSERT_TRUE(map.takeByIds(0, 5, id, taken));
    EXPECT_EQ(9, id);
    EXPECT_EQ(record, taken);
    // A second take finds nothing, which shows the first take removed the record.
    EXPECT_FALSE(map.takeByIds(0, 5, id, taken));
}

TEST(DialogRecordMap, CopyAndUpdateWorkOnTheRecordOfAKey) {
    gbt::InviteSessionMap map;
    map.put(1, session(1, 0));
    EXPECT_TRUE(map.update(1, [](gbt::InviteSession& s) { s.dialogId = 42; }));
    EXPECT_FALSE(map.update(2, [](gbt::InviteSession& s) { s.dialogId = 1; }));
    gbt::InviteSession copy;
    copy.subject = "untouched";
    // A miss leaves the target untouched, so a caller's own copy survives a failed lookup.
    EXPECT_FALSE(map.copy(2, copy));
    EXPECT_EQ("untouched", copy.subject);
    ASSERT_TRUE(map.copy(1, copy));
    EXPECT_EQ(42, copy.dialogId);
}

}  // namespace
