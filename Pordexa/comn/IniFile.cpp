/*
 * Reads ini text into an ordered list of sections, each holding a name and its key=value entries
 * with the comment lines that stood above them, and writes that list back out. parse splits the
 * text at line feeds and keeps the leading comment lines as the header. It then sorts every other
 * line into section, entry or comment, and gives pending comment lines to the next entry. Lookups
 * walk sections and entries in order and stop at the first name that matches under the object's
 * case rule. save rebuilds the text and puts it in place through a temporary file renamed over the
 * target.
 */
#include "IniFile.h"

#include "FileUtil.h"
#include "StringUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>

namespace comn {

namespace {

// A null name or key becomes the empty text, so null and "" select the same section or entry.
const char* textOf(const char* text) { return text != nullptr ? text : ""; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Only A to Z are folded; every other byte compares exactly, whatever the process locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(const std::string& name, const char* wanted, bool ignoreCase) {
    std::string other = textOf(wanted);
    // Texts of different lengths can never match, so the exact comparison answers for them as
    // well.
    if (!ignoreCase || name.size() != other.size()) {
        return name == other;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (lowerAscii(name[i]) != lowerAscii(other[i])) {
            return false;
        }
    }
    return true;
}

enum class LineKind { kEmpty, kComment, kSection, kEntry };

// The first character that is neither a blank nor a tab; NUL when there is none.
char firstVisible(const std::string& line) {
    for (char c : line) {
        if (!isBlank(c)) {
            return c;
        }
    }
    return '\0';
}

bool isCommentLine(const std::string& line) {
    char first = firstVisible(line);
    return first == ';' || first == '#';
}

// Only a line of zero length is empty, and the tests run in order: "; [a]" is a comment, "[a=b]" a
// section, and "a[=b" an entry.
LineKind classify(const std::string& line) {
    if (line.empty()) {
        return LineKind::kEmpty;
    }
    if (isCommentLine(line)) {
        return LineKind::kComment;
    }
    if (firstVisible(line) == '[') {
        return LineKind::kSection;
    }
    // A line of blanks only, or one without "=", is comment text as well.
    return line.find('=') != std::string::npos ? LineKind::kEntry : LineKind::kComment;
}

// The text between the first "[" and the last "]"; from the "[" on when no "]" follows.
std::string sectionName(const std::string& line) {
    // classify ensures a "[" is present. For "  [net]x", open is 2 and close is 6, which gives
    // "net".
    size_t open = line.find('[');
    size_t close = line.rfind(']');
    if (close == std::string::npos || close < open) {
        return line.substr(open);
    }
    return line.substr(open + 1, close - open - 1);
}

// The lines of the text, split at line feeds, each without its final carriage
// returns: a CR at a line end never belongs to the line, so a file whose lines
// end in CR CR LF reads as it is written back.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A final line feed starts no further line: "a\nb\n" gives "a" and "b", while "a\n\n" gives
    // "a" and "".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        // A write cut short by a signal is retried; any other error, or a write of zero bytes,
        // ends the loop with failure.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Creates a file of a fresh name beside path (mode less the umask); -1 on failure.
int createTemporaryBeside(const std::string& path, mode_t mode, std::string& temporaryPath) {
    // The process id and a counter shared by all threads keep the names apart. O_EXCL refuses a
    // name that already exists, and only that case (EEXIST) moves on to the next number, up to 100
    // times.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryPath =
            path + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Writes the text to a temporary file in the target's folder and renames it
// over the target. The file gets the permission bits mode when it is not
// negative; otherwise it keeps an existing target's.
bool replaceFileAtomically(const std::string& path, const std::string& text, int mode) {
    std::string temporaryPath;
    int fd =
        createTemporaryBeside(path, mode >= 0 ? static_cast<mode_t>(mode) : 0666, temporaryPath);
    if (fd < 0) {
        return false;
    }
    struct stat existing {};
    bool ok = true;
    if (mode >= 0) {
        // Needed because open applies the umask: with umask 022, a mode of 0664 would become 0644.
        ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    } else if (::stat(path.c_str(), &existing) == 0) {
        // Copies the target's permission, setuid, setgid and sticky bits (07777); a missing target
        // keeps the creation mode.
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    }
    // The data reaches the disk before the rename shows it under the target's name.
    ok = ok && writeAll(fd, text) && ::fsync(fd) == 0;
    // close runs even after a failed write, so the descriptor is always released, and its result
    // counts as well.
    ok = (::close(fd) == 0) && ok;
    // rename inside one folder swaps in the new file in one step; on any failure the temporary
    // file is removed and the target stays as it was.
    ok = ok && ::rename(temporaryPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporaryPath.c_str());
    }
    return ok;
}

}  // namespace

IniFile::Section::Section(const std::string& name, bool ignoreCase)
    : name(name), ignoreCase(ignoreCase) {}

// parse uses this to drop the unnamed leading section when it has no entries; a named section
// without entries still counts as present.
bool IniFile::Section::isEmpty() const { return name.empty() && entries.empty(); }

IniFile::Entry* IniFile::Section::findEntry(const char* key) {
    for (Entry& entry : entries) {
        if (sameName(entry.key, key, ignoreCase)) {
            return &entry;
        }
    }
    return nullptr;
}

const IniFile::Entry* IniFile::Section::findEntry(const char* key) const {
    // The non-const lookup only reads, so one loop serves both overloads.
    return const_cast<Section*>(this)->findEntry(key);
}

bool IniFile::Section::hasKey(const char* key) const { return findEntry(key) != nullptr; }

bool IniFile::Section::getValue(const char* key, std::string& out) const {
    const Entry* entry = findEntry(key);
    if (entry == nullptr) {
        return false;
    }
    out = entry->value;
    return true;
}

bool IniFile::Section::getInt(const char* key, int& out) const {
    const Entry* entry = findEntry(key);
    if (entry == nullptr) {
        return false;
    }
    readLeadingNumber(entry->value, out);
    return true;
}

bool IniFile::Section::getDouble(const char* key, double& out) const {
    const Entry* entry = findEntry(key);
    if (entry == nullptr) {
        return false;
    }
    readLeadingNumber(entry->value, out);
    return true;
}

void IniFile::Section::setValue(const char* key, const std::string& value) {
    getOrAddEntry(key).value = value;
}

IniFile::Entry& IniFile::Section::getOrAddEntry(const char* key) {
    Entry* entry = findEntry(key);
    if (entry != nullptr) {
        return *entry;
    }
    // The key is stored as given; under ignoreCase, a later setValue with another spelling changes
    // the value but keeps the first spelling.
    entries.push_back(Entry{textOf(key), std::string(), std::string()});
    return entries.back();
}

void IniFile::Section::removeKey(const char* key) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (sameName(it->key, key, ignoreCase)) {
            // Returning right after erase limits removal to the first match and never touches the
            // invalidated iterator.
            entries.erase(it);
            return;
        }
    }
}

