// Tandrel against the fake camera, inside a private network namespace.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "FakeCamera.h"
#include "PrivateNetwork.h"
#include "Tandrel.h"

namespace {

using onvif_test::FakeCamera;

// The stream address each fake camera is told to report, so the test can check it comes back
// unchanged from GetStreamUri.
constexpr char kStream[] = "rtsp://127.0.0.1:8554/live";

class FakeCameraTest : public ::testing::Test {
protected:
    // The static local runs enterPrivateNetwork once per process, and later suites reuse the
    // stored reason. Its user-namespace path needs the process to have started no thread yet.
    static void SetUpTestSuite() {
        static const std::string error = [] {
            std::string why;
            return onvif_test::enterPrivateNetwork(why) ? std::string() : why;
        }();
        networkError_ = error;
    }

    void SetUp() override {
        // If the namespace could not be entered, every test fails here and shows the reason,
        // instead of touching the real network.
        ASSERT_EQ("", networkError_);
        context_ = SoapInit("127.0.0.1");
        ASSERT_NE(nullptr, context_);
    }

    static std::string networkError_;
    std::unique_ptr<onvif::SoapContext> context_;
};

std::string FakeCameraTest::networkError_;

// Two cameras answer one probe. Each must appear exactly once, and no answer may be lost or
// doubled.
TEST_F(FakeCameraTest, DiscoveryFindsEveryCameraOnceWithItsDeviceServiceAddress) {
    FakeCamera first({"--name", "First"});
    FakeCamera second({"--name", "Second"});
    ASSERT_NE("", first.deviceAddress());
    ASSERT_NE("", second.deviceAddress());

    // The list is filled beforehand to show that discovery appends rather than clears. The count
    // it returns covers only the new entries: 2 here, although the list ends with 3.
    std::vector<std::string> found = {"http://earlier.example/onvif/device_service"};
    EXPECT_EQ(2, onvif_DiscoveryDevice(*context_, found));

    ASSERT_EQ(3u, found.size());  // appended behind what the list held
    EXPECT_EQ("http://earlier.example/onvif/device_service", found[0]);
    const std::vector<std::string> cameras(found.begin() + 1, found.end());
    EXPECT_EQ(1, std::count(cameras.begin(), cameras.end(), first.deviceAddress()));
    EXPECT_EQ(1, std::count(cameras.begin(), cameras.end(), second.deviceAddress()));
}

TEST_F(FakeCameraTest, DiscoveryTakesAnHttpServiceAddressOfTheAdvertisedOnes) {
    // The camera advertises an onvif: address, a bracketed IPv6 http address and an IPv4 http
    // address. Only the last is expected, taken exactly as advertised even though port 81 is not
    // the camera's real port.
    FakeCamera camera({"--xaddrs",
                       "onvif://x/ http://[::1]:80/onvif/device_service "
                       "http://127.0.0.1:81/onvif/device_service"});
    std::vector<std::string> found;
    EXPECT_EQ(1, onvif_DiscoveryDevice(*context_, found));
    EXPECT_EQ(std::vector<std::string>{"http://127.0.0.1:81/onvif/device_service"}, found);
}

TEST_F(FakeCameraTest, DiscoveryWithoutCamerasFindsNothing) {
    // No camera answers here, so the wait is shortened to keep this test brief.
    context_->setDiscoveryWait(300);
    std::vector<std::string> found;
    EXPECT_EQ(0, onvif_DiscoveryDevice(*context_, found));
    EXPECT_TRUE(found.empty());
}

TEST_F(FakeCameraTest, TheThreeRequestsGiveTheStreamAddressWhicheverWayTheCameraChecks) {
    // The same three calls must succeed whether the camera checks a WS-Security token, HTTP
    // credentials or nothing. The password holds ':', '@', '/' and '%' to show it is passed on
    // without being mangled.
    for (const char* auth : {"ws", "http", "none"}) {
        SCOPED_TRACE(auth);
        FakeCamera camera({"--auth", auth, "--user", "admin", "--password", "s3cret:@/%",
                           "--stream-uri", kStream});
        ASSERT_NE("", camera.deviceAddress());

        std::string media;
        ASSERT_EQ(
            0, onvif_capabilities(*context_, camera.deviceAddress(), "admin", "s3cret:@/%", media))
            << context_->lastError();
        EXPECT_EQ(camera.mediaAddress(), media);
        std::string token;
        ASSERT_EQ(0, onvif_GetProfiles(*context_, media, "admin", "s3cret:@/%", token))
            << context_->lastError();
        EXPECT_EQ("Main", token);  // the first of the camera's profiles
        std::string uri;
        ASSERT_EQ(0, onvif_GetUri(*context_, media, token, "admin", "s3cret:@/%", uri))
            << context_->lastError();
        EXPECT_EQ(kStream, uri);
        // A full success must leave no error text behind.
        EXPECT_EQ("", context_->lastError());
    }
}

// Each case gives a wrong password, a wrong user or no credentials. Each must end as
// kOnvifNotAuthorized, with the output left as it was and the password absent from the error text.
TEST_F(FakeCameraTest, TheCameraRefusesAWrongOrMissingPasswordAndNothingIsWritten) {
    struct Case {
        const char* auth;
        const char* user;
        const char* password;
    } cases[] = {
        {"ws", "admin", "wrong"},
        {"http", "admin", "wrong"},
        {"ws", "intruder", "secret"},
        {"http", "", ""},
        {"ws", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.auth) + " " + c.user + ":" + c.password);
        FakeCamera camera({"--auth", c.auth, "--user", "admin", "--password", "secret"});
        std::string media = "untouched";
        EXPECT_EQ(onvif::kOnvifNotAuthorized,
                  onvif_capabilities(*context_, camera.deviceAddress(), c.user, c.password, media));
        EXPECT_EQ("untouched", media);
        EXPECT_EQ(std::string::npos, context_->lastError().find("secret"));
    }
}

