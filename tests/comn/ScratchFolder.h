/*
 * Gives each test a private directory made with mkdtemp under TMPDIR, or /tmp when that is unset
 * or empty, and deletes the whole tree in the destructor. Files are written and read through full
 * paths built by file(). Copying is disabled so only one object removes a given directory.
 */
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

/// A fresh folder under the system's temporary folder, removed with all it holds
/// when the object goes. Tests write files only inside one of these.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pordexa-test-XXXXXX";
        // mkdtemp fills in the XXXXXX in place; on failure the path stays empty and valid()
        // reports false.
        path_ = mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
    }
    ~ScratchFolder() {
        if (!path_.empty()) {
            // FTW_DEPTH visits contents before their directory so remove() finds each directory
            // empty; FTW_PHYS removes links without following them.
            nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::string write(const std::string& name, const std::string& content) const {
        std::string full = file(name);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when the path is returned.
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

    static std::string read(const std::string& full) {
        std::ifstream in(full, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static bool exists(const std::string& full) {
        struct stat info {};
        return stat(full.c_str(), &info) == 0;
    }

private:
    static int removeEntry(const char* name, const struct stat*, int, struct FTW*) {
        return remove(name);
    }

    std::string path_;
};
