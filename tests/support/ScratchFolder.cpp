/*
 * Makes a unique folder under $TMPDIR or /tmp with mkdtemp and deletes its whole tree when the
 * object is destroyed. The text helpers read and write files through streams, and the byte helpers
 * are built on top of them.
 */
#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TestSupport.h"

namespace testsupport {

namespace {

// nftw callback that deletes each entry it visits; a nonzero result from remove stops the walk.
int removeEntry(const char* name, const struct stat*, int, struct FTW*) { return remove(name); }

}  // namespace

ScratchFolder::ScratchFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pordexa-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, so valid() is false and
    // the destructor removes nothing.
    path_ = mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

ScratchFolder::~ScratchFolder() {
    if (!path_.empty()) {
        // FTW_DEPTH visits a folder's contents before the folder itself, so every folder is
        // already empty when remove reaches it; FTW_PHYS removes symlinks themselves, not their
        // targets.
        nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

std::string ScratchFolder::write(const std::string& name, const std::string& content) const {
    std::string full = file(name);
    // The temporary stream is flushed and closed at the end of this statement; a failed write is
    // not reported.
    std::ofstream(full, std::ios::binary) << content;
    return full;
}

std::string ScratchFolder::read(const std::string& fullPath) {
    std::ifstream in(fullPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ScratchFolder::exists(const std::string& fullPath) {
    struct stat info {};
    return stat(fullPath.c_str(), &info) == 0;
}

Bytes readBytes(const std::string& path) {
    const std::string text = ScratchFolder::read(path);
    return Bytes(text.begin(), text.end());
}

bool writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace testsupport
