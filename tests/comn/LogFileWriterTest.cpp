/*
 * Tests detail::FileLogWriter, which takes a path, a maximum size in bytes and a roll count. It
 * appends messages to the file, renames the file to numbered names when its size reaches the
 * maximum, and can be moved to another path. writeMessage uses level 2 with flag 0, which writes
 * the text with no prefix. Flag 2 adds a time and level-name prefix, and that prefix counts toward
 * the size. After a roll the file is reopened only when the next message arrives.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "FileLogWriter.h"
#include "TestSupport.h"

namespace {

using testsupport::ScratchFolder;

class LogFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.valid()); }

    // The byte count is passed explicitly, so the text needs no terminator to be measured.
    static void writeMessage(detail::FileLogWriter& writer, const std::string& text) {
        writer.write(2, text.c_str(), static_cast<int>(text.size()), 0);
    }

    ScratchFolder folder;
};

// With a maximum of 10, each 10-byte "message-N\n" rolls on its own. rolledName(1) holds the
// newest roll and higher numbers hold older ones. A roll count of 3 keeps messages 5, 4 and 3 and
// discards older ones, and a roll count of 0 keeps nothing at all.
TEST_F(LogFileWriterTest, RollingKeepsTheNewestFilesUpToTheRollCount) {
    // Each message reaches the maximum size on its own, so every message rolls.
    struct Case {
        int rollCount;
        const char* rolled1;
        const char* rolled2;
        const char* rolled3;
    } cases[] = {
        {0, nullptr, nullptr, nullptr},
        {1, "message-5\n", nullptr, nullptr},
        {2, "message-5\n", "message-4\n", nullptr},
        {3, "message-5\n", "message-4\n", "message-3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rollCount);
        std::string path = folder.file("roll" + std::to_string(c.rollCount) + ".log");
        detail::FileLogWriter writer(path, 10, c.rollCount);
        for (int i = 1; i <= 5; ++i) {
            writeMessage(writer, "message-" + std::to_string(i) + "\n");
        }
        EXPECT_FALSE(ScratchFolder::exists(path));  // reopened only by the next message
        const char* expected[] = {c.rolled1, c.rolled2, c.rolled3, nullptr};
        for (int index = 1; index <= 4; ++index) {
            std::string rolled = writer.rolledName(index);
            if (expected[index - 1] == nullptr) {
                EXPECT_FALSE(ScratchFolder::exists(rolled)) << rolled;
            } else {
                EXPECT_EQ(expected[index - 1], ScratchFolder::read(rolled)) << rolled;
            }
        }
    }
}

// The 20 bytes already in the file count toward the size. 20 plus 10 is 30, which is below 31, so
// no roll happens yet. Adding "x\n" makes 32, which is at or above 31, so the whole file moves to
// ".1" and "fresh" then starts a new file.
TEST_F(LogFileWriterTest, TheSizeCountsWhatTheFileHeldWhenOpened) {
    std::string path = folder.write("old.log", std::string(20, 'o'));
    detail::FileLogWriter writer(path, 31, 1);
    writeMessage(writer, "123456789\n");
    EXPECT_EQ(std::string(20, 'o') + "123456789\n", ScratchFolder::read(path));
    writeMessage(writer, "x\n");  // 32 bytes now: rolled
    EXPECT_FALSE(ScratchFolder::exists(path));
    EXPECT_EQ(std::string(20, 'o') + "123456789\nx\n", ScratchFolder::read(path + ".1"));
    writeMessage(writer, "fresh\n");
    EXPECT_EQ("fresh\n", ScratchFolder::read(path));
}

// Two lines of 20 + 2 bytes make 44, which equals the maximum, so reaching the maximum exactly is
// enough to roll.
TEST_F(LogFileWriterTest, TheSizeCountsThePrefixOfEveryLine) {
    // "hh:mm:ss.mmm info | " is 20 bytes: two prefixed lines make 44 bytes, the maximum.
    std::string path = folder.file("lines.log");
    detail::FileLogWriter writer(path, 44, 1);
    std::string text = "a\nb\n";
    writer.write(2, text.c_str(), static_cast<int>(text.size()), 2);
    EXPECT_FALSE(ScratchFolder::exists(path));
    EXPECT_EQ(44u, ScratchFolder::read(path + ".1").size());
}

// The missing logs/kit folders are created when the file is opened.
TEST_F(LogFileWriterTest, OpeningCreatesTheMissingFoldersOfThePath) {
    std::string path = folder.file("logs/kit/GbtDevice.log");
    detail::FileLogWriter writer(path, 1000, 2);
    writeMessage(writer, "hello\n");
    EXPECT_EQ("hello\n", ScratchFolder::read(path));
}

// While a folder stands at the path, opening fails and "lost" is dropped. After rmdir, the next
// message retries the open and is written.
TEST_F(LogFileWriterTest, AFileThatCannotBeOpenedDropsMessagesAndIsTriedAgain) {
    std::string path = folder.file("blocked.log");
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));  // a folder where the file should be
    detail::FileLogWriter writer(path, 1000, 2);
    writeMessage(writer, "lost\n");
    ASSERT_EQ(0, rmdir(path.c_str()));
    writeMessage(writer, "kept\n");
    EXPECT_EQ("kept\n", ScratchFolder::read(path));
}

// A null path is refused and the writer stays on first.log. A good path moves the writer, creates
// its sub folder, and makes rolledName follow the new path.
TEST_F(LogFileWriterTest, SetFileMovesTheWriterAndRefusesANullPath) {
    std::string first = folder.file("first.log");
    std::string second = folder.file("sub/second.log");
    detail::FileLogWriter writer(first, 1000, 2);
    writeMessage(writer, "one\n");
    EXPECT_FALSE(writer.setFile(nullptr));
    writeMessage(writer, "two\n");
    EXPECT_TRUE(writer.setFile(second.c_str()));
    writeMessage(writer, "three\n");
    EXPECT_EQ("one\ntwo\n", ScratchFolder::read(first));
    EXPECT_EQ("three\n", ScratchFolder::read(second));
    EXPECT_EQ(second + ".2", writer.rolledName(2));
}

// Level 3 is written as "warning" in the prefix, just before the "|" separator.
TEST_F(LogFileWriterTest, APrefixFlagWritesTheLevelNameBeforeTheMessage) {
    std::string path = folder.file("prefix.log");
    detail::FileLogWriter writer(path, 1000, 2);
    std::string text = "warned\n";
    writer.write(3, text.c_str(), static_cast<int>(text.size()), 2);
    std::string line = ScratchFolder::read(path);
    EXPECT_NE(std::string::npos, line.find(" warning | warned\n")) << line;
}

}  // namespace
