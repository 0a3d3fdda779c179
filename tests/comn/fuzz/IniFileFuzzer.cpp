// libFuzzer entry for the ini reader: the input is a settings file as a user or
// another program might have written it. It is loaded, every value is read as
// text, number and flag, and the file is saved and loaded again: what a save
// writes must read back as the same file (saving it once more changes nothing).
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "IniFile.h"

namespace {

std::string folder;

int removeEntry(const char* name, const struct stat*, int, struct FTW*) { return remove(name); }

void removeFolder() { nftw(folder.c_str(), removeEntry, 4, FTW_DEPTH | FTW_PHYS); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void readEveryValue(comn::IniFile& ini) {
    for (int index = 0; index < ini.getSectionCount(); ++index) {
        comn::IniFile::Section* section = ini.getSection(index);
        for (const comn::IniFile::Entry& entry : section->entries) {
            const char* name = section->name.c_str();
            const char* key = entry.key.c_str();
            std::string word;
            int number = 0;
            double real = 0;
            bool flag = false;
            ini.getValue(name, key, word);
            ini.getInt(name, key, number);
            ini.getBool(name, key, flag);
            section->getDouble(key, real);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Memory-backed when there is such a folder: every input is saved twice.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/pordexa-ini-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::abort();
    }
    folder = pattern;
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = folder + "/in.ini";
    const std::string first = folder + "/first.ini";
    const std::string second = folder + "/second.ini";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    comn::IniFile ini;
    if (!ini.load(input.c_str())) {
        return 0;
    }
    readEveryValue(ini);
    comn::IniFile again;
    if (!ini.save(first.c_str()) || !again.load(first.c_str()) || !again.save(second.c_str())) {
        __builtin_trap();
    }
    if (readFile(first) != readFile(second)) {
        __builtin_trap();
    }
    return 0;
}
