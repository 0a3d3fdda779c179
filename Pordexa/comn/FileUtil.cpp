/*
 * Wraps POSIX file, folder and path calls for the rest of the program. Paths are split at either
 * '/' or '\' and handed to the system with '/'. Nested folders are created level by level along
 * the path. A full path is resolved as text, without touching the file system. Listings open a
 * folder and feed each entry name to a caller's predicate.
 */
#include "FileUtil.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace comn {

namespace {

const char kSeparators[] = "/\\";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Below kMaxPath, leaving room for the terminating NUL of a kMaxPath buffer.
bool fitsPathBuffer(const std::string& path) { return path.size() < kMaxPath; }

bool makeFolder(const std::string& path) {
    // EEXIST counts as success, so a level that appeared after the fileExists check does not fail
    // the walk.
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// Creates every missing level of path, a level ending at each character for which
// isLevelEnd holds; the system sees the path with '/' separators.
template <typename IsLevelEnd>
bool createLevels(const char* path, IsLevelEnd isLevelEnd) {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    std::string original = path;
    if (!fitsPathBuffer(original)) {
        return false;
    }
    // Levels are found on the original text, so createDirectoriesBackslash can tell '\' from '/',
    // while the system is given the slashed copy.
    std::string slashed = original;
    toSlashPath(slashed);
    // Starting at 1 keeps a leading separator from yielding an empty prefix: "/a/b" creates "/a"
    // here and "/a/b" below.
    for (size_t i = 1; i < original.size(); ++i) {
        if (isLevelEnd(original[i])) {
            std::string prefix = slashed.substr(0, i);
            if (!fileExists(prefix.c_str()) && !makeFolder(prefix)) {
                return false;
            }
        }
    }
    // A trailing separator means the last level was already made in the loop: "a/b/" made "a/b" at
    // its final '/'.
    if (isLevelEnd(original.back())) {
        return true;
    }
    return fileExists(slashed.c_str()) || makeFolder(slashed);
}

// The folder of a file name: the part before its last '/', "/" for a file in
// the root, the whole name when it has no '/'.
std::string folderOfFile(const std::string& fileName) {
    size_t slash = fileName.rfind('/');
    if (slash == std::string::npos) {
        return fileName;
    }
    return slash == 0 ? std::string("/") : fileName.substr(0, slash);
}

std::string hostProgramFile() {
    char buffer[kMaxPath];
    // readlink adds no NUL, so the returned length bounds the string; a result that fills the
    // whole buffer may be cut and is refused.
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(length));
}

// The host program is named by its command line, libraries by the absolute
// path they were loaded from.
std::string moduleFile(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] != '/') {
        return hostProgramFile();
    }
    std::string name = info.dli_fname;
    // A library name too long for a path buffer gives an empty result rather than a cut one.
    return fitsPathBuffer(name) ? name : std::string();
}

template <typename Wanted>
bool listEntries(const std::string& folder, FileNamePredicate& predicate, Wanted wanted) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        // Each entry is stat'ed by its joined path to tell folders from files; a false from the
        // predicate ends the listing, which still returns true.
        if (wanted(isDirectory(joinPath(folder, name).c_str())) && !predicate(name)) {
            break;
        }
    }
    ::closedir(dir);
    return true;
}

bool splitAt(const char* text, size_t position, std::string& before, std::string& after) {
    std::string whole = text != nullptr ? text : "";
    // Also covers a null text, whose whole is empty; splitAt("a=b", 1) gives "a" and "b".
    if (position == std::string::npos || position >= whole.size()) {
        before = whole;
        after.clear();
        return false;
    }
    before = whole.substr(0, position);
    after = whole.substr(position + 1);
    return true;
}

// The position of the dot of the file name's extension; npos when it has none.
size_t extensionDot(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t separator = path.find_last_of(kSeparators);
    // A dot before the last separator belongs to a folder: "dir.x/file" has no extension,
    // "a/b.tar.gz" gives ".gz".
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) {
        return std::string::npos;
    }
    return dot;
}

}  // namespace

bool fileExists(const char* path) {
    struct stat info {};
    return path != nullptr && ::stat(path, &info) == 0;
}

uint64_t getFileSize(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    // Opened and fstat'ed, so a path that cannot be opened reports 0.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat info {};
    uint64_t size = ::fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    ::close(fd);
    return size;
}

bool readWholeFile(const char* path, std::string& out) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::string text;
    char chunk[4096];
    size_t count = 0;
    // Reads in 4096-byte chunks until fread gives 0; ferror then tells the end of the file from a
    // read error.
    while ((count = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        text.append(chunk, count);
    }
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return false;
    }
    // Swapped in only after a full read, so out keeps its old content on failure.
    out.swap(text);
    return true;
}

