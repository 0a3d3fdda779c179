/*
 * Maps dotted keys onto the shared IniFile content. splitKey turns a key into a section and a
 * name, get reads the text, and getString and getInt fall back to a default when it is missing.
 * load fills the content through IniText and records the path only when the file was read.
 */
#include "AppConfig.h"

#include <vector>

#include "CLog.h"
#include "FileUtil.h"
#include "IniText.h"
#include "StringUtil.h"

namespace {

constexpr char kDefaultSection[] = "App";

void splitKey(const std::string& key, std::string& section, std::string& name) {
    if (!comn::splitString(key, '.', section, name)) {
        // When splitString finds no dot, what it left in section becomes the name and the section
        // becomes App, so "Port" is read as App/Port.
        name = section;
        section = kDefaultSection;
    }
}

}  // namespace

// The content is held by a shared pointer, so copies of AppConfig read and load the same file
// data.
AppConfig::AppConfig() : file_(std::make_shared<comn::IniFile>()) {}

std::string AppConfig::defaultPath() { return comn::joinPath(comn::getModuleDir(), kFileName); }

bool AppConfig::load(const std::string& path) {
    std::vector<int> strayLines;
    if (!IniText::load(path, *file_, strayLines)) {
        return false;
    }
    if (!strayLines.empty()) {
        // Only the count of stray lines and the number of the first one are logged, never their
        // text.
        CLog::warning(
            "AppConfig: %s is no clean ini file: %zu of its lines (the first is line %d) are no "
            "section, setting or comment; they are not read, and the next save leaves them out\n",
            path.c_str(), strayLines.size(), strayLines.front());
    }
    path_ = path;
    return true;
}

bool AppConfig::get(const std::string& key, std::string& value) const {
    std::string section;
    std::string name;
    splitKey(key, section, name);
    return file_->getText(section.c_str(), name.c_str(), value);
}

std::string AppConfig::getString(const std::string& key, const std::string& fallback) const {
    std::string value;
    return get(key, value) ? value : fallback;
}

int AppConfig::getInt(const std::string& key, int fallback) const {
    std::string value;
    int number = fallback;
    if (get(key, value)) {
        // The result of readLeadingNumber is ignored; number starts as fallback, so it stays at
        // fallback when no number is read.
        comn::readLeadingNumber(value, number);
    }
    return number;
}
