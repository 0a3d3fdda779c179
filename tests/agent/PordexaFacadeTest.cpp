// The kit facade: its version, the process-wide edition, and the process-wide
// services its objects start and stop.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "CLog.h"
#include "Pordexa.h"
#include "RecordFiles.h"
#include "TestSupport.h"

namespace {

/// A record file of 50 H.264 frames in folder.
std::string writeRecord(const testsupport::ScratchFolder& folder, const std::string& name) {
    const std::string path = folder.file(name);
    // EXPECT rather than ASSERT lets a failed write still return the path, so the test that uses
    // it fails on the source instead of stopping inside this helper.
    EXPECT_TRUE(testsupport::writeBytes(path, records::makeRecord(0, 50, 90000)));
    return path;
}

// Copies the path into the fixed url field with snprintf, so a path longer than the field is cut
// to fit and still ends in a terminator; the start and end times span two seconds.
GBT_RecordUrl recordUrl(const std::string& path) {
    GBT_RecordUrl record{};
    std::snprintf(record.url, sizeof record.url, "%s", path.c_str());
    record.startTime = 1700000000;
    record.endTime = 1700000002;
    return record;
}

TEST(PordexaFacadeTest, ASourceOfOneFileOpensOnlyOverAReadableRecordFile) {
    testsupport::ScratchFolder folder;
    // Three refusals: a null path, a file that does not exist, and the folder itself, which exists
    // but is no record file.
    EXPECT_EQ(nullptr, gbt::Pordexa::createStreamSource(nullptr, 0, 0));
    EXPECT_EQ(nullptr, gbt::Pordexa::createStreamSource(folder.file("none.ps").c_str(), 0, 0));
    EXPECT_EQ(nullptr, gbt::Pordexa::createStreamSource(folder.path().c_str(), 0, 0));

    MStreamSource* source =
        gbt::Pordexa::createStreamSource(writeRecord(folder, "a.ps").c_str(), 0, 0);
    ASSERT_NE(nullptr, source);
    MFormat format{};
    // The codec comes from the record's content, which writeRecord filled with H.264 frames.
    EXPECT_TRUE(source->getFormat(&format));
    EXPECT_EQ(MCODEC_H264, format.codec);
    gbt::Pordexa::destroyStreamSource(source);
    // Destroying null is accepted and does nothing the test can see.
    gbt::Pordexa::destroyStreamSource(nullptr);
}

TEST(PordexaFacadeTest, ASourceOfSeveralRecordsSkipsPathsTooLongAndNeedsOneRecord) {
    testsupport::ScratchFolder folder;
    // The first path is 301 characters, so recordUrl cuts it; that record is skipped and the
    // source opens over the second record alone.
    GBT_RecordUrl records[2] = {recordUrl("/" + std::string(300, 'x')),
                                recordUrl(writeRecord(folder, "b.ps"))};
    MStreamSource* source = gbt::Pordexa::createStreamSource(records, 2, 0, 0);
    ASSERT_NE(nullptr, source);
    gbt::Pordexa::destroyStreamSource(source);
    // With only the long record, or a count of zero, or a null array, no record is usable and no
    // source is made.
    EXPECT_EQ(nullptr, gbt::Pordexa::createStreamSource(records, 1, 0, 0));
    EXPECT_EQ(nullptr, gbt::Pordexa::createStreamSource(records + 1, 0, 0, 0));
    EXPECT_EQ(nullptr, gbt::Pordexa::createStreamSource(nullptr, 2, 0, 0));
}

TEST(PordexaFacadeTest, TheVersionIsFixedAndTheEditionIs2016UntilSet) {
    // The edition is process-wide, so the test puts 2016 back; otherwise later tests would start
    // from 2022.
    EXPECT_STREQ("1.0.1", gbt::Pordexa::getVersion());
    EXPECT_EQ(GBT_VERSION_2016, gbt::Pordexa::getGbtVersion());
    gbt::Pordexa::setGbtVersion(GBT_VERSION_2022);
    EXPECT_EQ(GBT_VERSION_2022, gbt::Pordexa::getGbtVersion());
    gbt::Pordexa::setGbtVersion(GBT_VERSION_2016);
}

TEST(PordexaFacadeTest, OnlyTheFirstLiveObjectSetsTheLogUp) {
    testsupport::ScratchFolder folder;
    char previous[4096] = {};
    // The log settings file is read from the current directory, so the test moves into the scratch
    // folder and saves the old directory to come back to.
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(folder.path().c_str()));
    auto settings = [&](const std::string& file) {
        folder.write("GbtDevicelog.ini", "[File]\nFileName=" + file + "\nEnabled=1\n");
    };
    settings("first.log");
    {
        gbt::Pordexa first;
        // The settings now name second.log, but second, copy and the assignment all start while
        // first is alive, so none of them sets the log up again.
        settings("second.log");
        gbt::Pordexa second;
        gbt::Pordexa copy(second);
        copy = first;
        CLog::info("while three live\n");
    }
    EXPECT_NE(std::string::npos,
              testsupport::ScratchFolder::read(folder.file("first.log")).find("while three live"));
    EXPECT_FALSE(testsupport::ScratchFolder::exists(folder.file("second.log")));
    {
        // Once every object is gone, the next one is again the first live object and reads the
        // settings, which by now name second.log.
        gbt::Pordexa again;
        CLog::info("after all went\n");
    }
    EXPECT_NE(std::string::npos,
              testsupport::ScratchFolder::read(folder.file("second.log")).find("after all went"));
    // Resets the log so it stops writing into the scratch folder, then returns to the saved
    // directory.
    CLog::reset();
    ASSERT_EQ(0, chdir(previous));
}

}  // namespace