std::string getModuleDir(const void* address) {
    std::string name = moduleFile(address);
    return name.empty() ? name : folderOfFile(name);
}

std::string joinPath(const std::string& folder, const char* name) {
    std::string joined = folder;
    // No separator is added after an empty folder, so joinPath("", "x") is "x", nor after a folder
    // ending in '\'.
    if (!joined.empty() && !isSeparator(joined.back())) {
        joined += '/';
    }
    return joined + (name != nullptr ? name : "");
}

std::string joinPath(const char* folder, const char* name) {
    return joinPath(std::string(folder != nullptr ? folder : ""), name);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return joinPath(folder, name.c_str());
}

void toSlashPath(std::string& path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
}

void toBackslashPath(std::string& path) {
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
}

bool createParentDirectory(const std::string& path) {
    std::string folder;
    std::string name;
    // A path without any separator is a bare name with nothing to create.
    if (splitPath(path, kSeparators, folder, name) < 0) {
        return true;
    }
    std::string slashed = folder;
    toSlashPath(slashed);
    // An empty folder comes from a path like "/x" whose only separator is the first character;
    // existence is checked on the slashed form.
    if (folder.empty() || fileExists(slashed.c_str())) {
        return true;
    }
    return createDirectories(folder.c_str());
}

bool createDirectories(const char* path) { return createLevels(path, isSeparator); }

bool createDirectoriesBackslash(const char* path) {
    return createLevels(path, [](char c) { return c == '\\'; });
}

bool createDirectory(const char* path) { return path != nullptr && ::mkdir(path, 0777) == 0; }

bool ensureDirectory(const char* path) { return isDirectory(path) || createDirectory(path); }

bool deleteFile(const char* path) { return path != nullptr && ::unlink(path) == 0; }

bool removeDirectory(const char* path) { return path != nullptr && ::rmdir(path) == 0; }

