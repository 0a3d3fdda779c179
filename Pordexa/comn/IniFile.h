#pragma once

#include <string>
#include <vector>

namespace comn {

/// An ini file of sections and key=value lines, kept in file order with its
/// comments so that a file can be loaded, changed and saved again.
///
/// Keys and values are stored exactly as written (no trimming, blanks around the
/// "=" belong to key and value); carriage returns at a line end are dropped, so
/// files with CR LF and LF line ends read alike (a value set to end in CR or to
/// hold a line feed therefore does not read back as set). Several sections may share a
/// name and a section may hold a key twice; every lookup takes the first match.
/// A null section name or key counts as the empty text.
///
/// No lock: an object is used by one thread at a time.
class IniFile {
public:
    /// One key=value line with the comment lines that stood above it, each of
    /// them followed by "\n".
    struct Entry {
        std::string key;
        std::string value;
        std::string comment;
    };

    /// A section line and the entries below it. The keys that stand before the
    /// first section line belong to a section with an empty name.
    class Section {
    public:
        explicit Section(const std::string& name = std::string(), bool ignoreCase = false);

        /// Empty: no name and no entries.
        bool isEmpty() const;

        /// The first entry of the key, or null.
        Entry* findEntry(const char* key);
        const Entry* findEntry(const char* key) const;
        bool hasKey(const char* key) const;
        /// The whole stored value into out; false when the key is missing.
        bool getValue(const char* key, std::string& out) const;
        /// The decimal integer at the start of the value (after white space,
        /// optional sign), read independently of the process locale. False when
        /// the key is missing; out is untouched when the value holds no number.
        bool getInt(const char* key, int& out) const;
        /// As getInt, for a floating-point number ("1.5", never "1,5").
        bool getDouble(const char* key, double& out) const;
        /// Replaces the value of the key, appending the entry when missing.
        void setValue(const char* key, const std::string& value);
        /// The first entry of the key, appended with empty value and comment when missing.
        Entry& getOrAddEntry(const char* key);
        /// Removes the first entry of the key, when there is one.
        void removeKey(const char* key);
        void clearComments();
        /// Empties the name and the entries.
        void clear();

        std::string name;
        std::vector<Entry> entries;
        bool ignoreCase;
    };

    /// ignoreCase: section names and keys are compared without regard to ASCII
    /// letter case; otherwise exactly.
    explicit IniFile(bool ignoreCase = false);

    /// Replaces the content with the file's. False when the file cannot be read;
    /// the object is unchanged then.
    bool load(const char* path);
    /// Replaces the content with that of an ini text, read as load reads a file.
    void loadText(const std::string& text);
    /// Writes the content to the file, line ends "\n". The text goes to a new
    /// file in the same folder that then replaces the target in one step, so a
    /// reader sees the old or the new file, never a part; an existing target
    /// keeps its permission bits, a new one gets the usual ones (0666 less the
    /// umask). False when the file cannot be written; the target is then unchanged.
    bool save(const char* path) const;
    /// As save(path), but the file gets exactly the permission bits mode (0600
    /// for a file that holds passwords), whether it existed or not; a negative
    /// mode keeps the bits as save(path) does.
    bool save(const char* path, int mode) const;
    /// Empties the header comment and the sections.
    void clear();

    /// False when the section or key is missing (out untouched); otherwise true,
    /// and out gets the first word of the value when the value holds one.
    bool getValue(const char* section, const char* key, std::string& out) const;
    /// True when the key exists; out gets the integer at the start of the value
    /// when there is one (see Section::getInt).
    bool getInt(const char* section, const char* key, int& out) const;
    /// True when the key exists; out becomes whether the first word of the value
    /// is "true" or "1" (untouched when the value holds no word).
    bool getBool(const char* section, const char* key, bool& out) const;
    /// The whole stored value, or the default when the section or key is missing.
    std::string getString(const char* section, const char* key, const char* defaultValue) const;
    std::string getString(const char* section, const char* key,
                          const std::string& defaultValue) const;
    /// The whole stored value into out; false when missing or empty (out untouched).
    bool getText(const char* section, const char* key, std::string& out) const;
    /// The entry's comment; empty when missing.
    std::string getComment(const char* section, const char* key) const;
    std::string getHeaderComment() const;
    bool hasSection(const char* section) const;
    bool hasKey(const char* section, const char* key) const;
    int getSectionCount() const;
    /// The section at index in file order; null when the index is out of range.
    Section* getSection(int index);
    /// The number of entries of the first section of that name; 0 when missing.
    int getEntryCount(const char* section) const;

    /// Replaces the value; the section and then the entry are appended when missing.
    void setValue(const char* section, const char* key, const char* value);
    void setValue(const char* section, const char* key, const std::string& value);
    /// Replaces the entry's comment (the caller supplies comment characters and
    /// line ends); section and entry are appended when missing.
    void setComment(const char* section, const char* key, const char* comment);
    void setHeaderComment(const std::string& comment);
    /// Appends an empty section; false when one of that name exists.
    bool addSection(const char* name);
    /// The first section of that name, appended when missing.
    Section& getOrAddSection(const char* name);
    /// Removes the first section of that name, when there is one.
    void removeSection(const char* name);
    /// Removes the first entry of the key from the first section of that name.
    void removeKey(const char* section, const char* key);
    /// Empties the comment of every entry of the first section of that name.
    void clearComments(const char* section);
    void clearAllComments();

private:
    const Section* findSection(const char* name) const;
    Section* findSection(const char* name);
    const Entry* findEntry(const char* section, const char* key) const;
    void parse(const std::string& text);

    std::vector<Section> sections_;
    std::string headerComment_;
    bool ignoreCase_;
};

}  // namespace comn
