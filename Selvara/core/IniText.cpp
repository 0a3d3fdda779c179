/*
 * Filters a settings text line by line. It keeps blank lines, comments, section lines and
 * key=value lines inside a well-formed section, and records the line numbers of the rest. load
 * reads a whole file and feeds the cleaned text to comn::IniFile.
 */
#include "IniText.h"

#include <sstream>

#include "FileUtil.h"

namespace {

enum class LineKind { kBlank, kComment, kSection, kBrokenSection, kEntry, kStray };

LineKind classify(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return LineKind::kBlank;
    }
    // Checked before the comment test, so even a comment holding a NUL byte is dropped.
    if (line.find('\0') != std::string::npos) {
        return LineKind::kStray;
    }
    if (line[first] == ';' || line[first] == '#') {
        return LineKind::kComment;
    }
    if (line[first] == '[') {
        return line[line.find_last_not_of(" \t")] == ']' ? LineKind::kSection
                                                         : LineKind::kBrokenSection;
    }
    return line.find('=') != std::string::npos ? LineKind::kEntry : LineKind::kStray;
}

}  // namespace

std::string IniText::clean(const std::string& text, std::vector<int>& strayLines) {
    std::string kept;
    std::istringstream lines(text);
    std::string line;
    bool inSection = false;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Strips the CR of a CRLF file; kept lines are written back with LF only.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        bool keep = true;
        switch (classify(line)) {
            case LineKind::kBlank:
            case LineKind::kComment:
                break;
            case LineKind::kSection:
                inSection = true;
                break;
            case LineKind::kEntry:
                keep = inSection;
                break;
            case LineKind::kBrokenSection:
                inSection = false;
                keep = false;
                break;
            case LineKind::kStray:
                keep = false;
                break;
        }
        if (keep) {
            kept += line + "\n";
        } else {
            strayLines.push_back(number);
        }
    }
    return kept;
}

bool IniText::load(const std::string& path, comn::IniFile& file, std::vector<int>& strayLines) {
    std::string text;
    if (!comn::readWholeFile(path.c_str(), text)) {
        return false;
    }
    file.loadText(clean(text, strayLines));
    return true;
}
