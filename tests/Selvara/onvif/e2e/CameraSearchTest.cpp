// The gateway's camera search through Tandrel against fake cameras in a
// private network: what the dialog will show and hand to the channels.

#include "CameraSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../FakeCamera.h"
#include "../PrivateNetwork.h"

namespace {

using onvif_test::FakeCamera;

TEST(CameraSearchEndToEnd, EveryCameraIsListedAndThoseThatAcceptTheLoginGiveAddressesWithIt) {
    std::string error;
    ASSERT_TRUE(onvif_test::enterPrivateNetwork(error)) << error;
    FakeCamera wsCamera({"--auth", "ws", "--user", "operator", "--password", "pa:ss@1",
                         "--stream-uri", "rtsp://127.0.0.1:8554/one"});
    FakeCamera httpCamera({"--auth", "http", "--user", "operator", "--password", "pa:ss@1",
                           "--stream-uri", "rtsps://127.0.0.1:8322/two"});
    FakeCamera otherPassword({"--auth", "ws", "--user", "operator", "--password", "another",
                              "--stream-uri", "rtsp://127.0.0.1:8554/three"});
    ASSERT_NE("", wsCamera.deviceAddress());
    ASSERT_NE("", httpCamera.deviceAddress());
    ASSERT_NE("", otherPassword.deviceAddress());

    std::vector<FoundCamera> cameras;
    std::vector<std::string> urls;
    ASSERT_TRUE(CameraSearch::run("127.0.0.1", "operator", "pa:ss@1", cameras, urls));

    ASSERT_EQ(3u, cameras.size());
    auto streamOf = [&cameras](const FakeCamera& camera) {
        for (const FoundCamera& found : cameras) {
            if (found.deviceAddress == camera.deviceAddress()) {
                return found.streamAddress;
            }
        }
        return std::string("not found");
    };
    EXPECT_EQ("rtsp://127.0.0.1:8554/one", streamOf(wsCamera));
    EXPECT_EQ("rtsps://127.0.0.1:8322/two", streamOf(httpCamera));
    EXPECT_EQ("", streamOf(otherPassword));
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ((std::vector<std::string>{"rtsp://operator:pa%3Ass%401@127.0.0.1:8554/one",
                                        "rtsps://operator:pa%3Ass%401@127.0.0.1:8322/two"}),
              urls);
}

}  // namespace
