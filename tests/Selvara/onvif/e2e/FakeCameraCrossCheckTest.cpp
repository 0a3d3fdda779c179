// The fake camera as general ONVIF clients see it: Debian's onvif-util finds it
// and reads its stream address with a UsernameToken digest, and curl passes its
// HTTP digest. So the fake follows the protocol, not just our own client.

#include <gtest/gtest.h>

#include <string>

#include "../FakeCamera.h"
#include "../PrivateNetwork.h"
#include "TestSupport.h"

namespace {

using onvif_test::FakeCamera;

// Runs a shell command for at most a minute; its output (standard output and
// error) into output.
int run(const std::string& command, std::string& output) {
    return testsupport::run(command, &output, 60000);
}

class FakeCameraCrossCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static const std::string error = [] {
            std::string why;
            return onvif_test::enterPrivateNetwork(why) ? std::string() : why;
        }();
        networkError_ = error;
    }
    void SetUp() override { ASSERT_EQ("", networkError_); }

    static std::string networkError_;
};

std::string FakeCameraCrossCheck::networkError_;

TEST_F(FakeCameraCrossCheck, OnvifUtilDiscoversTheFakeCamera) {
    FakeCamera camera({"--name", "CrossCheck"});
    ASSERT_NE("", camera.deviceAddress());
    std::string output;
    EXPECT_EQ(0, run("onvif-util -a", output)) << output;
    EXPECT_NE(std::string::npos, output.find("127.0.0.1 (CrossCheck")) << output;
}

TEST_F(FakeCameraCrossCheck, OnvifUtilReadsTheStreamAddressOnlyWithTheRightPassword) {
    FakeCamera camera({"--auth", "ws", "--user", "admin", "--password", "secret", "--stream-uri",
                       "rtsp://127.0.0.1:8554/cross"});
    ASSERT_NE("", camera.deviceAddress());
    std::string output;
    run("sh -c \"printf 'get rtsp\\nquit\\n' | onvif-util -u admin -p secret 127.0.0.1\"", output);
    EXPECT_NE(std::string::npos, output.find("rtsp://127.0.0.1:8554/cross")) << output;

    run("sh -c \"printf 'get rtsp\\nquit\\n' | onvif-util -u admin -p wrong 127.0.0.1\"", output);
    EXPECT_NE(std::string::npos, output.find("NotAuthorized")) << output;
    EXPECT_EQ(std::string::npos, output.find("rtsp://127.0.0.1:8554/cross")) << output;
}

TEST_F(FakeCameraCrossCheck, CurlPassesTheHttpDigestOnlyWithTheRightPassword) {
    FakeCamera camera({"--auth", "http", "--user", "admin", "--password", "secret"});
    ASSERT_NE("", camera.deviceAddress());
    const std::string request =
        "'<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
        " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body><tds:GetCapabilities/>"
        "</s:Body></s:Envelope>'";
    const std::string curl =
        "curl -s -o - -w '\\nstatus %{http_code}' --noproxy '*' --digest "
        "-H 'Content-Type: application/soap+xml' --data " +
        request + " " + camera.deviceAddress();
    std::string output;
    run(curl + " -u admin:secret", output);
    EXPECT_NE(std::string::npos, output.find("status 200")) << output;
    EXPECT_NE(std::string::npos, output.find(camera.mediaAddress())) << output;

    run(curl + " -u admin:wrong", output);
    EXPECT_NE(std::string::npos, output.find("status 401")) << output;
}

}  // namespace
