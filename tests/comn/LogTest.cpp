/*
 * Checks the process-wide CLog logger through its public calls: level names, which writer kinds
 * addWriter takes, how settings files set each writer's level, prefix and on/off state, and how
 * log files are named, sized and rolled. It also covers messages with odd formats, many lines,
 * great length, many threads and reentry. Fixture tests run with a scratch folder as the working
 * directory and CLog reset before and after. Output is caught three ways: recordOutput fills
 * received, StreamCapture sends stdout or stderr to files, and log files are read back, with
 * maskTimes hiding stamps for exact comparison.
 */
#include "CLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogWriter.h"
#include "TestSupport.h"

namespace {

using testsupport::ScratchFolder;

// Gives '\0' past the end, so the pattern checks below can look ahead without bounds tests of
// their own; '\0' is neither a digit nor any separator they accept.
char charAt(const std::string& text, size_t position) {
    return position < text.size() ? text[position] : '\0';
}

// True when count characters from position are all digits; a run reaching past the end fails
// because charAt yields '\0' there, and the cast to unsigned char keeps std::isdigit defined for
// every byte.
bool digitsAt(const std::string& text, size_t position, size_t count) {
    for (size_t i = position; i < position + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(charAt(text, i)))) {
            return false;
        }
    }
    return true;
}

// The length of a time text "hh:mm:ss.mmm" at the position (three digits of
// milliseconds); 0 when there is none.
size_t timeTextAt(const std::string& text, size_t at) {
    // Checks the fixed layout of two digits, colon, two digits, colon, two digits, dot: for
    // "06:26:27.040" the separators sit at offsets 2, 5 and 8.
    if (!digitsAt(text, at, 2) || charAt(text, at + 2) != ':' || !digitsAt(text, at + 3, 2) ||
        charAt(text, at + 5) != ':' || !digitsAt(text, at + 6, 2) || charAt(text, at + 8) != '.') {
        return 0;
    }
    // Exactly three millisecond digits are required: a fourth digit at offset 12 rejects the
    // match, so "06:26:27.0401" stays unmasked instead of leaving a stray digit after the token.
    if (!digitsAt(text, at + 9, 3) ||
        std::isdigit(static_cast<unsigned char>(charAt(text, at + 12)))) {
        return 0;
    }
    return 12;
}

// The length of a date-time text "yyyy-mm-dd hh:mm:ss.mmm" at the position; 0 when none.
size_t dateTimeTextAt(const std::string& text, size_t at) {
    // The date part "yyyy-mm-dd " takes 11 characters, so "2024-03-05 06:26:27.040" yields 11 + 12
    // = 23.
    if (!digitsAt(text, at, 4) || charAt(text, at + 4) != '-' || !digitsAt(text, at + 5, 2) ||
        charAt(text, at + 7) != '-' || !digitsAt(text, at + 8, 2) || charAt(text, at + 10) != ' ') {
        return 0;
    }
    size_t time = timeTextAt(text, at + 11);
    return time == 0 ? 0 : 11 + time;
}

// The text with every date-time text replaced by "<DATETIME>" and every time
// text by "<TIME>", so that lines can be compared exactly.
std::string maskTimes(const std::string& text) {
    std::string masked;
    size_t at = 0;
    // Date-time is tried first at each position, or the time inside it would be masked alone,
    // giving "2024-03-05 <TIME>"; unmatched characters are copied one at a time, so text around
    // the stamps stays exact.
    while (at < text.size()) {
        if (size_t length = dateTimeTextAt(text, at)) {
            masked += "<DATETIME>";
            at += length;
        } else if (size_t length = timeTextAt(text, at)) {
            masked += "<TIME>";
            at += length;
        } else {
            masked += text[at++];
        }
    }
    return masked;
}

// What the host output function received, in order; it is called under the log's lock.
struct Received {
    int level;
    std::string text;
    // The length the log passed, kept apart from text, which is copied only up to its first NUL;
    // the length test compares the two.
    int length;
};
// Shared by every test that installs recordOutput and emptied in SetUp; pushes from many threads
// rely on the log calling the output function under its lock.
std::vector<Received> received;

