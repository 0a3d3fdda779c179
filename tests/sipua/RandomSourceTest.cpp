// Where the stack's tags, Call-IDs and branches come from: the test stands between
// the stack and the kernel's generator and counts the bytes drawn from it.

#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "StackFixture.h"

namespace {

std::atomic<size_t> kernelBytesDrawn{0};

/// True when text is count lower-case hex digits.
bool isHexOfLength(const std::string& text, size_t count) {
    return text.size() == count && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// Linked before the C library's, so the stack (a static library of this program)
// calls this one; it does what the C library's does and counts.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    long got = syscall(SYS_getrandom, buffer, length, flags);
    if (got > 0) {
        kernelBytesDrawn += static_cast<size_t>(got);
    }
    return got;
}

namespace sipua_test {
namespace {

using RandomSourceTest = StackFixture;

TEST_F(RandomSourceTest, TagsCallIdsAndBranchesComeFromTheKernelsGenerator) {
    const size_t before = kernelBytesDrawn;
    sipua::Message message;
    std::string to = "<" + peerUri() + ">";
    ASSERT_EQ(0, context.buildMessageRequest(message, "MESSAGE", to.c_str(), to.c_str(), nullptr));
    ASSERT_GT(context.sendMessageRequest(std::move(message)), 0);
    const std::string sent = peer.receiveStarting("MESSAGE", 3000);
    // A tag of 5 bytes, a Call-ID and a branch of 10 each, written as they always were.
    EXPECT_GE(kernelBytesDrawn - before, 25u);
    EXPECT_TRUE(isHexOfLength(param(header(sent, "From"), "tag"), 10));
    EXPECT_TRUE(isHexOfLength(header(sent, "Call-ID"), 20));
    const std::string branch = param(header(sent, "Via"), "branch");
    EXPECT_EQ(0u, branch.find("z9hG4bK"));
    EXPECT_TRUE(isHexOfLength(branch.substr(7), 20));
}

}  // namespace
}  // namespace sipua_test
