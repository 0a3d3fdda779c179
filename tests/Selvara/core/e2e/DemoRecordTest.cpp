// The demonstration record that the run command makes when there is none: ffmpeg's
// test pattern with A-law sound, muxed by the kit, played by the kit's source.

#include <gtest/gtest.h>

#include <string>

#include "MediaRecords.h"
#include "Pordexa.h"
#include "TestSupport.h"

namespace {

TEST(DemoRecord, TheRunCommandMakesARecordTheKitPlaysWhenNoneExistsAndKeepsOneThatDoes) {
    if (!testsupport::havePrograms({"ffmpeg"})) {
        GTEST_SKIP() << "ffmpeg comes with scripts/setup-debian.sh";
    }
    testsupport::ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string record = folder.file("record/demo.ps");
    const std::string command =
        std::string(DEMO_RECORD_SCRIPT) + " " + DEMO_RECORD_PROGRAM + " " + record;
    std::string output;
    ASSERT_EQ(0, testsupport::run(command, &output, 120000)) << output;

    MStreamSource* source = gbt::Pordexa::createStreamSource(record.c_str(), 0, 0);
    ASSERT_NE(nullptr, source);
    MFormat format{};
    EXPECT_TRUE(source->getFormat(&format));
    EXPECT_EQ(MCODEC_H264, format.codec);
    EXPECT_EQ(MCODEC_PCMA, format.audioCodec);
    gbt::Pordexa::destroyStreamSource(source);

    folder.write("record/demo.ps", "the operator's own record");
    ASSERT_EQ(0, testsupport::run(command, &output, 120000)) << output;
    EXPECT_EQ("the operator's own record", testsupport::ScratchFolder::read(record));
}

}  // namespace
