#pragma once

#include <memory>
#include <string>

#include "IniFile.h"

/// The gateway's settings file, read through the kit's ini-file class. A key
/// names its section, a dot and its name ("Server.Port"); a key without a dot
/// is looked up in section "App". Copies share one file content, so a load
/// through one is seen by all. The process has one instance,
/// comn::Singleton<AppConfig>. No lock: the dialog thread loads and reads it.
class AppConfig {
public:
    /// The name of the settings file, in the program's folder.
    static constexpr char kFileName[] = "DemoDevice.ini";

    AppConfig();
    virtual ~AppConfig() = default;

    /// The full path of "DemoDevice.ini" beside the program.
    static std::string defaultPath();

    /// Replaces the content with the file's; the path is remembered when the
    /// file could be read. False (content unchanged) otherwise. Lines of the
    /// file that are no ini lines (IniText) are not read; a warning says how
    /// many there are and where the first one is, never what they hold.
    bool load(const std::string& path);
    /// The file last loaded successfully; empty before.
    const std::string& getPath() const { return path_; }

    /// The whole stored value of key; false (value untouched) when the section
    /// or key is missing or the value is empty.
    bool get(const std::string& key, std::string& value) const;
    /// The stored value, or fallback when it is missing or empty.
    std::string getString(const std::string& key, const std::string& fallback) const;
    /// The decimal number at the start of the value (after white space, with a
    /// sign), or fallback when there is none or it does not fit an int: "5070x"
    /// gives 5070, "x5070" the fallback.
    int getInt(const std::string& key, int fallback) const;

private:
    std::string path_;
    std::shared_ptr<comn::IniFile> file_;
};