void IniFile::Section::clearComments() {
    for (Entry& entry : entries) {
        entry.comment.clear();
    }
}

void IniFile::Section::clear() {
    name.clear();
    entries.clear();
}

IniFile::IniFile(bool ignoreCase) : ignoreCase_(ignoreCase) {}

bool IniFile::load(const char* path) {
    if (path == nullptr) {
        return false;
    }
    try {
        std::string text;
        if (!readWholeFile(path, text)) {
            return false;
        }
        parse(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void IniFile::loadText(const std::string& text) { parse(text); }

void IniFile::parse(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    std::string header;
    size_t index = 0;
    // The header ends at the first line that is not a comment line, an empty one included: "; a\n;
    // b\n\nk=v" gives the header "; a\n; b\n".
    for (; index < lines.size() && isCommentLine(lines[index]); ++index) {
        header += lines[index] + "\n";
    }

    std::vector<Section> sections;
    Section current(std::string(), ignoreCase_);
    std::string pendingComment;
    for (; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        switch (classify(line)) {
            // Empty lines are dropped, so save does not reproduce them.
            case LineKind::kEmpty:
                break;
            case LineKind::kSection:
                // Equal names are not merged: each section line starts a new section.
                if (!current.isEmpty()) {
                    sections.push_back(std::move(current));
                }
                // Comment lines still pending at a section line stay pending and go to the first
                // entry after it.
                current = Section(sectionName(line), ignoreCase_);
                break;
            case LineKind::kEntry: {
                // The key ends at the first "=", so "a=b=c" gives the key "a" and the value "b=c".
                size_t equals = line.find('=');
                current.entries.push_back(
                    Entry{line.substr(0, equals), line.substr(equals + 1), pendingComment});
                pendingComment.clear();
                break;
            }
            case LineKind::kComment:
                pendingComment += line + "\n";
                break;
        }
    }
    if (!current.isEmpty()) {
        sections.push_back(std::move(current));
    }
    // Everything is built in locals and only swapped in at the end, so an exception while parsing
    // leaves the object as it was.
    headerComment_.swap(header);
    sections_.swap(sections);
}

bool IniFile::save(const char* path) const { return save(path, -1); }

bool IniFile::save(const char* path, int mode) const {
    // An empty path is refused just as a null one is.
    if (path == nullptr || *path == '\0') {
        return false;
    }
    try {
        std::string text = headerComment_;
        for (const Section& section : sections_) {
            // Every section line is preceded by an empty line, which a reload drops. The unnamed
            // section is written as "[]", which reads back as a section named "".
            text += "\n[" + section.name + "]\n";
            for (const Entry& entry : section.entries) {
                // Entry comments already end in "\n", so they stand on their own lines above the
                // key.
                text += entry.comment + entry.key + "=" + entry.value + "\n";
            }
        }
        return replaceFileAtomically(path, text, mode);
    } catch (const std::exception&) {
        return false;
    }
}

void IniFile::clear() {
    headerComment_.clear();
    sections_.clear();
}

const IniFile::Section* IniFile::findSection(const char* name) const {
    for (const Section& section : sections_) {
        if (sameName(section.name, name, ignoreCase_)) {
            return &section;
        }
    }
    return nullptr;
}

IniFile::Section* IniFile::findSection(const char* name) {
    return const_cast<Section*>(static_cast<const IniFile*>(this)->findSection(name));
}

const IniFile::Entry* IniFile::findEntry(const char* section, const char* key) const {
    const Section* found = findSection(section);
    return found != nullptr ? found->findEntry(key) : nullptr;
}

bool IniFile::getValue(const char* section, const char* key, std::string& out) const {
    const Entry* entry = findEntry(section, key);
    if (entry == nullptr) {
        return false;
    }
    std::string_view word = comn::firstWord(entry->value);
    if (!word.empty()) {
        out = word;
    }
    return true;
}

bool IniFile::getInt(const char* section, const char* key, int& out) const {
    const Entry* entry = findEntry(section, key);
    if (entry == nullptr) {
        return false;
    }
    readLeadingNumber(entry->value, out);
    return true;
}

bool IniFile::getBool(const char* section, const char* key, bool& out) const {
    const Entry* entry = findEntry(section, key);
    if (entry == nullptr) {
        return false;
    }
    std::string_view word = comn::firstWord(entry->value);
    if (!word.empty()) {
        // The comparison is exact: "yes", "TRUE" and any other word give false.
        out = (word == "true" || word == "1");
    }
    return true;
}

std::string IniFile::getString(const char* section, const char* key,
                               const char* defaultValue) const {
    const Entry* entry = findEntry(section, key);
    return entry != nullptr ? entry->value : std::string(textOf(defaultValue));
}

std::string IniFile::getString(const char* section, const char* key,
                               const std::string& defaultValue) const {
    const Entry* entry = findEntry(section, key);
    return entry != nullptr ? entry->value : defaultValue;
}

bool IniFile::getText(const char* section, const char* key, std::string& out) const {
    const Entry* entry = findEntry(section, key);
    // An empty stored value counts as missing here, unlike getString.
    if (entry == nullptr || entry->value.empty()) {
        return false;
    }
    out = entry->value;
    return true;
}

std::string IniFile::getComment(const char* section, const char* key) const {
    const Entry* entry = findEntry(section, key);
    return entry != nullptr ? entry->comment : std::string();
}

std::string IniFile::getHeaderComment() const { return headerComment_; }

bool IniFile::hasSection(const char* section) const { return findSection(section) != nullptr; }

bool IniFile::hasKey(const char* section, const char* key) const {
    return findEntry(section, key) != nullptr;
}

int IniFile::getSectionCount() const { return static_cast<int>(sections_.size()); }

IniFile::Section* IniFile::getSection(int index) {
    // The pointer leads into sections_, so adding or removing a section makes it invalid.
    if (index < 0 || static_cast<size_t>(index) >= sections_.size()) {
        return nullptr;
    }
    return &sections_[static_cast<size_t>(index)];
}

int IniFile::getEntryCount(const char* section) const {
    const Section* found = findSection(section);
    return found != nullptr ? static_cast<int>(found->entries.size()) : 0;
}

void IniFile::setValue(const char* section, const char* key, const char* value) {
    // A null value is stored as the empty text.
    setValue(section, key, std::string(textOf(value)));
}

void IniFile::setValue(const char* section, const char* key, const std::string& value) {
    getOrAddSection(section).setValue(key, value);
}

void IniFile::setComment(const char* section, const char* key, const char* comment) {
    getOrAddSection(section).getOrAddEntry(key).comment = textOf(comment);
}

void IniFile::setHeaderComment(const std::string& comment) { headerComment_ = comment; }

bool IniFile::addSection(const char* name) {
    if (hasSection(name)) {
        return false;
    }
    // Appending can move every section, so Section pointers and references taken earlier are no
    // longer valid.
    sections_.emplace_back(textOf(name), ignoreCase_);
    return true;
}

IniFile::Section& IniFile::getOrAddSection(const char* name) {
    Section* found = findSection(name);
    if (found != nullptr) {
        return *found;
    }
    sections_.emplace_back(textOf(name), ignoreCase_);
    return sections_.back();
}

void IniFile::removeSection(const char* name) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it) {
        // Only the first section of the name goes; later sections of the same name stay.
        if (sameName(it->name, name, ignoreCase_)) {
            sections_.erase(it);
            return;
        }
    }
}

void IniFile::removeKey(const char* section, const char* key) {
    Section* found = findSection(section);
    if (found != nullptr) {
        found->removeKey(key);
    }
}

void IniFile::clearComments(const char* section) {
    Section* found = findSection(section);
    if (found != nullptr) {
        found->clearComments();
    }
}

void IniFile::clearAllComments() {
    for (Section& section : sections_) {
        section.clearComments();
    }
}

}  // namespace comn