bool isDirectory(const char* path) {
    struct stat info {};
    return path != nullptr && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const char* path) {
    struct stat info {};
    return path != nullptr && ::stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string getFullPath(const char* path) {
    if (path == nullptr || *path == '\0') {
        return std::string();
    }
    std::string whole = path;
    toSlashPath(whole);
    // A relative path is put under the working folder; if that cannot be read, the result is
    // empty.
    if (whole.front() != '/') {
        std::string current = getCurrentDir();
        if (current.empty()) {
            return current;
        }
        whole = joinPath(current, whole);
    }
    std::vector<std::string> levels;
    size_t start = 0;
    // The <= also reads the last level, after the final '/'. For "/a/./b/../c", a is kept, "." is
    // dropped, b is pushed and then popped by "..", and c is kept, giving "/a/c".
    while (start <= whole.size()) {
        size_t end = whole.find('/', start);
        if (end == std::string::npos) {
            end = whole.size();
        }
        std::string level = whole.substr(start, end - start);
        if (level == "..") {
            // ".." above the root is ignored, so "/.." resolves to "/".
            if (!levels.empty()) {
                levels.pop_back();
            }
        } else if (!level.empty() && level != ".") {
            levels.push_back(level);
        }
        start = end + 1;
    }
    std::string full;
    for (const std::string& level : levels) {
        full += "/" + level;
    }
    // The root gives "/", and a trailing '/' of the input is kept: "/a/b/" stays "/a/b/".
    if (full.empty() || whole.back() == '/') {
        full += '/';
    }
    return fitsPathBuffer(full) ? full : std::string();
}

void makeFullPath(std::string& path) {
    std::string full = getFullPath(path.c_str());
    if (!full.empty()) {
        path = full;
    }
}

std::string getCurrentDir() {
    char buffer[kMaxPath];
    // getcwd returns null when the working folder does not fit in kMaxPath bytes.
    return ::getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

std::string getDocumentsDir() {
    const char* home = ::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::string();
    }
    std::string documents = joinPath(home, "Documents");
    return ensureDirectory(documents.c_str()) ? documents : std::string();
}

std::string getFileName(const std::string& path) {
    size_t separator = path.find_last_of(kSeparators);
    // getFileName("a/b.txt") is "b.txt"; a trailing separator gives an empty name.
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string getDirectory(const std::string& path) {
    size_t separator = path.find_last_of(kSeparators);
    return separator == std::string::npos ? path : path.substr(0, separator);
}

std::string getExtension(const std::string& path) {
    size_t dot = extensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string removeExtension(const std::string& path) {
    size_t dot = extensionDot(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

bool appendBackslash(std::string& path) {
    if (path.empty() || isSeparator(path.back())) {
        return false;
    }
    // Appends '/'; a path already ending in '\' is left as it is.
    path += '/';
    return true;
}

void removeTrailingBackslash(std::string& path) {
    if (endsWithBackslash(path)) {
        path.pop_back();
    }
}

bool endsWithBackslash(const std::string& path) {
    return !path.empty() && isSeparator(path.back());
}

int findLastChar(const char* text, size_t length, char c) {
    if (text == nullptr) {
        return -1;
    }
    // Counts down from length so the last match is found first; using i - 1 keeps the index from
    // wrapping below 0.
    for (size_t i = length; i > 0; --i) {
        if (text[i - 1] == c) {
            return static_cast<int>(i - 1);
        }
    }
    return -1;
}

bool splitAtLast(const char* text, char c, std::string& before, std::string& after) {
    // strrchr scans the whole NUL-terminated text, and its offset is the split position; no match
    // passes npos, so splitAt reports false.
    const char* found = text != nullptr ? std::strrchr(text, c) : nullptr;
    return splitAt(text, found != nullptr ? static_cast<size_t>(found - text) : std::string::npos,
                   before, after);
}

bool splitAtFirst(const char* text, char c, std::string& before, std::string& after) {
    const char* found = text != nullptr ? std::strchr(text, c) : nullptr;
    return splitAt(text, found != nullptr ? static_cast<size_t>(found - text) : std::string::npos,
                   before, after);
}

int splitPath(const std::string& path, const char* separators, std::string& folder,
              std::string& name) {
    if (path.empty() || separators == nullptr) {
        return -1;
    }
    // find_last_of matches any one of the separator characters: "a/b\c" with "/\" gives folder
    // "a/b", name "c" and the result 3.
    size_t position = path.find_last_of(separators);
    if (position == std::string::npos) {
        return -1;
    }
    folder = path.substr(0, position);
    name = path.substr(position + 1);
    return static_cast<int>(position);
}

std::string findInFolders(const char* const* folders, int count, const char* name) {
    // Each candidate is made absolute before the existence check, and the first hit wins.
    for (int i = 0; folders != nullptr && i < count; ++i) {
        std::string full = getFullPath(joinPath(folders[i], name).c_str());
        if (!full.empty() && fileExists(full.c_str())) {
            return full;
        }
    }
    // A null name gives an empty string.
    return name != nullptr ? name : "";
}

int64_t getFileCreateTime(const char* path) {
    // Birth time comes only from statx; a file system that leaves STATX_BTIME out of stx_mask
    // gives 0.
    struct statx info {};
    if (path == nullptr || ::statx(AT_FDCWD, path, 0, STATX_BTIME, &info) != 0 ||
        (info.stx_mask & STATX_BTIME) == 0) {
        return 0;
    }
    return info.stx_btime.tv_sec;
}

int64_t getFileAccessTime(const char* path) {
    struct stat info {};
    return path != nullptr && ::stat(path, &info) == 0 ? fileTimeToUnix(info.st_atim) : 0;
}

int64_t getFileWriteTime(const char* path) {
    struct stat info {};
    return path != nullptr && ::stat(path, &info) == 0 ? fileTimeToUnix(info.st_mtim) : 0;
}

int64_t fileTimeToUnix(const struct timespec& fileTime) {
    // Drops the nanoseconds, truncating to whole seconds.
    return static_cast<int64_t>(fileTime.tv_sec);
}

bool isShortcut(const char* name) {
    size_t length = name != nullptr ? std::strlen(name) : 0;
    // Needs at least five characters, so ".lnk" alone is not a shortcut.
    return length > 4 && std::strcmp(name + length - 4, ".lnk") == 0;
}

bool hasInvalidNameChars(const char* name) {
    return name != nullptr && std::strpbrk(name, "/\\|?<>*\":") != nullptr;
}

bool isPlainRelativeName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name[0] != '~' &&
           name.find("..") == std::string::npos;
}

bool listDirectory(const std::string& folder, FileNamePredicate& predicate) {
    return listEntries(folder, predicate, [](bool isFolder) { return isFolder; });
}

bool listFiles(const std::string& folder, FileNamePredicate& predicate) {
    return listEntries(folder, predicate, [](bool isFolder) { return !isFolder; });
}

bool listDirectory(const std::string& folder, std::vector<std::string>& names) {
    // Wraps the vector in a predicate that appends every name and never stops the listing; names
    // go after whatever the vector already holds.
    FileNameContainer<std::vector<std::string>> collector(names);
    return listDirectory(folder, collector);
}

bool listFiles(const std::string& folder, std::vector<std::string>& names) {
    FileNameContainer<std::vector<std::string>> collector(names);
    return listFiles(folder, collector);
}

}  // namespace comn
