#include "GatewaySettings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "AppConfig.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;
using testsupport::ScratchFolder;

class GatewaySettingsTest : public ::testing::Test {
protected:
    // Saves the settings; why a save failed is kept in why.
    bool save(const GatewaySettings& settings, const std::string& path) {
        why.clear();
        return settings.save(path, why);
    }

    // The settings of a file with that content.
    GatewaySettings readFile(const std::string& content) {
        AppConfig config;
        EXPECT_TRUE(config.load(folder.write("DemoDevice.ini", content)));
        return GatewaySettings::read(config);
    }

    ScratchFolder folder;
    std::string why;
};

TEST_F(GatewaySettingsTest, EverySettingMissingFromTheFileKeepsItsDefault) {
    const GatewaySettings settings = readFile("[Server]\nIP=10.0.0.5\n");
    EXPECT_EQ("10.0.0.5", settings.serverIp);
    EXPECT_EQ(5060, settings.serverPort);
    EXPECT_EQ(7060, settings.sipPort);
    EXPECT_EQ("", settings.sipIp);
    EXPECT_EQ("", settings.serverUser);

    AppConfig unread;  // no file at all: the defaults
    EXPECT_FALSE(unread.load(folder.file("missing.ini")));
    const GatewaySettings defaults = GatewaySettings::read(unread);
    EXPECT_EQ("127.0.0.1", defaults.serverIp);
    EXPECT_EQ(5060, defaults.serverPort);
    EXPECT_EQ(7060, defaults.sipPort);
}

TEST_F(GatewaySettingsTest, APortIsTakenOnlyWhenItIsANumberFrom1To65535) {
    struct Case {
        const char* text;
        int port;
    } cases[] = {
        {"5070", 5070},
        {" 5070", 5070},
        {"5070abc", 5070},
        {"65535", 65535},
        {"1", 1},
        {"abc", 5060},
        {"", 5060},
        {"0", 5060},
        {"65536", 5060},
        {"-5070", 5060},
        {"99999999999", 5060},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const GatewaySettings settings =
            readFile(std::string("[Server]\nPort=") + c.text + "\n[Sip]\nPort=" + c.text + "\n");
        EXPECT_EQ(c.port, settings.serverPort) << c.text;
        EXPECT_EQ(c.port == 5060 ? 7060 : c.port, settings.sipPort) << c.text;
    }
}

TEST_F(GatewaySettingsTest, SavedSettingsReadBackAndTheFileKeepsItsOtherLines) {
    const std::string path =
        folder.write("DemoDevice.ini", "; the gateway\n[App]\nTheme=dark\n[Server]\nPort=1\n");
    GatewaySettings settings;
    settings.sipIp = "192.168.1.20";
    settings.sipPort = 7070;
    settings.serverIp = "10.0.0.5";
    settings.serverPort = 15060;
    settings.serverDomain = "3402000000";
    settings.serverUser = "34020000001320000001";
    settings.serverPassword = "pa ss=word;#";
    ASSERT_TRUE(save(settings, path)) << why;

    AppConfig config;
    ASSERT_TRUE(config.load(path));
    const GatewaySettings back = GatewaySettings::read(config);
    EXPECT_EQ(settings.sipIp, back.sipIp);
    EXPECT_EQ(settings.sipPort, back.sipPort);
    EXPECT_EQ(settings.serverIp, back.serverIp);
    EXPECT_EQ(settings.serverPort, back.serverPort);
    EXPECT_EQ(settings.serverDomain, back.serverDomain);
    EXPECT_EQ(settings.serverUser, back.serverUser);
    EXPECT_EQ(settings.serverPassword, back.serverPassword);
    EXPECT_EQ("dark", config.getString("App.Theme", ""));
    EXPECT_EQ(0u, ScratchFolder::read(path).find("; the gateway\n"));
}

