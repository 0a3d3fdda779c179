#include "OSipString.h"

#include <gtest/gtest.h>

#include <type_traits>

// Copying a holder would free its text twice.
static_assert(!std::is_copy_constructible<sip::OSipString>::value, "holder owns its text");
static_assert(!std::is_copy_assignable<sip::OSipString>::value, "holder owns its text");

TEST(OSipString, HoldsAnOwnedTerminatedCopyUntilReleased) {
    sip::OSipString holder;
    EXPECT_TRUE(holder.empty());
    EXPECT_STREQ("", holder.c_str());

    const char source[] = "application/sdpXYZ";
    ASSERT_TRUE(holder.assign(source, 15));
    EXPECT_NE(source, holder.c_str());
    EXPECT_STREQ("application/sdp", holder.c_str());  // cut at the length, NUL added
    EXPECT_EQ(15u, holder.length());

    ASSERT_TRUE(holder.assign("text/plain", 10));  // the previous copy is freed
    EXPECT_STREQ("text/plain", holder.c_str());

    holder.release();
    EXPECT_TRUE(holder.empty());
    EXPECT_STREQ("", holder.c_str());
    holder.release();  // twice is harmless

    ASSERT_TRUE(holder.assign("", 0));
    EXPECT_TRUE(holder.empty());
    ASSERT_TRUE(holder.assign(nullptr, 4));
    EXPECT_TRUE(holder.empty());
}
