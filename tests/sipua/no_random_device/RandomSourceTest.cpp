// Where the stack's tags, Call-IDs and branches come from: the test stands between
// the stack and the kernel's generator, counts the bytes drawn from it or refuses
// them, as a sandbox may.

#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <stdexcept>
#include <string>

#include "StackFixture.h"

namespace {

std::atomic<size_t> kernelBytesDrawn{0};
std::atomic<bool> kernelRefuses{false};

/// True when text is count lower-case hex digits.
bool isHexOfLength(const std::string& text, size_t count) {
    return text.size() == count && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// Linked before the C library's, so the stack (a static library of this program)
// calls this one; it does what the C library's does and counts.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (kernelRefuses) {
        errno = ENOSYS;  // what a seccomp filter answers
        return -1;
    }
    long got = syscall(SYS_getrandom, buffer, length, flags);
    if (got > 0) {
        kernelBytesDrawn += static_cast<size_t>(got);
    }
    return got;
}

// No std::random_device can be had in this program, as on a machine without the
// processor's generator whose sandbox refuses the kernel's call and has no
// /dev/urandom: the C++ library throws there.
void std::random_device::_M_init(const std::string&) {
    throw std::runtime_error(
        "random_device::random_device(const std::string&): device not available");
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

TEST_F(RandomSourceTest, WithTheKernelsCallRefusedTheStackGoesOnWithNamesOfTheSameForm) {
    kernelRefuses = true;
    // The stack's own answer, on its own thread (an INFO outside any dialog gets 481
    // with a tag), and a request of the application's thread.
    const std::string refused = exchange(request("INFO", "r1@peer", "pf", "", 1), "SIP/2.0 481");
    sipua::Message message;
    std::string to = "<" + peerUri() + ">";
    ASSERT_EQ(0, context.buildMessageRequest(message, "MESSAGE", to.c_str(), to.c_str(), nullptr));
    ASSERT_GT(context.sendMessageRequest(std::move(message)), 0);
    const std::string sent = peer.receiveStarting("MESSAGE", 3000);
    kernelRefuses = false;
    EXPECT_TRUE(isHexOfLength(param(header(refused, "To"), "tag"), 10));
    EXPECT_TRUE(isHexOfLength(param(header(sent, "From"), "tag"), 10));
    EXPECT_TRUE(isHexOfLength(header(sent, "Call-ID"), 20));
    EXPECT_TRUE(isHexOfLength(param(header(sent, "Via"), "branch").substr(7), 20));
}

}  // namespace
}  // namespace sipua_test
