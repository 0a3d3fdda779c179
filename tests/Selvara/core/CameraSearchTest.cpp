#include "CameraSearch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"

namespace {

// Cameras that answer as the test says: each device address maps to the
// stream address it gives, or to "" for a camera that refuses the credentials.
class FakeOnvif : public OnvifOperations {
public:
    std::vector<std::string> devices;
    std::map<std::string, std::string> streams;
    std::string expectedUser;
    std::string expectedPassword;
    int discoverResult = 0;
    std::vector<std::string> calls;

    int discover(std::vector<std::string>& found) override {
        calls.push_back("discover");
        found.insert(found.end(), devices.begin(), devices.end());
        return discoverResult < 0 ? discoverResult : static_cast<int>(devices.size());
    }
    int capabilities(const std::string& device, const std::string& user,
                     const std::string& password, std::string& media) override {
        calls.push_back("capabilities " + device);
        if (user != expectedUser || password != expectedPassword || streams[device].empty()) {
            return -4;
        }
        media = device + "/media";
        return 0;
    }
    int profiles(const std::string& media, const std::string&, const std::string&,
                 std::string& token) override {
        calls.push_back("profiles " + media);
        token = "first of " + media;
        return 0;
    }
    int streamUri(const std::string& media, const std::string& token, const std::string&,
                  const std::string&, std::string& uri) override {
        calls.push_back("uri " + token);
        uri = streams[media.substr(0, media.size() - std::string("/media").size())];
        return 0;
    }
    std::string lastError() const override { return "refused"; }
};

TEST(CameraSearch, EachCameraIsAskedInTurnAndOnlyTheAnsweringOnesGiveStreams) {
    FakeOnvif onvif;
    onvif.devices = {"http://10.0.0.2/onvif", "http://10.0.0.3/onvif", "http://10.0.0.4/onvif"};
    onvif.streams = {{"http://10.0.0.2/onvif", "rtsp://10.0.0.2/main"},
                     {"http://10.0.0.3/onvif", ""},
                     {"http://10.0.0.4/onvif", "rtsp://10.0.0.4:8554/ch1"}};
    onvif.expectedUser = "admin";
    onvif.expectedPassword = "p@ss";
    std::vector<FoundCamera> cameras;
    std::vector<std::string> urls = {"rtsp://typed.before/x"};
    CameraSearch::run(onvif, "admin", "p@ss", cameras, urls);

    ASSERT_EQ(3u, cameras.size());
    EXPECT_EQ("http://10.0.0.2/onvif", cameras[0].deviceAddress);
    EXPECT_EQ("rtsp://10.0.0.2/main", cameras[0].streamAddress);  // as the camera gave it
    EXPECT_EQ("http://10.0.0.3/onvif", cameras[1].deviceAddress);
    EXPECT_EQ("", cameras[1].streamAddress);
    EXPECT_EQ("rtsp://10.0.0.4:8554/ch1", cameras[2].streamAddress);
    EXPECT_EQ(
        (std::vector<std::string>{"rtsp://typed.before/x", "rtsp://admin:p%40ss@10.0.0.2/main",
                                  "rtsp://admin:p%40ss@10.0.0.4:8554/ch1"}),
        urls);
    EXPECT_EQ(
        (std::vector<std::string>{
            "discover", "capabilities http://10.0.0.2/onvif",
            "profiles http://10.0.0.2/onvif/media", "uri first of http://10.0.0.2/onvif/media",
            "capabilities http://10.0.0.3/onvif", "capabilities http://10.0.0.4/onvif",
            "profiles http://10.0.0.4/onvif/media", "uri first of http://10.0.0.4/onvif/media"}),
        onvif.calls);
}

TEST(CameraSearch, AddressesGetCredentialsOnlyWhenThereAreSomeAndOnlyIfTheyAreRtsp) {
    FakeOnvif onvif;
    onvif.devices = {"http://a/onvif", "http://b/onvif"};
    onvif.streams = {{"http://a/onvif", "rtsp://a/live"}, {"http://b/onvif", "http://b/live"}};
    std::vector<FoundCamera> cameras;
    std::vector<std::string> urls;
    CameraSearch::run(onvif, "", "", cameras, urls);
    EXPECT_EQ((std::vector<std::string>{"rtsp://a/live", "http://b/live"}), urls);

    onvif.expectedUser = "admin";
    onvif.expectedPassword = "pw";
    urls.clear();
    CameraSearch::run(onvif, "admin", "pw", cameras, urls);
    EXPECT_EQ((std::vector<std::string>{"rtsp://admin:pw@a/live", "http://b/live"}), urls);
}

TEST(CameraSearch, EverySearchAppendsOnlyTheAddressesTheListDoesNotHoldYet) {
    FakeOnvif onvif;
    onvif.devices = {"http://a/onvif"};
    onvif.streams = {{"http://a/onvif", "rtsp://a/live"}, {"http://b/onvif", "rtsp://b/live"}};
    std::vector<std::string> urls;
    for (int search = 0; search < 2; ++search) {
        std::vector<FoundCamera> cameras;
        CameraSearch::run(onvif, "", "", cameras, urls);
        EXPECT_EQ(static_cast<size_t>(search + 1), cameras.size());
        onvif.devices.push_back("http://b/onvif");
    }
    EXPECT_EQ((std::vector<std::string>{"rtsp://a/live", "rtsp://b/live"}), urls);
}

TEST(CameraSearch, AStreamIsListedOnceWhateverLoginItsAddressCarries) {
    std::vector<std::string> urls;
    for (const char* url :
         {"rtsp://admin:one@a/live", "rtsp://admin:two@a/live", "rtsp://a/live",
          "rtsp://other@a/live", "rtsp://a/live2", "rtsp://admin:one@b/live", "rtsp://b/live"}) {
        CameraSearch::addStream(urls, url);
    }
    EXPECT_EQ((std::vector<std::string>{"rtsp://admin:one@a/live", "rtsp://a/live2",
                                        "rtsp://admin:one@b/live"}),
              urls)
        << "the first address of each stream stays";
}

TEST(CameraSearch, ADiscoveryThatFailsOrHearsNoCameraFindsNothingAndABadAddressSearchesNothing) {
    FakeOnvif onvif;
    onvif.discoverResult = -2;
    std::vector<FoundCamera> cameras;
    std::vector<std::string> urls;
    LogCapture log;
    EXPECT_EQ("refused", CameraSearch::run(onvif, "", "", cameras, urls))
        << "the caller learns why, as the log does";
    EXPECT_TRUE(cameras.empty());
    EXPECT_TRUE(urls.empty());
    EXPECT_EQ(0, log.countAt(3, "CameraSearch: no camera answered\n")) << "the failure says why";
    EXPECT_EQ(1, log.countAt(4, "CameraSearch: discovery failed: refused\n")) << log.lines();

    onvif.discoverResult = 0;
    EXPECT_EQ("", CameraSearch::run(onvif, "", "", cameras, urls)) << "no answer is no failure";
    EXPECT_EQ(1, log.countAt(3, "CameraSearch: no camera answered\n")) << log.lines();

    EXPECT_FALSE(CameraSearch::run("not an address", "", "", cameras, urls));
    EXPECT_FALSE(CameraSearch::run("10.0.0", "", "", cameras, urls));
    EXPECT_TRUE(cameras.empty());
}

TEST(CameraSearch, NeitherThePasswordNorCredentialsInAddressesAreLogged) {
    FakeOnvif onvif;
    onvif.devices = {"http://a/onvif", "http://u:DevicePass@b/onvif"};
    onvif.streams = {{"http://a/onvif", "rtsp://cam:StreamPass@a/live"},
                     {"http://u:DevicePass@b/onvif", ""}};
    onvif.expectedUser = "admin";
    onvif.expectedPassword = "OperatorPass";
    LogCapture log;
    std::vector<FoundCamera> cameras;
    std::vector<std::string> urls;
    CameraSearch::run(onvif, "admin", "OperatorPass", cameras, urls);
    ASSERT_EQ(2u, cameras.size());
    EXPECT_NE(std::string::npos, log.lines().find("***@a/live")) << log.lines();
    for (const char* secret : {"OperatorPass", "StreamPass", "DevicePass"}) {
        EXPECT_EQ(std::string::npos, log.lines().find(secret)) << log.lines();
    }
}

}  // namespace