TEST_F(GatewaySettingsTest, AFileThatIsNoIniFileIsSaidSoAtLoadAndWrittenCleanKeepingWhatParses) {
    const std::string path = folder.write(
        "DemoDevice.ini",
        "\x89PNG\r\n\x1a\n\0\0Password secret\n<garbage>=1\n[Demo]\nPlaybackFile=/srv/demo.ps\n"
        "[Server\nIP=10.9.9.9\n"s);
    LogCapture log;
    AppConfig config;
    ASSERT_TRUE(config.load(path));
    const GatewaySettings loaded = GatewaySettings::read(config);
    EXPECT_EQ("127.0.0.1", loaded.serverIp) << "the broken section is not read";
    EXPECT_EQ("/srv/demo.ps", config.getString("Demo.PlaybackFile", ""));
    EXPECT_EQ("AppConfig: " + path +
                  " is no clean ini file: 6 of its lines (the first is line 1) are no section, "
                  "setting or comment; they are not read, and the next save leaves them out\n",
              log.lines());
    EXPECT_EQ(std::string::npos, log.lines().find("secret"));

    GatewaySettings settings;
    settings.serverIp = "10.0.0.5";
    ASSERT_TRUE(save(settings, path)) << why;
    EXPECT_EQ(
        "\n[Demo]\nPlaybackFile=/srv/demo.ps\n"
        "\n[Sip]\nIP=\nPort=7060\n"
        "\n[Server]\nIP=10.0.0.5\nPort=5060\nDomain=\nUser=\nPassword=\n",
        ScratchFolder::read(path));
}

TEST_F(GatewaySettingsTest, TheSettingsFileIsOwnerOnlyWhateverTheUmaskAndThePreviousFile) {
    const std::string existing = folder.write("old.ini", "[Server]\nPassword=x\n");
    ASSERT_EQ(0, chmod(existing.c_str(), 0644));
    const std::string fresh = folder.file("new.ini");
    GatewaySettings settings;
    settings.serverPassword = "secret";
    const mode_t previous = umask(0);
    const bool savedExisting = save(settings, existing);
    const bool savedFresh = save(settings, fresh);
    umask(previous);
    ASSERT_TRUE(savedExisting);
    ASSERT_TRUE(savedFresh);
    for (const std::string& path : {existing, fresh}) {
        struct stat info {};
        ASSERT_EQ(0, stat(path.c_str(), &info));
        EXPECT_EQ(0600u, info.st_mode & 07777) << path;
    }
}

TEST_F(GatewaySettingsTest, ASaveThatCannotBeRightWritesNothing) {
    const std::string before = "[Server]\nIP=10.0.0.5\n";
    const std::string path = folder.write("DemoDevice.ini", before);
    struct Case {
        const char* what;
        void (*spoil)(GatewaySettings&);
        const char* why;
    } cases[] = {
        {"SIP port 0", [](GatewaySettings& s) { s.sipPort = 0; },
         "GBT本地通信端口 0 不在1到65535之间"},
        {"server port 65536", [](GatewaySettings& s) { s.serverPort = 65536; },
         "端口 65536 不在1到65535之间"},
        {"server port -1", [](GatewaySettings& s) { s.serverPort = -1; },
         "端口 -1 不在1到65535之间"},
        {"line break in the password",
         [](GatewaySettings& s) { s.serverPassword = "x\n[Sip]\nPort=1"; },
         "密码 含有换行, 设置未保存"},
        {"carriage return in the ID", [](GatewaySettings& s) { s.serverUser = "a\rb"; },
         "用户名 含有换行, 设置未保存"},
    };
    for (const Case& c : cases) {
        GatewaySettings settings;
        c.spoil(settings);
        EXPECT_FALSE(save(settings, path)) << c.what;
        EXPECT_EQ(c.why, why) << c.what;
        EXPECT_EQ(before, ScratchFolder::read(path)) << c.what;
    }
    // A folder that is a file: not even root can write there.
    folder.write("blocked", "");
    const std::string blocked = folder.file("blocked/DemoDevice.ini");
    EXPECT_FALSE(save(GatewaySettings(), blocked));
    EXPECT_EQ("设置无法写入 " + blocked + " (Not a directory)", why);
}

TEST_F(GatewaySettingsTest, NoPasswordReachesALogLineOrTheReasonOfAFailedSave) {
    LogCapture log;
    std::string reasons;
    GatewaySettings settings;
    settings.serverPassword = "Pa55-in-the-log";
    save(settings, folder.file("DemoDevice.ini"));
    settings.serverPort = 0;
    save(settings, folder.file("DemoDevice.ini"));
    reasons += why;
    settings.serverPassword = "Pa55-in-the-log\n";
    save(settings, folder.file("DemoDevice.ini"));
    reasons += why;
    settings.serverPort = 5060;
    settings.serverPassword = "Pa55-in-the-log";
    save(settings, folder.file("missing/DemoDevice.ini"));
    reasons += why;
    reasons += settings.refusal();
    readFile("[Server]\nPort=bad\nPassword=Pa55-in-the-log\n[Sip]\nPort=70000\n");

    EXPECT_NE("", log.lines());  // the bad ports were logged
    EXPECT_EQ(std::string::npos, log.lines().find("Pa55")) << log.lines();
    EXPECT_NE("", reasons);
    EXPECT_EQ(std::string::npos, reasons.find("Pa55")) << reasons;
}