// Matches the output function's signature; the last argument is ignored.
void recordOutput(int level, const char* text, int length, int) {
    received.push_back(Received{level, text, length});
}

// Sends everything written to one of the standard streams into a file while alive.
class StreamCapture {
public:
    // Flushes first so text already buffered goes to the old destination, saves a duplicate of the
    // stream's descriptor, then points the descriptor at a truncated file; closing target leaves
    // the stream's descriptor as the file's only holder.
    StreamCapture(FILE* stream, const std::string& file) : stream_(stream), file_(file) {
        std::fflush(stream_);
        saved_ = dup(fileno(stream_));
        int target = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(target, fileno(stream_));
        close(target);
    }
    ~StreamCapture() { finish(); }
    // Restores the stream only once, since saved_ then becomes -1, and returns what was captured;
    // a second call, as from the destructor, just rereads the file. The flush before dup2 pushes
    // the FILE buffer into the capture file, not the restored stream.
    std::string finish() {
        if (saved_ >= 0) {
            std::fflush(stream_);
            dup2(saved_, fileno(stream_));
            close(saved_);
            saved_ = -1;
        }
        return ScratchFolder::read(file_);
    }

private:
    FILE* stream_;
    std::string file_;
    int saved_ = -1;
};

class LogTest : public ::testing::Test {
protected:
    // An ASSERT here stops the test before its body. The working directory moves into the scratch
    // folder so relative names such as "app.log" or "level0.log" resolve inside it, and reset
    // drops writers left by any earlier test.
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        char current[4096];
        ASSERT_NE(nullptr, getcwd(current, sizeof(current)));
        previousDir = current;
        ASSERT_EQ(0, chdir(folder.path().c_str()));
        CLog::reset();
        received.clear();
    }
    void TearDown() override {
        // Resets before leaving the folder so no writer keeps writing into it after the test.
        CLog::reset();
        ASSERT_EQ(0, chdir(previousDir.c_str()));
    }

    // Writes a settings file and loads it.
    int loadSettings(const std::string& text) {
        // A readable settings file replaces every writer, so each call starts from that file
        // alone.
        return CLog::loadConfig(folder.write("GbtDevicelog.ini", text).c_str());
    }

    // One message at each level from 1 (debug) to 5 (fatal), named m1 to m5 so the expected text
    // shows which levels passed.
    static void logEveryLevel() {
        CLog::debug("m1\n");
        CLog::info("m2\n");
        CLog::warning("m3\n");
        CLog::error("m4\n");
        CLog::fatal("m5\n");
    }

    ScratchFolder folder;
    std::string previousDir;
};

TEST(LogLevelNames, NamesComeFromTheTableWithOutOfRangeLevelsClamped) {
    struct Case {
        int level;
        const char* name;
    } cases[] = {
        {-5, "all"},  {0, "all"},   {1, "debug"}, {2, "info"},    {3, "warning"},
        {4, "error"}, {5, "fatal"}, {6, "fatal"}, {100, "fatal"},
    };
    // Levels below 1 map to "all" and above 5 to "fatal", so every int has a name.
    for (const Case& c : cases) {
        EXPECT_STREQ(c.name, CLog::getLevelName(c.level)) << c.level;
    }
}

TEST_F(LogTest, AddWriterAcceptsOnlyTheKindsOfTheLog) {
    CLog::setOutputFunction(recordOutput);
    struct Case {
        int kind;
        int result;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 22}, {5, 22}, {-1, 22}};
    // Kind 0 writes to stdout and kind 3 to stderr, both unprefixed here with format 0.
    StreamCapture out(stdout, folder.file("stdout"));
    StreamCapture err(stderr, folder.file("stderr"));
    // Kinds 0 to 3 return 0 and 4, 5 and -1 return 22; the output function set above survives the
    // refused calls.
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, CLog::addWriter(c.kind, 0, 0)) << c.kind;
    }
    CLog::info("once\n");
    EXPECT_EQ("once\n", out.finish());
    EXPECT_EQ("once\n", err.finish());
    ASSERT_EQ(1u, received.size());  // kind 4 was not replaced by the refused calls
}

