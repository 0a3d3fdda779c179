#pragma once

#include <cstdint>
#include <map>
#include <string>

/// The "a=" attributes of a session or a media: an ordered map from name to value
/// (byte-wise by name, one value per name; an attribute without a value, such as
/// "recvonly", holds the empty text). A plain value; one thread at a time.
class SdpAttributes {
public:
    /// Inserts or replaces.
    void set(const std::string& name, const std::string& value);
    /// The value of name, inserted empty when absent.
    std::string& operator[](const std::string& name);

    /// False, value unchanged, when the name is absent. A number is read from the
    /// start of the value (locale-independent) and stays as it was when the value
    /// holds none, while the result is still true.
    bool get(const std::string& name, std::string& value) const;
    bool get(const std::string& name, int& value) const;
    bool get(const std::string& name, unsigned& value) const;
    bool get(const std::string& name, int64_t& value) const;
    bool get(const std::string& name, double& value) const;

    bool has(const std::string& name) const;
    /// False when the name was absent.
    bool remove(const std::string& name);
    void clear();
    int size() const;
    bool empty() const;

    /// The entry at index in name order; false past the end.
    bool at(int index, std::string& name, std::string& value) const;
    /// The first name, in name order, whose value equals value; false when none.
    bool findName(const std::string& value, std::string& name) const;

    bool operator==(const SdpAttributes& other) const { return m_entries == other.m_entries; }
    bool operator!=(const SdpAttributes& other) const { return m_entries != other.m_entries; }
    bool operator<(const SdpAttributes& other) const { return m_entries < other.m_entries; }

    using Entries = std::map<std::string, std::string>;
    Entries::const_iterator begin() const { return m_entries.begin(); }
    Entries::const_iterator end() const { return m_entries.end(); }

private:
    template <typename Number>
    bool getNumber(const std::string& name, Number& value) const;

    Entries m_entries;
};