TEST_F(GatewaySettingsTest, SettingsADeviceCannotWorkWithAreRefusedNamingTheFieldAndItsValue) {
    GatewaySettings good;
    good.serverIp = "10.0.0.5";
    good.serverUser = "34020000001110000001";
    good.serverPassword = "Secret-9";
    EXPECT_EQ("", good.refusal());
    good.sipIp = "127.0.0.1";
    EXPECT_EQ("", good.refusal()) << "a local address is optional";

    struct Case {
        void (*spoil)(GatewaySettings&);
        const char* refusal;
    } cases[] = {
        {[](GatewaySettings& s) { s.serverIp = "not-an-ip"; },
         "服务器IP \"not-an-ip\" 不是IPv4地址"},
        {[](GatewaySettings& s) { s.serverIp = "999.1.1.1"; },
         "服务器IP \"999.1.1.1\" 不是IPv4地址"},
        {[](GatewaySettings& s) { s.serverIp = ""; }, "服务器IP \"\" 不是IPv4地址"},
        {[](GatewaySettings& s) { s.serverIp = "10.0.0.5 "; },
         "服务器IP \"10.0.0.5 \" 不是IPv4地址"},
        {[](GatewaySettings& s) { s.serverPort = 0; }, "端口 0 不在1到65535之间"},
        {[](GatewaySettings& s) { s.serverPort = 99999; }, "端口 99999 不在1到65535之间"},
        {[](GatewaySettings& s) { s.serverUser = ""; }, "用户名为空: 需要20位数字的设备ID"},
        {[](GatewaySettings& s) { s.serverUser = "3402000000111000000"; },
         "用户名 \"3402000000111000000\" 不是20位数字的设备ID"},
        {[](GatewaySettings& s) { s.serverUser = "34020000001110000001x"; },
         "用户名 \"34020000001110000001x\" 不是20位数字的设备ID"},
        {[](GatewaySettings& s) { s.serverUser = "3402000000111000000a"; },
         "用户名 \"3402000000111000000a\" 不是20位数字的设备ID"},
        {[](GatewaySettings& s) { s.sipIp = "localhost"; }, "GBT本地IP \"localhost\" 不是IPv4地址"},
        {[](GatewaySettings& s) { s.sipPort = 65536; }, "GBT本地通信端口 65536 不在1到65535之间"},
    };
    for (const Case& c : cases) {
        GatewaySettings spoilt = good;
        c.spoil(spoilt);
        EXPECT_EQ(c.refusal, spoilt.refusal());
    }
}

TEST_F(GatewaySettingsTest, ThePlatformRecordTakesTheSettingsOnlyWhenEveryTextFits) {
    GatewaySettings settings;
    settings.serverIp = "10.0.0.5";
    settings.serverPort = 15060;
    settings.serverDomain = "34020000002000000001";  // 20 digits: the field's capacity
    settings.serverUser = "34020000001320000001";
    settings.serverPassword = std::string(GBT_TEXT_SIZE - 1, 'p');
    GBT_ServerParam server{};
    ASSERT_TRUE(settings.toServerParam(server));
    EXPECT_STREQ("10.0.0.5", server.ip);
    EXPECT_EQ(15060, server.port);
    EXPECT_STREQ("34020000002000000001", server.serverId);
    EXPECT_STREQ("34020000001320000001", server.user);
    EXPECT_EQ(settings.serverPassword, server.password);

    struct Case {
        const char* what;
        void (*spoil)(GatewaySettings&);
    } cases[] = {
        {"21-digit ID", [](GatewaySettings& s) { s.serverDomain += "1"; }},
        {"long password", [](GatewaySettings& s) { s.serverPassword += "p"; }},
        {"long address", [](GatewaySettings& s) { s.serverIp = std::string(GBT_IP_SIZE, '1'); }},
        {"NUL in the user", [](GatewaySettings& s) { s.serverUser = std::string("a\0b", 3); }},
        {"port 0", [](GatewaySettings& s) { s.serverPort = 0; }},
    };
    for (const Case& c : cases) {
        GatewaySettings spoilt = settings;
        c.spoil(spoilt);
        GBT_ServerParam untouched{};
        untouched.port = 7;
        EXPECT_FALSE(spoilt.toServerParam(untouched)) << c.what;
        EXPECT_EQ(7, untouched.port) << c.what;
        EXPECT_STREQ("", untouched.ip) << c.what;
    }
}

}  // namespace
