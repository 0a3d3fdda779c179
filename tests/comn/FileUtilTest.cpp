/*
 * Tests the comn path-text helpers and file-system helpers. The pure string functions are checked
 * through tables of cases, and each case runs under SCOPED_TRACE so that a failure names its
 * input. The FileUtilTest fixture tests make real files and folders inside a ScratchFolder.
 * Several of these tests chdir into the scratch folder or into a very deep folder, so the fixture
 * records the working folder in SetUp and returns to it in TearDown. Without that, later tests
 * would resolve relative paths against whatever folder an earlier test left behind.
 */
#include "FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using testsupport::ScratchFolder;

class FileUtilTest : public ::testing::Test {
protected:
    // getcwd returns null when the working path does not fit the 4096-byte buffer, and ASSERT_NE
    // then stops the test before anything can change folders.
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        char current[4096];
        ASSERT_NE(nullptr, getcwd(current, sizeof(current)));
        previousDir = current;
    }
    // Going back to the recorded folder here keeps a chdir made inside one test from leaking into
    // the next test's relative paths.
    void TearDown() override { ASSERT_EQ(0, chdir(previousDir.c_str())); }

    // Every path a fixture test touches goes through this helper, so all created files stay inside
    // the scratch folder.
    std::string at(const std::string& relative) const { return folder.file(relative); }

    ScratchFolder folder;
    std::string previousDir;
};

// The vector is taken by value and sorted, so the comparison does not depend on the order in which
// the folder listing returns names.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A separator is added only when the folder is non-empty and does not already end in '/' or '\'.
// For example, "/var/log/" plus "a.log" keeps its single slash, and "dir" plus "" gives "dir/".
// Each case is run through the string/pointer, pointer/pointer and string/string forms of
// joinPath.
TEST(FilePathText, JoinPathAddsOneSeparatorOnlyWhereNeeded) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"", "a.log", "a.log"},
        {"/var/log", "a.log", "/var/log/a.log"},
        {"/var/log/", "a.log", "/var/log/a.log"},
        {"C:\\logs\\", "a.log", "C:\\logs\\a.log"},
        {"/", "a.log", "/a.log"},
        {"dir", "", "dir/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
        EXPECT_EQ(c.joined, comn::joinPath(std::string(c.folder), c.name));
        EXPECT_EQ(c.joined, comn::joinPath(c.folder, c.name));
        EXPECT_EQ(c.joined, comn::joinPath(std::string(c.folder), std::string(c.name)));
    }
    // A null folder is treated like an empty one, so only the name comes back.
    EXPECT_EQ("a", comn::joinPath(nullptr, "a"));
}

// splitPath returns the index of the last character from the set "/\". For example, "a\b/c.log"
// splits at the '/' at index 3, giving folder "a\b" and name "c.log". When there is no separator
// it returns -1 and leaves both outputs at "old", and that includes the empty path.
TEST(FilePathText, SplitPathSplitsAtTheLastOfEitherSeparator) {
    struct Case {
        const char* path;
        int position;
        const char* folder;
        const char* name;
    } cases[] = {
        {"a/b/c.log", 3, "a/b", "c.log"},   {"a\\b\\c.log", 3, "a\\b", "c.log"},
        {"a\\b/c.log", 3, "a\\b", "c.log"}, {"a/b\\c.log", 3, "a/b", "c.log"},
        {"logs/", 4, "logs", ""},           {"/x", 0, "", "x"},
        {"plain", -1, "old", "old"},        {"", -1, "old", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string folder = "old";
        std::string name = "old";
        EXPECT_EQ(c.position, comn::splitPath(c.path, "/\\", folder, name));
        EXPECT_EQ(c.folder, folder);
        EXPECT_EQ(c.name, name);
    }
}

// The extension starts at the last dot of the name, so "b.tar.gz" gives ".gz", while the dot in
// folder "cam.1" is ignored for "noext". A path without a separator is its own directory
// ("plain.txt"), but removeExtension still strips ".txt" from it.
TEST(FilePathText, NamePartsAcceptEitherSeparator) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* directory;
        const char* extension;
        const char* withoutExtension;
    } cases[] = {
        {"/rec/cam.1/a.ps", "a.ps", "/rec/cam.1", ".ps", "/rec/cam.1/a"},
        {"D:\\rec\\b.tar.gz", "b.tar.gz", "D:\\rec", ".gz", "D:\\rec\\b.tar"},
        {"/rec/cam.1/noext", "noext", "/rec/cam.1", "", "/rec/cam.1/noext"},
        {"plain.txt", "plain.txt", "plain.txt", ".txt", "plain"},
        {"plain", "plain", "plain", "", "plain"},
        {"dir/", "", "dir", "", "dir/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.fileName, comn::getFileName(c.path));
        EXPECT_EQ(c.directory, comn::getDirectory(c.path));
        EXPECT_EQ(c.extension, comn::getExtension(c.path));
        EXPECT_EQ(c.withoutExtension, comn::removeExtension(c.path));
    }
}