TEST_F(LogTest, AWriterGetsTheLevelsAtOrAboveItsSettingsLevel) {
    // Names match case-sensitively and only as the first word after "Level="; an unknown name or
    // no Level line lets every level through.
    struct Case {
        const char* levelLine;
        const char* expected;
    } cases[] = {
        {"Level=debug\n", "m1\nm2\nm3\nm4\nm5\n"},
        {"Level=warning\n", "m3\nm4\nm5\n"},
        {"Level=fatal\n", "m5\n"},
        {"Level=info extra\n", "m2\nm3\nm4\nm5\n"},  // the first word counts
        {"Level=all\n", "m1\nm2\nm3\nm4\nm5\n"},
        {"Level=Info\n", "m1\nm2\nm3\nm4\nm5\n"},    // no such name: every level
        {"Level = info\n", "m1\nm2\nm3\nm4\nm5\n"},  // the key is "Level ", not "Level"
        {"", "m1\nm2\nm3\nm4\nm5\n"},
    };
    // Each case gets its own file, since the previous file keeps its earlier output while the next
    // load replaces the writer.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levelLine);
        std::string file = "level" + std::to_string(index++) + ".log";
        ASSERT_EQ(0, loadSettings("[File]\nFileName=" + file + "\nEnabled=1\n" + c.levelLine));
        logEveryLevel();
        EXPECT_EQ(c.expected, ScratchFolder::read(folder.file(file)));
    }
}

