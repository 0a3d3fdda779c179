#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Files, folders and paths. Paths are written with '/'; a '\' in a stored path
// or one sent by a peer is accepted as a separator wherever a path is split.
// Where a path passes through a fixed buffer it may hold at most
// kMaxPath - 1 characters: a longer one is refused (false or an empty result),
// never cut. Every function may be called from any thread; none takes a lock.
namespace comn {

/// The size of the path buffers, the terminating NUL included.
constexpr size_t kMaxPath = 260;

/// Receives the names of a folder listing.
class FileNamePredicate {
public:
    virtual ~FileNamePredicate() = default;
    /// One bare name (no folder part); true to go on with the listing, false to stop it.
    virtual bool operator()(const char* name) = 0;
};

/// Collects the names of a listing into a container of std::string.
template <class Container>
class FileNameContainer : public FileNamePredicate {
public:
    explicit FileNameContainer(Container& names) : names_(&names) {}
    bool operator()(const char* name) override {
        names_->push_back(name);
        return true;
    }

private:
    Container* names_;
};

/// A file or a folder exists at the path.
bool fileExists(const char* path);
/// The size in bytes of the file; 0 when it cannot be opened.
uint64_t getFileSize(const char* path);
/// out := the whole content of the file. False, out unchanged, when it cannot be
/// opened or read.
bool readWholeFile(const char* path, std::string& out);
/// The folder of the module that holds the address (null: the host program), with no
/// trailing separator except for "/" itself; empty when the system names no file or
/// the name is too long.
std::string getModuleDir(const void* address = nullptr);

/// folder, then '/' when the folder is not empty and does not end in a separator, then name.
std::string joinPath(const std::string& folder, const char* name);
std::string joinPath(const char* folder, const char* name);
std::string joinPath(const std::string& folder, const std::string& name);
/// Every '\' becomes '/', in place.
void toSlashPath(std::string& path);
/// Every '/' becomes '\', in place (the form a Windows peer writes).
void toBackslashPath(std::string& path);

/// Creates the missing folders above the file at path. True when there is nothing
/// to create (also for a bare name) or all were created.
bool createParentDirectory(const std::string& path);
/// Creates every missing folder of the path, level by level ('/' and '\' separate).
/// True when the whole path exists afterwards; false on a failed creation or a path
/// longer than kMaxPath - 1.
bool createDirectories(const char* path);
/// As createDirectories, but only '\' separates levels.
bool createDirectoriesBackslash(const char* path);
/// Creates one folder; false when it cannot (also when it exists).
bool createDirectory(const char* path);
/// True when the folder exists, else creates it.
bool ensureDirectory(const char* path);
bool deleteFile(const char* path);
/// Removes an empty folder.
bool removeDirectory(const char* path);
bool isDirectory(const char* path);
/// Something exists at the path and it is not a folder.
bool isFile(const char* path);

/// The absolute form of the path: relative to the working folder, "." and ".."
/// resolved by name, separators made '/'. Empty on failure or when too long.
std::string getFullPath(const char* path);
/// getFullPath in place; the path is left as it was when that fails.
void makeFullPath(std::string& path);
/// The working folder; empty when it cannot be read or is too long.
std::string getCurrentDir();
/// The user's documents folder ($HOME/Documents), created when missing; empty
/// when there is no home folder.
std::string getDocumentsDir();

/// The part after the last separator; the whole path when there is none.
std::string getFileName(const std::string& path);
/// The part before the last separator; the whole path when there is none.
std::string getDirectory(const std::string& path);
/// The extension of the file name with its dot; empty when the name has none.
std::string getExtension(const std::string& path);
/// The path without the extension of its file name; the whole path when it has none.
std::string removeExtension(const std::string& path);
/// Appends '/' unless the path is empty or already ends in a separator; true when added.
bool appendBackslash(std::string& path);
/// Removes one trailing separator ('/' or '\'), when there is one.
void removeTrailingBackslash(std::string& path);
/// The path ends in a separator ('/' or '\').
bool endsWithBackslash(const std::string& path);

/// The last position of c in the first length characters of text; -1 when none.
int findLastChar(const char* text, size_t length, char c);
/// Splits the text at the last (first) c into before and after; without one,
/// before = the whole text, after = empty, and the result is false.
bool splitAtLast(const char* text, char c, std::string& before, std::string& after);
bool splitAtFirst(const char* text, char c, std::string& before, std::string& after);
/// Splits at the last character of path that is one of separators: folder = the part
/// before it, name = the part after it; gives its position. -1 when the path is empty
/// or holds none (folder and name untouched then).
int splitPath(const std::string& path, const char* separators, std::string& folder,
              std::string& name);

/// The full path of name in the first of count folders that holds it; name itself
/// when none does.
std::string findInFolders(const char* const* folders, int count, const char* name);

/// Seconds since 1970 of the file's creation (0 when the file system does not record
/// it), last access and last write; 0 when the file cannot be reached.
int64_t getFileCreateTime(const char* path);
int64_t getFileAccessTime(const char* path);
int64_t getFileWriteTime(const char* path);
/// Seconds since 1970 of a file time of the system.
int64_t fileTimeToUnix(const struct timespec& fileTime);

/// The name is longer than four characters and ends in ".lnk".
bool isShortcut(const char* name);
/// The name holds one of / \ | ? < > * " :
bool hasInvalidNameChars(const char* name);
/// Not empty, does not begin with "." or "~" and holds no "..".
bool isPlainRelativeName(const std::string& name);

/// Hands each sub-folder of folder (not "." and "..") to the predicate until it
/// gives false; does not descend. False when the folder cannot be read.
bool listDirectory(const std::string& folder, FileNamePredicate& predicate);
/// As listDirectory, for every entry that is not a folder.
bool listFiles(const std::string& folder, FileNamePredicate& predicate);
bool listDirectory(const std::string& folder, std::vector<std::string>& names);
bool listFiles(const std::string& folder, std::vector<std::string>& names);

}  // namespace comn
