/*
 * Tests comn::IniFile and its Section type. The tests cover loading text verbatim line by line,
 * lookups by exact or case-folded names, typed getters that parse the start of a stored value, and
 * saving that writes sections, entries and comments back in their order. The fixture's loaded
 * helper writes the given text to in.ini in a scratch folder, loads it and returns the object.
 * folderEntries lists that folder so that save tests can check that no extra file is left behind.
 */
#include "IniFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using testsupport::ScratchFolder;

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.valid()); }

    // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only be used in
    // functions returning void. A failed load is therefore reported, but the object is still
    // returned.
    comn::IniFile loaded(const std::string& text, bool ignoreCase = false) {
        comn::IniFile ini(ignoreCase);
        EXPECT_TRUE(ini.load(folder.write("in.ini", text).c_str()));
        return ini;
    }

    // "." and ".." are skipped, and the readdir order is kept as it comes, so callers compare only
    // empty or single-entry results.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        DIR* dir = opendir(folder.path().c_str());
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
        return names;
    }

    ScratchFolder folder;
};

struct LookupCase {
    const char* behaviour;
    const char* text;
    const char* section;
    const char* key;
    bool found;
    const char* value;  // the whole stored value when found
};

// The key is the text before the first '=' and the value is everything after it, with nothing
// trimmed. A CR before the LF is dropped. A section name runs from the first '[' after leading
// blanks up to the last ']'. When a section or key appears twice, the first one wins. Lines whose
// first non-blank character is ';' or '#' are comments, not keys.
TEST_F(IniFileTest, LinesAreStoredExactlyAsWritten) {
    const LookupCase cases[] = {
        {"blanks around the equals sign belong to the key", "[Log]\nLevel = info\n", "Log", "Level",
         false, ""},
        {"blanks around the equals sign belong to the value", "[Log]\nLevel = info\n", "Log",
         "Level ", true, " info"},
        {"a value keeps later equals signs", "[A]\nk=a=b\n", "A", "k", true, "a=b"},
        {"keys before the first section line", "k=v\n[A]\nx=y\n", "", "k", true, "v"},
        {"a CR LF line end is not part of the value", "[A]\r\nk=v\r\n", "A", "k", true, "v"},
        {"a CR LF line end is not part of the section name", "[A]\r\nk=v", "A", "k", true, "v"},
        {"the name runs to the last bracket", "[a]b]\nk=v\n", "a]b", "k", true, "v"},
        {"without a closing bracket the name keeps the opening one", "[abc\nk=v\n", "[abc", "k",
         true, "v"},
        {"blanks before a section line", " \t[A]\nk=v\n", "A", "k", true, "v"},
        {"an indented key keeps its blanks", "[A]\n  k=v\n", "A", "  k", true, "v"},
        {"the last line needs no line end", "[A]\nk=v", "A", "k", true, "v"},
        {"an empty value", "[A]\nk=\n", "A", "k", true, ""},
        {"the first of two sections of one name", "[A]\nk=1\n[A]\nk=2\n", "A", "k", true, "1"},
        {"the first of two equal keys", "[A]\nk=1\nk=2\n", "A", "k", true, "1"},
        {"a semicolon line is a comment", "[A]\n;k=v\n", "A", ";k", false, ""},
        {"a hash line is a comment", "[A]\n  #k=v\n", "A", "  #k", false, ""},
        {"section names are compared exactly", "[A]\nk=v\n", "a", "k", false, ""},
        {"keys are compared exactly", "[A]\nKey=v\n", "A", "key", false, ""},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.behaviour);
        comn::IniFile ini = loaded(c.text);
        EXPECT_EQ(c.found, ini.hasKey(c.section, c.key));
        EXPECT_EQ(c.found ? c.value : "<none>", ini.getString(c.section, c.key, "<none>"));
    }
}

// With case folding, setValue on "CONSOLE"/"enabled" updates the existing entry instead of adding
// a section, so the count stays 1. A prefix such as "consol" still does not match.
TEST_F(IniFileTest, IgnoreCaseMatchesSectionsAndKeysWithoutLetterCase) {
    comn::IniFile exact = loaded("[Console]\nEnabled=1\n", false);
    comn::IniFile folded = loaded("[Console]\nEnabled=1\n", true);
    EXPECT_FALSE(exact.hasKey("console", "ENABLED"));
    EXPECT_TRUE(folded.hasKey("console", "ENABLED"));
    EXPECT_FALSE(folded.hasKey("consol", "enabled"));
    folded.setValue("CONSOLE", "enabled", "0");
    EXPECT_EQ(1, folded.getSectionCount());
    EXPECT_EQ("0", folded.getString("Console", "Enabled", ""));
}