TEST_F(LogTest, TheFormatSettingChoosesTheLinePrefix) {
    // The value is split at commas without trimming: with both words present the date-time prefix
    // wins in either order, while " datetime" after a comma and space is not recognized. An empty
    // or unknown value leaves the message bare; a prefix is the stamp, a space, the level name and
    // " | ".
    struct Case {
        const char* formatLine;
        const char* masked;
    } cases[] = {
        {"Format=datetime\n", "<DATETIME> info | hello\n"},
        {"Format=time\n", "<TIME> info | hello\n"},
        {"Format=datetime,time\n", "<DATETIME> info | hello\n"},
        {"Format=time,datetime\n", "<DATETIME> info | hello\n"},
        {"Format=time, datetime\n", "<TIME> info | hello\n"},
        {"Format=time,other\n", "<TIME> info | hello\n"},
        {"Format=other\n", "hello\n"},
        {"Format=\n", "hello\n"},
        {"", "hello\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formatLine);
        std::string file = "format" + std::to_string(index++) + ".log";
        ASSERT_EQ(0, loadSettings("[File]\nFileName=" + file + "\nEnabled=true\n" + c.formatLine));
        CLog::info("hello\n");
        std::string line = ScratchFolder::read(folder.file(file));
        // maskTimes turns the clock-dependent stamp into a fixed token so the whole line can be
        // compared.
        EXPECT_EQ(c.masked, maskTimes(line));
    }
}

TEST_F(LogTest, TheEnabledSettingTurnsAWriterOnOnlyForTrueOrOne) {
    // Only the exact first words "true" and "1" turn the file writer on; "TRUE", "yes", "0", an
    // empty value or no line leave it off, and text after the first word, such as " ; on", is
    // ignored.
    struct Case {
        const char* enabledLine;
        bool on;
    } cases[] = {
        {"Enabled=true\n", true},   {"Enabled=1\n", true},
        {"Enabled=1 ; on\n", true}, {"Enabled=TRUE\n", false},
        {"Enabled=yes\n", false},   {"Enabled=0\n", false},
        {"Enabled=\n", false},      {"", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabledLine);
        std::string file = "enabled" + std::to_string(index++) + ".log";
        ASSERT_EQ(0, loadSettings("[File]\nFileName=" + file + "\n" + c.enabledLine));
        CLog::info("hello\n");
        // A writer that is off never creates its file, so existence alone tells the cases apart.
        EXPECT_EQ(c.on, ScratchFolder::exists(folder.file(file)));
    }
}

TEST_F(LogTest, SettingsThatTurnEverythingOnFeedConsoleAndFile) {
    StreamCapture out(stdout, folder.file("stdout"));
    // The console takes debug and up with a date-time prefix, the file info and up with a time
    // prefix, so the debug line reaches only stdout; the file lies in a logs subfolder that the
    // test itself never creates.
    ASSERT_EQ(0, loadSettings("[Console]\nEnabled=true\nLevel=debug\nFormat=datetime\n"
                              "[File]\nFileName=logs/GbtDevice.log\nMaxSize=10\nRollCount=2\n"
                              "Enabled=1\nLevel=info\nFormat=time\n"));
    CLog::debug("first %d\n", 1);
    CLog::info("second %s\n", "two");
    std::string console = out.finish();
    EXPECT_EQ("<DATETIME> debug | first 1\n<DATETIME> info | second two\n", maskTimes(console));
    std::string file = ScratchFolder::read(folder.file("logs/GbtDevice.log"));
    EXPECT_EQ("<TIME> info | second two\n", maskTimes(file));
}

TEST_F(LogTest, ADebugSectionWithoutEnabledLeavesTheDebuggerWriterOff) {
    StreamCapture out(stdout, folder.file("stdout"));
    StreamCapture err(stderr, folder.file("stderr"));
    // A [Debug] section without Enabled leaves stderr empty. The console, with no Level or Format
    // line, passes the error line unprefixed, and [Syslog] output is not captured.
    ASSERT_EQ(0, loadSettings("[Console]\nEnabled=true\n[Debug]\nLevel=debug\nFormat=time\n"
                              "[Syslog]\nEnabled=true\n"));
    CLog::error("seen once\n");
    EXPECT_EQ("seen once\n", out.finish());
    EXPECT_EQ("", err.finish());
}

TEST_F(LogTest, TheDebuggerWriterWritesToStandardError) {
    StreamCapture err(stderr, folder.file("stderr"));
    // Kind 3 with level 0 and format 1: every level, with a date-time prefix.
    ASSERT_EQ(0, CLog::addWriter(3, 0, 1));
    CLog::warning("to the debugger %d\n", 3);
    std::string text = err.finish();
    EXPECT_EQ("<DATETIME> warning | to the debugger 3\n", maskTimes(text));
}

TEST_F(LogTest, TheDebuggerWriterKeepsQuietWhereStandardErrorIsStandardOutput) {
    // As in a terminal, or with "2>&1": both streams lead to one file.
    StreamCapture out(stdout, folder.file("both"));
    // stderr's descriptor is saved and then made a copy of stdout's, so both streams lead into the
    // same capture file.
    const int savedError = dup(STDERR_FILENO);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    // With console and debugger writers both on, the line appears once, so the debugger writer
    // stays quiet when its stream is the same as stdout.
    ASSERT_EQ(0, CLog::addWriter(0, 0, 1));
    ASSERT_EQ(0, CLog::addWriter(3, 0, 1));
    CLog::warning("shown once\n");
    // Pushes anything buffered for stderr into the shared file before stderr is put back.
    std::fflush(stderr);
    dup2(savedError, STDERR_FILENO);
    close(savedError);
    EXPECT_EQ("<DATETIME> warning | shown once\n", maskTimes(out.finish()));
}

TEST_F(LogTest, AMessageIsNeverUsedAsAFormatByAWriter) {
    // Holds %s, %n and %d; passed as an argument, it must come out unchanged from every writer
    // rather than be read as a format a second time.
    const char tricky[] = "100%s %n %d\n";
    StreamCapture out(stdout, folder.file("stdout"));
    StreamCapture err(stderr, folder.file("stderr"));
    CLog::addWriter(0, 0, 0);
    CLog::addWriter(3, 0, 0);
    // The file name is set before kind 2 is added, so the new writer opens plain.log.
    CLog::setLogFile("plain.log", 1, 1);
    CLog::addWriter(2, 0, 0);
    CLog::info("%s", tricky);
    EXPECT_EQ(tricky, out.finish());
    EXPECT_EQ(tricky, err.finish());
    EXPECT_EQ(tricky, ScratchFolder::read(folder.file("plain.log")));
}

TEST_F(LogTest, EveryLineOfAMessageGetsThePrefixOnConsoleDebuggerAndFile) {
    // Each line, empty ones included, gets its own prefix; "\r\n" is kept as it came, and a final
    // line without a break is prefixed but gets no added break.
    struct Case {
        const char* message;
        const char* masked;
    } cases[] = {
        {"answer:\r\nv=0\r\ns=Play\r\n",
         "<DATETIME> info | answer:\r\n<DATETIME> info | v=0\r\n<DATETIME> info | s=Play\r\n"},
        {"one\n\nthree\n", "<DATETIME> info | one\n<DATETIME> info | \n<DATETIME> info | three\n"},
        {"first\nlast without a break",
         "<DATETIME> info | first\n<DATETIME> info | last without a break"},
        {"\n", "<DATETIME> info | \n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Without a prefix flag the message goes out as it came.
        for (int format : {1, 0}) {
            // A fresh name per pass gives fresh capture and log files, and addWriter for a kind
            // already present replaces the previous pass's writer, so nothing is doubled.
            std::string name = "lines" + std::to_string(index++);
            StreamCapture out(stdout, folder.file(name + ".out"));
            StreamCapture err(stderr, folder.file(name + ".err"));
            CLog::setLogFile((name + ".log").c_str(), 10, 2);
            for (int kind : {0, 2, 3}) {
                ASSERT_EQ(0, CLog::addWriter(kind, 0, format));
            }
            CLog::info("%s", c.message);
            // The messages carry no stamps of their own, so masking leaves the unprefixed
            // expectation unchanged.
            std::string expected = format != 0 ? c.masked : c.message;
            EXPECT_EQ(expected, maskTimes(out.finish()));
            EXPECT_EQ(expected, maskTimes(err.finish()));
            EXPECT_EQ(expected, maskTimes(ScratchFolder::read(folder.file(name + ".log"))));
        }
    }
}

TEST_F(LogTest, AddingAWriterTwiceKeepsOnlyTheSecond) {
    StreamCapture out(stdout, folder.file("stdout"));
    // The second call for kind 0 replaces the first: level 4 passes only error and fatal and
    // format 0 drops the prefix, so the output has neither "dropped" nor a stamp.
    CLog::addWriter(0, 0, 1);
    CLog::addWriter(0, 4, 0);
    CLog::info("dropped\n");
    CLog::error("kept\n");
    EXPECT_EQ("kept\n", out.finish());
}

TEST_F(LogTest, MessagesOfAnyLengthArriveWhole) {
    CLog::setOutputFunction(recordOutput);
    // Lengths lie on both sides of 1024, far beyond it, and at 0; the final 'Z' shows the tail was
    // not cut, and an empty message still arrives as a call of length 0.
    for (size_t length : {size_t(0), size_t(1023), size_t(1024), size_t(1025), size_t(3000)}) {
        SCOPED_TRACE(length);
        received.clear();
        std::string text(length, 'a');
        if (length > 0) {
            text.back() = 'Z';
        }
        CLog::info("%s", text.c_str());
        // Arguments after the long text are formatted in the second pass as well.
        CLog::log(5, "%s|%d|%s", text.c_str(), 42, "end");
        ASSERT_EQ(2u, received.size());
        EXPECT_EQ(text, received[0].text);
        EXPECT_EQ(static_cast<int>(length), received[0].length);
        EXPECT_EQ(text + "|42|end", received[1].text);
        // CLog::log takes the level directly; 5 is fatal.
        EXPECT_EQ(5, received[1].level);
    }
}

TEST_F(LogTest, AnUnreadableSettingsFileLeavesTheWritersAsTheyWere) {
    CLog::setOutputFunction(recordOutput);
    // An unreadable file returns 2 and an empty or null name returns 0; in all three cases the
    // output function set above stays and receives the next message.
    EXPECT_EQ(2, CLog::loadConfig(folder.file("missing.ini").c_str()));
    EXPECT_EQ(0, CLog::loadConfig(""));
    EXPECT_EQ(0, CLog::loadConfig(nullptr));
    CLog::info("still here\n");
    ASSERT_EQ(1u, received.size());

    EXPECT_EQ(0, loadSettings("[Console]\nEnabled=0\n"));  // a readable file replaces them all
    CLog::info("gone\n");
    EXPECT_EQ(1u, received.size());
}

TEST_F(LogTest, SetLogFileFillsInDefaultsForAnEmptyNameAndSize) {
    CLog::addWriter(2, 0, 0);
    // An empty name becomes "app.log" in the working directory, and a size and roll count of 0 are
    // accepted.
    EXPECT_EQ(0, CLog::setLogFile("", 0, 0));
    CLog::info("default\n");
    EXPECT_EQ("default\n", ScratchFolder::read(folder.file("app.log")));
}

TEST_F(LogTest, SetLogFileMovesThePresentFileWriter) {
    CLog::setLogFile("a.log", 10, 2);
    CLog::addWriter(2, 0, 0);
    CLog::info("one\n");
    // Renaming acts on the file writer already added: later messages go to b.log while a.log keeps
    // what it had.
    CLog::setLogFile("b.log", 10, 2);
    CLog::info("two\n");
    EXPECT_EQ("one\n", ScratchFolder::read(folder.file("a.log")));
    EXPECT_EQ("two\n", ScratchFolder::read(folder.file("b.log")));
}

TEST_F(LogTest, AFileNameLongerThanTheNameArrayIsRefused) {
    CLog::setLogFile("kept.log", 10, 2);
    CLog::addWriter(2, 0, 0);
    // folder.file joins the folder path, a slash and the name, so the name's length makes the
    // whole path exactly 255 characters. One more is refused with 22, the writer stays on kept.log
    // and no file of the long name appears.
    std::string fits = folder.file(std::string(255 - folder.path().size() - 1, 'n'));
    ASSERT_EQ(255u, fits.size());
    std::string tooLong = fits + "x";
    EXPECT_EQ(22, CLog::setLogFile(tooLong.c_str(), 10, 2));
    CLog::info("one\n");
    EXPECT_EQ("one\n", ScratchFolder::read(folder.file("kept.log")));
    EXPECT_FALSE(ScratchFolder::exists(tooLong));

    // At 255 characters the name is accepted and the writer switches to that file.
    EXPECT_EQ(0, CLog::setLogFile(fits.c_str(), 10, 2));
    CLog::info("two\n");
    EXPECT_EQ("two\n", ScratchFolder::read(fits));
}

TEST_F(LogTest, AMaximumSizeBeyondThirtyTwoBitsIsLimitedNotWrapped) {
    // 4096 MB and its multiples wrap to 0 bytes in 32 bits: every message would roll.
    for (int maxSizeMB : {4096, 8192, 2147483647}) {
        SCOPED_TRACE(maxSizeMB);
        std::string name = "big" + std::to_string(maxSizeMB) + ".log";
        CLog::setLogFile(name.c_str(), maxSizeMB, 1);
        CLog::addWriter(2, 0, 0);
        CLog::info("one\n");
        CLog::info("two\n");
        EXPECT_EQ("one\ntwo\n", ScratchFolder::read(folder.file(name)));
        EXPECT_FALSE(ScratchFolder::exists(folder.file(name + ".1")));
    }
}

TEST_F(LogTest, TheMaximumSizeIsCountedInMegabytes) {
    // MaxSize=1 means 1048576 bytes; each message is 1023 'x' plus '\n', 1024 bytes, so 1024
    // messages reach exactly the limit.
    ASSERT_EQ(0, loadSettings("[File]\nFileName=mb.log\nMaxSize=1\nRollCount=1\nEnabled=1\n"));
    std::string line(1023, 'x');
    for (int i = 0; i < 1024; ++i) {  // exactly 1 MB: the last message rolls the file
        CLog::info("%s\n", line.c_str());
    }
    // The write that reaches the limit rolls at once: mb.log becomes mb.log.1 holding all 1048576
    // bytes, and mb.log does not exist until the next message.
    EXPECT_FALSE(ScratchFolder::exists(folder.file("mb.log")));
    EXPECT_EQ(1048576u, ScratchFolder::read(folder.file("mb.log.1")).size());
    CLog::info("after\n");
    EXPECT_EQ("after\n", ScratchFolder::read(folder.file("mb.log")));
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleaveAndEveryWriterSeesOneOrder) {
    // The output function and a file writer both receive every line, so their concatenations can
    // be compared for order.
    CLog::setOutputFunction(recordOutput);
    CLog::setLogFile("threads.log", 10, 2);
    CLog::addWriter(2, 0, 0);
    const int kThreads = 4;
    const int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i) {
                // timeString goes in as an argument, so a stamp torn by another thread would fail
                // the mask check below.
                CLog::info("thread %d message %d %s\n", t, i, CLog::timeString());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::string inOrder;
    for (const Received& message : received) {
        inOrder += message.text;
    }
    // The file must equal the output function's texts joined in received order: whole lines, in
    // one order for both writers.
    EXPECT_EQ(inOrder, ScratchFolder::read(folder.file("threads.log")));
    std::istringstream lines(inOrder);
    std::string line;
    std::set<std::string> distinct;
    while (std::getline(lines, line)) {
        // getline drops the '\n', so the last word is the stamp alone; the rest, thread and
        // message numbers, must give 4 × 200 = 800 distinct lines, so none was lost or repeated.
        EXPECT_EQ("<TIME>", maskTimes(line.substr(line.rfind(' ') + 1))) << line;
        distinct.insert(line.substr(0, line.rfind(' ')));
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kMessages), distinct.size());
}

// Counts calls of logAgainFromInside; only the first call logs again, so the nesting stops after
// one level.
int reentryDepth = 0;
void logAgainFromInside(int level, const char* text, int length, int format) {
    recordOutput(level, text, length, format);
    if (reentryDepth++ == 0) {
        CLog::warning("from inside the writer\n");
    }
}

TEST_F(LogTest, AWriterThatLogsAgainDoesNotDeadlock) {
    reentryDepth = 0;
    CLog::setOutputFunction(logAgainFromInside);
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // Logging runs on its own thread so a deadlock shows up as a timed-out wait instead of a hung
    // test.
    std::thread logger([&done] {
        CLog::info("outer\n");
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "the log deadlocked on a nested message\n");
        std::abort();  // the blocked thread can never be joined
    }
    logger.join();
    // The outer text is recorded before the nested message is logged, so it comes first, and the
    // nested warning is delivered rather than dropped.
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ("outer\n", received[0].text);
    EXPECT_EQ("from inside the writer\n", received[1].text);
}

TEST(LogTimeText, MillisecondsAlwaysTakeThreeDigits) {
    // struct tm counts years from 1900 and months from 0, so these fields give 2024-03-05
    // 06:26:27.
    struct tm time {};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 6;
    time.tm_min = 26;
    time.tm_sec = 27;
    const struct {
        int milliseconds;
        const char* dateTime;
        const char* timeOnly;
    } cases[] = {
        {40, "2024-03-05 06:26:27.040", "06:26:27.040"},
        {2, "2024-03-05 06:26:27.002", "06:26:27.002"},
        {0, "2024-03-05 06:26:27.000", "06:26:27.000"},
        {999, "2024-03-05 06:26:27.999", "06:26:27.999"},
    };
    for (const auto& c : cases) {
        char text[64];
        // true asks for date and time, false for the time alone; milliseconds are zero-padded, so
        // 2 gives ".002".
        detail::formatTimeText(text, sizeof(text), time, c.milliseconds, true);
        EXPECT_STREQ(c.dateTime, text);
        detail::formatTimeText(text, sizeof(text), time, c.milliseconds, false);
        EXPECT_STREQ(c.timeOnly, text);
    }
}

TEST(LogTimeText, TimeTextsHaveTheirLayoutAndBelongToTheCallingThread) {
    EXPECT_EQ("<DATETIME>", maskTimes(CLog::dateTimeString()));
    EXPECT_EQ("<TIME>", maskTimes(CLog::timeString()));

    // The pointers differ, so each thread has its own buffer; theirs is only compared, never read,
    // after its thread ends.
    const char* mine = CLog::timeString();
    const char* theirs = nullptr;
    std::thread([&theirs] { theirs = CLog::timeString(); }).join();
    EXPECT_NE(mine, theirs);  // another thread never rewrites this thread's text
}

}  // namespace
