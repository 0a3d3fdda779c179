/*
 * Tests AppConfig's INI lookups, copying and process instance. Each test writes an INI file into a
 * scratch folder and loads it. The file then checks that a key without a dot falls in section App,
 * that empty or absent keys report false and leave the output untouched, that copies share one
 * loaded store, and that a failed load keeps the earlier state.
 */
#include "AppConfig.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "Singleton.h"
#include "TestSupport.h"

namespace {

using testsupport::ScratchFolder;

TEST(AppConfig, AKeyNamesItsSectionBeforeTheFirstDotAndSectionAppWithoutOne) {
    ScratchFolder folder;
    AppConfig config;
    ASSERT_TRUE(config.load(folder.write(
        "a.ini", "[App]\nLanguage=zh\n[Server]\nUser=\nDomain=a.b.c\n[Sip]\nIP=  10.0.0.1 \n")));
    std::string value = "untouched";
    EXPECT_TRUE(config.get("Language", value));
    EXPECT_EQ("zh", value);
    EXPECT_TRUE(config.get("Server.Domain", value));
    EXPECT_EQ("a.b.c", value);
    EXPECT_TRUE(config.get("Sip.IP", value));
    // Spaces around the value are kept, not trimmed.
    EXPECT_EQ("  10.0.0.1 ", value);  // the whole stored value

    value = "untouched";
    EXPECT_FALSE(config.get("Server.User", value));  // empty counts as missing
    EXPECT_FALSE(config.get("Server.Port", value));
    EXPECT_FALSE(config.get("Nowhere.Key", value));
    EXPECT_EQ("untouched", value);
    EXPECT_EQ("fallback", config.getString("Server.User", "fallback"));
    // "a.b.c" does not parse as a number, so the default 7 comes back.
    EXPECT_EQ(7, config.getInt("Server.Domain", 7));
}

TEST(AppConfig, CopiesShareWhatAnyOfThemLoadedAndAFailedLoadChangesNothing) {
    ScratchFolder folder;
    AppConfig config;
    // The copy is made before the load, yet it sees the loaded port.
    AppConfig copy = config;
    const std::string path = folder.write("a.ini", "[Sip]\nPort=7070\n");
    ASSERT_TRUE(config.load(path));
    EXPECT_EQ(7070, copy.getInt("Sip.Port", 0));
    EXPECT_EQ(path, config.getPath());

    EXPECT_FALSE(config.load(folder.file("missing.ini")));
    EXPECT_EQ(path, config.getPath());
    EXPECT_EQ(7070, config.getInt("Sip.Port", 0));
}

TEST(AppConfig, TheProcessInstanceAndTheDefaultFileLiveBesideTheProgram) {
    AppConfig& instance = comn::Singleton<AppConfig>::instance();
    EXPECT_EQ(&instance, &comn::Singleton<AppConfig>::instance());
    const std::string path = AppConfig::defaultPath();
    EXPECT_EQ("/DemoDevice.ini", path.substr(path.rfind('/')));
    // The default file sits in the folder of the running test binary.
    EXPECT_EQ(0, access((path.substr(0, path.rfind('/')) + "/Selvara_core_tests").c_str(), F_OK));
}

}  // namespace
