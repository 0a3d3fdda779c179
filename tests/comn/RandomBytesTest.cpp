// Where unpredictable bytes come from: the test stands between the runtime and the
// kernel's generator, counting what it gives, or making it give little, fail once or
// refuse, as a sandbox may.

#include "RandomBytes.h"

#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "CLog.h"
#include "TestSupport.h"

namespace {

/// What the kernel's call does in this program.
enum class KernelCall { kGives, kGivesFourAtATime, kInterruptedOnce, kRefused };

std::atomic<KernelCall> kernelCall{KernelCall::kGives};
std::atomic<size_t> kernelBytesGiven{0};

}  // namespace

// Linked before the C library's, so the runtime (a static library of this program)
// calls this one.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    switch (kernelCall.load()) {
        case KernelCall::kRefused:
            errno = ENOSYS;  // what a seccomp filter answers
            return -1;
        case KernelCall::kInterruptedOnce:
            kernelCall = KernelCall::kGives;
            errno = EINTR;
            return -1;
        case KernelCall::kGivesFourAtATime:
            length = std::min<size_t>(length, 4);
            break;
        case KernelCall::kGives:
            break;
    }
    const long got = syscall(SYS_getrandom, buffer, length, flags);
    if (got > 0) {
        kernelBytesGiven += static_cast<size_t>(got);
    }
    return got;
}

namespace {

/// The process log's error lines while it lives (the log is reset when it goes).
class LoggedErrors {
public:
    LoggedErrors() {
        lines().clear();
        CLog::setOutputFunction(&collect);
    }
    ~LoggedErrors() { CLog::reset(); }

    static std::vector<std::string>& lines() {
        static std::vector<std::string> collected;
        return collected;
    }

private:
    static void collect(int level, const char* text, int length, int) {
        if (level >= 4) {  // called under the log's lock
            lines().emplace_back(text, static_cast<size_t>(length));
        }
    }
};

constexpr size_t kCount = 32;
constexpr const char* kNoDevice = "/nonexistent/urandom";

class RandomBytesTest : public ::testing::Test {
protected:
    void TearDown() override { kernelCall = KernelCall::kGives; }

    /// kCount bytes drawn with device; whether they all came from the kernel or device.
    bool draw(std::string& out, const std::string& device) {
        out.assign(kCount, '\0');
        return comn::randomBytes(&out[0], out.size(), device.c_str());
    }

    testsupport::ScratchFolder folder;
};

TEST_F(RandomBytesTest, TheKernelGivesEveryByteAskedForEvenALittleAtATimeOrAfterASignal) {
    const struct {
        const char* name;
        KernelCall call;
    } cases[] = {
        {"at once", KernelCall::kGives},
        {"four at a time", KernelCall::kGivesFourAtATime},
        {"interrupted once", KernelCall::kInterruptedOnce},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kernelCall = c.call;
        const size_t before = kernelBytesGiven;
        std::string bytes;
        EXPECT_TRUE(draw(bytes, kNoDevice));
        EXPECT_EQ(kCount, kernelBytesGiven - before);
    }
}

TEST_F(RandomBytesTest, WhereTheKernelRefusesTheDeviceGivesThem) {
    kernelCall = KernelCall::kRefused;
    const std::string content = "0123456789abcdefghijklmnopqrstuv";
    std::string bytes;
    EXPECT_TRUE(draw(bytes, folder.write("device", content)));
    EXPECT_EQ(content, bytes);
}

TEST_F(RandomBytesTest, WhereNeitherGivesThemAllTheRestStillDiffersFromCallToCall) {
    kernelCall = KernelCall::kRefused;
    const struct {
        const char* name;
        std::string device;
        std::string head;  ///< what the device gives
    } cases[] = {
        {"no device", kNoDevice, ""},
        {"a device that runs dry", folder.write("short", "abcd"), "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string first;
        std::string second;
        EXPECT_FALSE(draw(first, c.device));
        EXPECT_FALSE(draw(second, c.device));
        EXPECT_EQ(c.head, first.substr(0, c.head.size()));
        EXPECT_EQ(c.head, second.substr(0, c.head.size()));
        EXPECT_NE(first, second);
        EXPECT_NE(std::string(kCount - c.head.size(), '\0'), first.substr(c.head.size()));
    }
}

TEST_F(RandomBytesTest, AnOutageIsLoggedOnceAsItBeginsWithWhyEachSourceFailed) {
    LoggedErrors errors;
    const std::string dry = folder.write("dry", "abcd");
    const struct {
        KernelCall call;
        std::string device;
    } draws[] = {
        {KernelCall::kGives, kNoDevice},   {KernelCall::kRefused, kNoDevice},
        {KernelCall::kRefused, kNoDevice}, {KernelCall::kGives, kNoDevice},
        {KernelCall::kRefused, dry},
    };
    for (const auto& d : draws) {
        kernelCall = d.call;
        std::string bytes;
        EXPECT_EQ(d.call == KernelCall::kGives, draw(bytes, d.device));
    }
    const std::string rest =
        ". Names on the wire come from the clocks, and what needs a secret refuses\n";
    const std::vector<std::string> expected = {
        "randomBytes: no unpredictable bytes: getrandom: Function not implemented; " +
            std::string(kNoDevice) + ": No such file or directory" + rest,
        "randomBytes: no unpredictable bytes: getrandom: Function not implemented; " + dry +
            ": no more bytes" + rest,
    };
    EXPECT_EQ(expected, LoggedErrors::lines());
}

}  // namespace