// Despite the Backslash in their names, these helpers accept either separator. appendBackslash
// adds '/' and returns true only when it added something, and it leaves an empty string alone.
TEST(FilePathText, SeparatorConversionAndTrailingSeparators) {
    std::string path = "a\\b/c\\";
    comn::toSlashPath(path);
    EXPECT_EQ("a/b/c/", path);
    comn::toBackslashPath(path);
    EXPECT_EQ("a\\b\\c\\", path);

    struct Case {
        const char* path;
        bool ends;
        bool appended;
        const char* afterAppend;
        const char* afterRemove;
    } cases[] = {
        {"", false, false, "", ""},
        {"dir", false, true, "dir/", "dir"},
        {"dir/", true, false, "dir/", "dir"},
        {"dir\\", true, false, "dir\\", "dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.ends, comn::endsWithBackslash(c.path));
        std::string appended = c.path;
        EXPECT_EQ(c.appended, comn::appendBackslash(appended));
        EXPECT_EQ(c.afterAppend, appended);
        std::string removed = c.path;
        comn::removeTrailingBackslash(removed);
        EXPECT_EQ(c.afterRemove, removed);
    }
}

// On a miss both split functions return false, put the whole text in before and clear after,
// rather than leaving "old" in place. In "a=b=c" the last '=' leaves "c" after it, and the first
// '=' leaves "b=c".
TEST(FilePathText, SplittingAtACharacter) {
    struct Case {
        const char* text;
        bool lastFound;
        const char* lastBefore;
        const char* lastAfter;
        bool firstFound;
        const char* firstBefore;
        const char* firstAfter;
    } cases[] = {
        {"a=b=c", true, "a=b", "c", true, "a", "b=c"},
        {"abc", false, "abc", "", false, "abc", ""},
        {"=x", true, "", "x", true, "", "x"},
        {"", false, "", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string before = "old";
        std::string after = "old";
        EXPECT_EQ(c.lastFound, comn::splitAtLast(c.text, '=', before, after));
        EXPECT_EQ(c.lastBefore, before);
        EXPECT_EQ(c.lastAfter, after);
        EXPECT_EQ(c.firstFound, comn::splitAtFirst(c.text, '=', before, after));
        EXPECT_EQ(c.firstBefore, before);
        EXPECT_EQ(c.firstAfter, after);
    }
    // findLastChar looks only at the first length characters. With length 3 it sees "a/b", so the
    // last '/' is at index 1.
    EXPECT_EQ(3, comn::findLastChar("a/b/c", 5, '/'));
    EXPECT_EQ(1, comn::findLastChar("a/b/c", 3, '/'));  // only the first three characters
    EXPECT_EQ(-1, comn::findLastChar("abc", 3, '/'));
}

// isShortcut needs a lowercase ".lnk" after a non-empty stem, so "a.LNK" and ".lnk" are false.
// hasInvalidNameChars flags '/', '\', ':', '?' and '"'. isPlainRelativeName is false for an empty
// name, for a leading '~', and for ".." anywhere, even inside "a..b".
TEST(FilePathText, NameChecks) {
    struct Case {
        const char* name;
        bool shortcut;
        bool invalidChars;
        bool plainRelative;
    } cases[] = {
        {"a.lnk", true, false, true},      {".lnk", false, false, false},
        {"a.LNK", false, false, true},     {"x/y", false, true, true},
        {"x\\y", false, true, true},       {"a:b", false, true, true},
        {"what?", false, true, true},      {"a\"b", false, true, true},
        {"../up", false, true, false},     {"~home", false, false, false},
        {"a..b", false, false, false},     {"", false, false, false},
        {"rec_01.ps", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shortcut, comn::isShortcut(c.name));
        EXPECT_EQ(c.invalidChars, comn::hasInvalidNameChars(c.name));
        EXPECT_EQ(c.plainRelative, comn::isPlainRelativeName(c.name));
    }
}

// Running "a/b/c" a second time shows that levels which already exist still count as success. A
// doubled separator such as "i//j" does not make the call fail.
TEST_F(FileUtilTest, CreateDirectoriesMakesEveryMissingLevel) {
    struct Case {
        const char* relative;
        const char* mustExist;
    } cases[] = {
        {"a/b/c", "a/b/c"}, {"a/b/c", "a/b/c"},    // all levels exist already
        {"d/e/", "d/e"},    {"f\\g\\h", "f/g/h"},  // a peer's separators make levels, not names
        {"i//j", "i/j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_TRUE(comn::createDirectories(at(c.relative).c_str()));
        EXPECT_TRUE(comn::isDirectory(at(c.mustExist).c_str()));
    }
    // Backslashes appended after the scratch path are also taken as level separators, so the call
    // creates k, l and m.
    EXPECT_TRUE(comn::createDirectoriesBackslash((at("k") + "\\l\\m").c_str()));
    EXPECT_TRUE(comn::isDirectory(at("k/l/m").c_str()));
}

// A level that is a regular file makes creation fail, and so do an empty path and a null path.
TEST_F(FileUtilTest, CreateDirectoriesFailsBelowAFileAndForAnEmptyPath) {
    folder.write("file", "x");
    EXPECT_FALSE(comn::createDirectories(at("file/sub").c_str()));
    EXPECT_FALSE(comn::createDirectories(""));
    EXPECT_FALSE(comn::createDirectories(nullptr));
}

// longest is kMaxPath - 1 characters long, which leaves room for the terminator, so "/y" pushes
// the path past the buffer. The expected result is a refusal with no shortened prefix created on
// disk, while longest itself can still be created. After chdir into longest, getFullPath("a") and
// the working folder of the deeper "y" are both over the limit, so each gives an empty string.
// TearDown can return because previousDir is absolute.
TEST_F(FileUtilTest, APathTooLongForTheBufferIsRefusedNotCut) {
    std::string base = at("");
    std::string longest = base + std::string(comn::kMaxPath - 1 - base.size(), 'x');
    std::string tooLong = longest + "/y";
    ASSERT_EQ(comn::kMaxPath - 1, longest.size());
    EXPECT_FALSE(comn::createDirectories(tooLong.c_str()));
    EXPECT_FALSE(comn::fileExists(longest.c_str()));  // no cut-off prefix was created
    EXPECT_FALSE(comn::createParentDirectory(tooLong + "/file.log"));
    EXPECT_TRUE(comn::createDirectories(longest.c_str()));
    EXPECT_EQ("", comn::getFullPath(tooLong.c_str()));

    ASSERT_EQ(0, chdir(longest.c_str()));
    EXPECT_EQ(longest, comn::getCurrentDir());
    EXPECT_EQ("", comn::getFullPath("a"));  // the working folder plus "/a" is too long
    ASSERT_EQ(0, mkdir("y", 0700));
    ASSERT_EQ(0, chdir("y"));
    EXPECT_EQ("", comn::getCurrentDir());
}

// Only the folders before the last separator are made, and the file itself is never created. A
// bare file name needs no folder, and the call still returns true.
TEST_F(FileUtilTest, CreateParentDirectoryMakesOnlyTheFoldersOfTheFile) {
    ASSERT_EQ(0, chdir(folder.path().c_str()));
    EXPECT_TRUE(comn::createParentDirectory("GbtDevice.log"));
    EXPECT_FALSE(comn::fileExists("GbtDevice.log"));
    EXPECT_TRUE(comn::createParentDirectory("logs/kit/GbtDevice.log"));
    EXPECT_TRUE(comn::isDirectory("logs/kit"));
    EXPECT_FALSE(comn::fileExists("logs/kit/GbtDevice.log"));
    EXPECT_TRUE(comn::createParentDirectory("win\\logs\\GbtDevice.log"));
    EXPECT_TRUE(comn::isDirectory("win/logs"));
}

// getFileSize gives 0 for a missing file. A second deleteFile fails because nothing is left to
// delete. ensureDirectory succeeds whether or not the folder exists, while createDirectory fails
// on a folder that already exists.
TEST_F(FileUtilTest, FilesAndFoldersAreToldApart) {
    std::string file = folder.write("data.ps", std::string(1234, 'p'));
    EXPECT_TRUE(comn::fileExists(file.c_str()));
    EXPECT_TRUE(comn::isFile(file.c_str()));
    EXPECT_FALSE(comn::isDirectory(file.c_str()));
    EXPECT_TRUE(comn::isDirectory(folder.path().c_str()));
    EXPECT_FALSE(comn::isFile(folder.path().c_str()));
    EXPECT_EQ(1234u, comn::getFileSize(file.c_str()));
    EXPECT_EQ(0u, comn::getFileSize(at("missing").c_str()));
    EXPECT_FALSE(comn::fileExists(at("missing").c_str()));
    EXPECT_FALSE(comn::fileExists(nullptr));

    EXPECT_TRUE(comn::deleteFile(file.c_str()));
    EXPECT_FALSE(comn::fileExists(file.c_str()));
    EXPECT_FALSE(comn::deleteFile(file.c_str()));

    std::string sub = at("sub");
    EXPECT_TRUE(comn::ensureDirectory(sub.c_str()));
    EXPECT_TRUE(comn::ensureDirectory(sub.c_str()));
    EXPECT_FALSE(comn::createDirectory(sub.c_str()));
    EXPECT_TRUE(comn::removeDirectory(sub.c_str()));
    EXPECT_FALSE(comn::isDirectory(sub.c_str()));
}

// Relative paths are resolved against the working folder. "." and ".." are removed, doubled
// slashes collapse, backslashes become slashes and a trailing slash is kept. ".." above the root
// stays at "/".
TEST_F(FileUtilTest, FullPathIsAbsoluteWithDotsResolved) {
    ASSERT_EQ(0, chdir(folder.path().c_str()));
    std::string here = comn::getCurrentDir();
    ASSERT_FALSE(here.empty());
    struct Case {
        const char* path;
        std::string full;
    } cases[] = {
        {"a.log", here + "/a.log"},          {"./x/../b.log", here + "/b.log"},
        {"sub\\c.log", here + "/sub/c.log"}, {"/var//log/./d.log", "/var/log/d.log"},
        {"/var/log/", "/var/log/"},          {"/../..", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.full, comn::getFullPath(c.path));
    }
    // An empty path gives an empty result rather than the working folder.
    EXPECT_EQ("", comn::getFullPath(""));
    std::string inPlace = "e.log";
    comn::makeFullPath(inPlace);
    EXPECT_EQ(here + "/e.log", inPlace);
}

// The folders are searched in array order, up to count of them. "two" holds rec.ps before "three"
// does, so "two" wins. When no folder holds the name, the bare name comes back unchanged, and with
// count 1 only "one" is searched.
TEST_F(FileUtilTest, FindInFoldersGivesTheFirstFolderHoldingTheName) {
    comn::createDirectories(at("one").c_str());
    comn::createDirectories(at("two").c_str());
    comn::createDirectories(at("three").c_str());
    folder.write("two/rec.ps", "x");
    folder.write("three/rec.ps", "x");
    std::string one = at("one");
    std::string two = at("two");
    std::string three = at("three");
    const char* folders[] = {one.c_str(), two.c_str(), three.c_str()};
    EXPECT_EQ(two + "/rec.ps", comn::findInFolders(folders, 3, "rec.ps"));
    EXPECT_EQ("none.ps", comn::findInFolders(folders, 3, "none.ps"));
    EXPECT_EQ("rec.ps", comn::findInFolders(folders, 1, "rec.ps"));
}

// Only entries directly inside the folder are reported, so d2/inner and d2/deep.ps do not appear.
// Folders and files go into separate lists, each by bare name.
TEST_F(FileUtilTest, ListingsReportFoldersOrFilesByBareName) {
    comn::createDirectories(at("d1").c_str());
    comn::createDirectories(at("d2/inner").c_str());
    folder.write("f1.ps", "x");
    folder.write("d2/deep.ps", "x");

    std::vector<std::string> folders;
    std::vector<std::string> files;
    EXPECT_TRUE(comn::listDirectory(folder.path(), folders));
    EXPECT_TRUE(comn::listFiles(folder.path(), files));
    EXPECT_EQ((std::vector<std::string>{"d1", "d2"}), sorted(folders));
    EXPECT_EQ(std::vector<std::string>{"f1.ps"}, files);

    std::vector<std::string> none;
    // A missing folder makes listFiles return false.
    EXPECT_FALSE(comn::listFiles(at("missing"), none));
}

// listFiles calls the predicate once per file name and stops as soon as it returns false. FirstTwo
// returns true after one name (1 < 2) and false after the second, so exactly two names are seen
// and the listing still reports success.
TEST_F(FileUtilTest, AListingStopsWhenThePredicateSaysSo) {
    for (const char* name : {"a", "b", "c", "d"}) {
        folder.write(name, "x");
    }
    struct FirstTwo : comn::FileNamePredicate {
        bool operator()(const char* name) override {
            seen.push_back(name);
            return seen.size() < 2;
        }
        std::vector<std::string> seen;
    } firstTwo;
    EXPECT_TRUE(comn::listFiles(folder.path(), firstTwo));
    EXPECT_EQ(2u, firstTwo.seen.size());
}

TEST_F(FileUtilTest, FileTimesAreSecondsSince1970) {
    std::string file = folder.write("t.ps", "x");
    // utimensat takes the access time first and the modification time second. The half second on
    // the second entry should not show up, because the getters return whole seconds.
    struct timespec times[2] = {{1700000000, 0}, {1710000000, 500000000}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
    EXPECT_EQ(1700000000, comn::getFileAccessTime(file.c_str()));
    EXPECT_EQ(1710000000, comn::getFileWriteTime(file.c_str()));
    // Creation time is only required to be non-negative here, while a missing file gives 0.
    EXPECT_GE(comn::getFileCreateTime(file.c_str()), 0);
    EXPECT_EQ(0, comn::getFileWriteTime(at("missing").c_str()));
    EXPECT_EQ(0, comn::getFileCreateTime(at("missing").c_str()));
}

// Its address lies inside the test program itself, so getModuleDir given that address should match
// the no-argument result.
int aFunctionOfThisProgram() { return 1; }

// The folder must be absolute with no trailing slash, and the comn_tests binary must be found in
// it.
TEST_F(FileUtilTest, ModuleDirIsTheFolderOfTheProgram) {
    std::string dir = comn::getModuleDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ('/', dir.front());
    EXPECT_NE('/', dir.back());
    EXPECT_TRUE(comn::isFile(comn::joinPath(dir, "comn_tests").c_str()));
    EXPECT_EQ(dir, comn::getModuleDir(reinterpret_cast<const void*>(&aFunctionOfThisProgram)));
    // A library's folder: the C library holds the standard output stream.
    std::string libc = comn::getModuleDir(static_cast<const void*>(stdout));
    EXPECT_NE(dir, libc);
    EXPECT_TRUE(comn::isDirectory(libc.c_str()));
}

// HOME is pointed at the scratch folder only around the call and is put back before the checks, so
// a failed check cannot leave it changed. The folder is expected as HOME plus "/Documents" and
// must exist afterwards.
TEST_F(FileUtilTest, DocumentsFolderIsCreatedUnderHome) {
    const char* previous = getenv("HOME");
    std::string saved = previous != nullptr ? previous : "";
    setenv("HOME", folder.path().c_str(), 1);
    std::string documents = comn::getDocumentsDir();
    setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(at("Documents"), documents);
    EXPECT_TRUE(comn::isDirectory(documents.c_str()));
}

}  // namespace
