#pragma once

#include <string>
#include <vector>

#include "IniFile.h"

/// The settings file read as an ini file and nothing else. A line that is no
/// section line ("[name]"), no key=value line inside a section, no comment
/// (';' or '#') and not blank, or one that holds a NUL byte, is a stray line:
/// what was saved there was no ini file, or not only one. Stray lines are left
/// out, and so are the key=value lines after a broken section line, so that a
/// file written back holds only what parses: the sections and settings that
/// stand whole, unknown ones too, with their comments. Stateless; any thread.
class IniText {
public:
    /// text without its stray lines; their numbers (from 1) go to strayLines.
    static std::string clean(const std::string& text, std::vector<int>& strayLines);

    /// Reads the file at path into file, its stray lines left out (numbers in
    /// strayLines). False when the file cannot be read; file is unchanged then.
    static bool load(const std::string& path, comn::IniFile& file, std::vector<int>& strayLines);
};