// getValue takes the first word separated by spaces or tabs. It returns true whenever the key
// exists, even when the value holds no word, and then leaves out unchanged. Only a missing key
// returns false.
TEST_F(IniFileTest, GetValueGivesTheFirstWordAndLeavesOutForAValueWithoutOne) {
    struct Case {
        const char* stored;
        const char* word;
    } cases[] = {
        {"two words", "two"}, {" \tlead", "lead"},  {"word\tnext", "word"},
        {"", "untouched"},    {"   ", "untouched"}, {"a", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        comn::IniFile ini;
        ini.setValue("S", "k", c.stored);
        std::string out = "untouched";
        EXPECT_TRUE(ini.getValue("S", "k", out));
        EXPECT_EQ(c.word, out);
        EXPECT_EQ(c.stored, ini.getString("S", "k", "x"));
    }
    std::string out = "untouched";
    comn::IniFile ini;
    EXPECT_FALSE(ini.getValue("S", "k", out));
    EXPECT_EQ("untouched", out);
}

// getInt accepts leading blanks, one sign and digits, and stops at the first other character, so
// "12abc" gives 12. A value out of int range, a doubled sign or a blank after the sign leaves out
// at 99, yet the call still returns true because the key exists.
TEST_F(IniFileTest, GetIntReadsTheLeadingIntegerOrLeavesOutAlone) {
    struct Case {
        const char* stored;
        int expected;
    } cases[] = {
        {"42", 42},  {" -7", -7}, {"+5", 5},           {"\t 3 MB", 3}, {"12abc", 12},
        {"abc", 99}, {"", 99},    {"99999999999", 99}, {"+-5", 99},    {"- 5", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        comn::IniFile ini;
        ini.setValue("S", "k", c.stored);
        int out = 99;
        EXPECT_TRUE(ini.getInt("S", "k", out));
        EXPECT_EQ(c.expected, out);
        out = 99;
        // The Section form gives the same results. "S" is the only section, so it is at index 0.
        EXPECT_TRUE(ini.getSection(0)->getInt("k", out));
        EXPECT_EQ(c.expected, out);
    }
    int out = 99;
    comn::IniFile ini;
    EXPECT_FALSE(ini.getInt("S", "k", out));
}

// The decimal mark is a dot and an exponent is accepted. "1,5" stops at the comma and gives 1.0.
TEST_F(IniFileTest, GetDoubleReadsTheLeadingNumberWithADot) {
    struct Case {
        const char* stored;
        double expected;
    } cases[] = {
        {"1.5", 1.5}, {" -0.25x", -0.25}, {"1,5", 1.0}, {"x", 99.0}, {"", 99.0}, {"+2e3", 2000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        comn::IniFile::Section section("S");
        section.setValue("k", c.stored);
        double out = 99.0;
        EXPECT_TRUE(section.getDouble("k", out));
        EXPECT_DOUBLE_EQ(c.expected, out);
    }
}

// setlocale may overwrite the string it returned on a later call, so the old name is copied before
// the switch. The locale is restored before the check so that a failure cannot leave it changed.
// If the decimal-comma locale is not installed, the test is skipped.
TEST_F(IniFileTest, NumbersDoNotFollowTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    comn::IniFile::Section section("S");
    section.setValue("k", "116.397128");
    double out = 0;
    EXPECT_TRUE(section.getDouble("k", out));
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_DOUBLE_EQ(116.397128, out);
}

// Only the first word counts, and it must be exactly "true" or "1", compared case-sensitively. So
// "true extra" is true, while "10" and "TRUE" are false.
TEST_F(IniFileTest, GetBoolIsTrueOnlyForTrueOrOne) {
    struct Case {
        const char* stored;
        bool expected;
    } cases[] = {
        {"true", true},  {"1", true},    {"  1", true}, {"true extra", true},
        {"TRUE", false}, {"yes", false}, {"0", false},  {"10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        comn::IniFile ini;
        ini.setValue("S", "k", c.stored);
        bool out = !c.expected;
        EXPECT_TRUE(ini.getBool("S", "k", out));
        EXPECT_EQ(c.expected, out);
    }
    bool out = true;
    comn::IniFile ini;
    EXPECT_FALSE(ini.getBool("S", "k", out));
    EXPECT_TRUE(out);
}

// getText returns the whole value with its blanks kept. An empty or missing value makes it return
// false and leave out untouched.
TEST_F(IniFileTest, GetTextRefusesAnEmptyValueAndKeepsBlanks) {
    comn::IniFile ini = loaded("[S]\nempty=\nfull= a b \n");
    std::string out = "untouched";
    EXPECT_FALSE(ini.getText("S", "empty", out));
    EXPECT_FALSE(ini.getText("S", "missing", out));
    EXPECT_EQ("untouched", out);
    EXPECT_TRUE(ini.getText("S", "full", out));
    EXPECT_EQ(" a b ", out);
}

// Header, unnamed section, comments above entries and above section lines,
// comment text without a marker, and a comment left at the end of the file.
const char kMixedFile[] =
    "; header one\n# header two\n\ntop=1\n[A]\n; about k\nk = v\n; above B\n[B]\nx=y\n  \n"
    "z=w\n; dangling\n";
// The expected saved text keeps the header comments first, writes the unnamed section as "[]" and
// puts a blank line before each section line. The comment above [B] is moved below it and onto the
// first entry x, the blank-only line "  " is kept, and the trailing comment with no entry after it
// is dropped.
const char kMixedSaved[] =
    "; header one\n# header two\n"
    "\n[]\ntop=1\n"
    "\n[A]\n; about k\nk = v\n"
    "\n[B]\n; above B\nx=y\n  \nz=w\n";

// Each LF becomes CR LF, so the CR LF input must load and save to exactly the same LF-only text.
std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

TEST_F(IniFileTest, SaveWritesBackSectionsEntriesAndCommentsInFileOrder) {
    for (const std::string& input : {std::string(kMixedFile), withCrLf(kMixedFile)}) {
        SCOPED_TRACE(input);
        comn::IniFile ini = loaded(input);
        EXPECT_EQ("; header one\n# header two\n", ini.getHeaderComment());
        EXPECT_EQ("; above B\n", ini.getComment("B", "x"));
        std::string out = folder.file("out.ini");
        ASSERT_TRUE(ini.save(out.c_str()));
        EXPECT_EQ(kMixedSaved, ScratchFolder::read(out));
    }
}

// A comment before the first section line counts as a header only when it comes before any entry.
// Here the unnamed section and [A] make 2 sections.
TEST_F(IniFileTest, AFileStartingWithAnEntryHasNoHeaderComment) {
    comn::IniFile ini = loaded("k=v\n; c\n[A]\n");
    EXPECT_EQ("", ini.getHeaderComment());
    EXPECT_EQ(2, ini.getSectionCount());
}

// Lookups see only the first [A], but saving still writes out both sections.
TEST_F(IniFileTest, BothSectionsOfOneNameAreSaved) {
    comn::IniFile ini = loaded("[A]\nk=1\n[A]\nk=2\n");
    ASSERT_TRUE(ini.save(folder.file("out.ini").c_str()));
    EXPECT_EQ("\n[A]\nk=1\n\n[A]\nk=2\n", ScratchFolder::read(folder.file("out.ini")));
}

// Changing an existing key keeps its place. A new key goes to the end of its section and a new
// section goes to the end of the file. setComment takes the marker and the line end as part of its
// text. addSection fails for a name that already exists and adds an empty section, saved as just
// its header line, for a new name.
TEST_F(IniFileTest, ChangesAppendAtTheEndAndKeepTheOrder) {
    comn::IniFile ini = loaded("[A]\na=1\nb=2\n[B]\nc=3\n");
    ini.setValue("A", "b", std::string("20"));
    ini.setValue("A", "new", "x");
    ini.setValue("C", "d", "4");
    ini.setComment("B", "c", "; third\n");
    ini.removeKey("A", "a");
    EXPECT_FALSE(ini.addSection("B"));
    EXPECT_TRUE(ini.addSection("D"));
    ASSERT_TRUE(ini.save(folder.file("out.ini").c_str()));
    EXPECT_EQ("\n[A]\nb=20\nnew=x\n\n[B]\n; third\nc=3\n\n[C]\nd=4\n\n[D]\n",
              ScratchFolder::read(folder.file("out.ini")));

    // After A is removed, B, C and D remain, which makes 3 sections.
    ini.removeSection("A");
    ini.clearAllComments();
    EXPECT_FALSE(ini.hasSection("A"));
    EXPECT_EQ("", ini.getComment("B", "c"));
    EXPECT_EQ(3, ini.getSectionCount());
    EXPECT_EQ(1, ini.getEntryCount("C"));
    EXPECT_EQ(0, ini.getEntryCount("missing"));
}

// An index below 0 or at or past the section count gives null.
TEST_F(IniFileTest, GetSectionRefusesAnIndexOutOfRange) {
    comn::IniFile ini = loaded("[A]\nk=v\n");
    ASSERT_NE(nullptr, ini.getSection(0));
    EXPECT_EQ("A", ini.getSection(0)->name);
    EXPECT_EQ(nullptr, ini.getSection(1));
    EXPECT_EQ(nullptr, ini.getSection(-1));
}

// Neither a missing file, a folder nor a null path replaces what was loaded before, so "v" is
// still there.
TEST_F(IniFileTest, AFailedLoadLeavesTheObjectUnchanged) {
    comn::IniFile ini = loaded("[A]\nk=v\n");
    EXPECT_FALSE(ini.load(folder.file("missing.ini").c_str()));
    EXPECT_FALSE(ini.load(folder.path().c_str()));  // a folder cannot be read as a file
    EXPECT_FALSE(ini.load(nullptr));
    EXPECT_EQ("v", ini.getString("A", "k", ""));
}

// A target that already exists keeps its 0600 bits after it is replaced.
TEST_F(IniFileTest, SaveKeepsTheTargetsPermissionBits) {
    std::string target = folder.write("secret.ini", "old");
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    comn::IniFile ini;
    ini.setValue("S", "Password", "x");
    ASSERT_TRUE(ini.save(target.c_str()));
    struct stat info {};
    ASSERT_EQ(0, stat(target.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
}

// The expected 0644 is 0666 with umask 022 removed. The old umask is restored before the ASSERT so
// that a failure cannot leave it set.
TEST_F(IniFileTest, SaveGivesANewFileTheModeThatTheUmaskAllows) {
    mode_t previous = umask(022);
    comn::IniFile ini;
    ini.setValue("S", "k", "v");
    bool saved = ini.save(folder.file("new.ini").c_str());
    umask(previous);
    ASSERT_TRUE(saved);
    struct stat info {};
    ASSERT_EQ(0, stat(folder.file("new.ini").c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 07777);
}

// An explicit mode wins over both a umask of 0 and the 0644 that the existing file had.
TEST_F(IniFileTest, SaveWithAModeGivesNewAndExistingFilesExactlyThoseBits) {
    const std::string existing = folder.write("open.ini", "old");
    ASSERT_EQ(0, chmod(existing.c_str(), 0644));
    mode_t previous = umask(0);  // a umask that would let everyone read a new file
    comn::IniFile ini;
    ini.setValue("Server", "Password", "x");
    const bool savedNew = ini.save(folder.file("new.ini").c_str(), 0600);
    const bool savedExisting = ini.save(existing.c_str(), 0600);
    umask(previous);
    ASSERT_TRUE(savedNew);
    ASSERT_TRUE(savedExisting);
    for (const std::string& path : {folder.file("new.ini"), existing}) {
        struct stat info {};
        ASSERT_EQ(0, stat(path.c_str(), &info));
        EXPECT_EQ(0600u, info.st_mode & 07777) << path;
    }
}

TEST_F(IniFileTest, SaveReplacesTheFileInOneStepAndLeavesNoTemporaryFile) {
    std::string target = folder.write("settings.ini", "\n[Old]\nk=v\n");
    std::ifstream openedBefore(target, std::ios::binary);  // a reader in the middle of a read
    comn::IniFile ini;
    ini.setValue("New", "k", "v");
    ASSERT_TRUE(ini.save(target.c_str()));

    std::string seenByOldReader((std::istreambuf_iterator<char>(openedBefore)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ("\n[Old]\nk=v\n", seenByOldReader);
    EXPECT_EQ("\n[New]\nk=v\n", ScratchFolder::read(target));
    EXPECT_EQ(std::vector<std::string>{"settings.ini"}, folderEntries());
}

// A missing parent folder, a folder as the target and an empty path all fail, and no partial or
// temporary file is left behind.
TEST_F(IniFileTest, SaveFailsWhereNoFileCanBeCreated) {
    comn::IniFile ini;
    ini.setValue("S", "k", "v");
    EXPECT_FALSE(ini.save(folder.file("missing/out.ini").c_str()));
    EXPECT_FALSE(ini.save(folder.path().c_str()));  // the target is a folder
    EXPECT_FALSE(ini.save(""));
    EXPECT_TRUE(folderEntries().empty());
}

}  // namespace