// With --no-media the capabilities answer lacks a media address. This must be a bad reply rather
// than a success with an empty string.
TEST_F(FakeCameraTest, MissingValuesAndUnknownProfilesAreFailuresNotEmptyResults) {
    FakeCamera camera({"--no-media", "--auth", "none"});
    std::string media;
    EXPECT_EQ(onvif::kOnvifBadReply,
              onvif_capabilities(*context_, camera.deviceAddress(), "", "", media));
    EXPECT_EQ("", media);

    std::string uri;
    // An unknown profile reaches the camera and comes back as a fault. An empty token is rejected
    // as a bad argument.
    EXPECT_EQ(onvif::kOnvifFault,
              onvif_GetUri(*context_, camera.mediaAddress(), "NoSuchProfile", "", "", uri));
    EXPECT_EQ(onvif::kOnvifBadArgument,
              onvif_GetUri(*context_, camera.mediaAddress(), "", "", "", uri));
    EXPECT_EQ("", uri);
}

// A service that accepts the connection but never answers.
class SilentService {
public:
    // The port is left at zero, so bind picks a free loopback port and getsockname reads it back.
    // The listen backlog lets the kernel complete connections that are never accepted or answered.
    // On any failure the address stays empty.
    SilentService() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(local);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), length) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            address_ = "http://127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + "/onvif";
        }
    }
    ~SilentService() { close(fd_); }
    const std::string& address() const { return address_; }

private:
    int fd_ = -1;
    std::string address_;
};

TEST_F(FakeCameraTest, ARequestEndsAtItsTimeLimitWhenTheCameraNeverAnswers) {
    SilentService silent;
    ASSERT_NE("", silent.address());
    // Short time limits, so the silent peer ends the request quickly as kOnvifNetwork instead of
    // hanging the test.
    context_->setRequestTimeouts(300, 500);
    std::string media;
    EXPECT_EQ(onvif::kOnvifNetwork, onvif_capabilities(*context_, silent.address(), "", "", media));
}

// Any scheme other than http, and an empty address, is refused before any connection. Port 1 on
// loopback has no listener, so the http case shows the address passes the check and fails only at
// the network.
TEST_F(FakeCameraTest, OnlyHttpServiceAddressesAreRequested) {
    struct Case {
        const char* address;
        int result;
    } cases[] = {
        {"file:///etc/passwd", onvif::kOnvifBadArgument},
        {"ftp://127.0.0.1/onvif", onvif::kOnvifBadArgument},
        {"", onvif::kOnvifBadArgument},
        {"http://127.0.0.1:1/onvif/device_service", onvif::kOnvifNetwork},
    };
    for (const Case& c : cases) {
        std::string media;
        EXPECT_EQ(c.result, onvif_capabilities(*context_, c.address, "", "", media)) << c.address;
    }
}

// Accepted are an empty string or four dotted decimal parts. Rejected are a host name, three
// parts, IPv6, trailing white space and a part above 255.
TEST(SoapInit, TakesOnlyADottedIpv4AddressOrNone) {
    for (const char* good : {"", "127.0.0.1", "192.168.1.20"}) {
        EXPECT_NE(nullptr, SoapInit(good)) << good;
    }
    for (const char* bad : {"localhost", "1.2.3", "::1", "127.0.0.1 ", "256.1.1.1"}) {
        EXPECT_EQ(nullptr, SoapInit(bad)) << bad;
    }
}

}  // namespace
