/*
 * Wraps a std::map from attribute name to value. The typed get overloads all go through getNumber,
 * which finds the name and hands its text to comn::fromString. at walks from begin, so reaching an
 * index costs that many steps.
 */
#include "SdpAttributes.h"

#include <iterator>

#include "StringUtil.h"

void SdpAttributes::set(const std::string& name, const std::string& value) {
    m_entries[name] = value;
}

// Unlike get, this inserts an empty value for an absent name, so reading through it changes size
// and iteration.
std::string& SdpAttributes::operator[](const std::string& name) { return m_entries[name]; }

bool SdpAttributes::get(const std::string& name, std::string& value) const {
    auto it = m_entries.find(name);
    if (it == m_entries.end()) {
        return false;
    }
    value = it->second;
    return true;
}

template <typename Number>
bool SdpAttributes::getNumber(const std::string& name, Number& value) const {
    auto it = m_entries.find(name);
    if (it == m_entries.end()) {
        return false;
    }
    comn::fromString(it->second, value);
    return true;
}

bool SdpAttributes::get(const std::string& name, int& value) const {
    return getNumber(name, value);
}

bool SdpAttributes::get(const std::string& name, unsigned& value) const {
    return getNumber(name, value);
}

bool SdpAttributes::get(const std::string& name, int64_t& value) const {
    return getNumber(name, value);
}

bool SdpAttributes::get(const std::string& name, double& value) const {
    return getNumber(name, value);
}

bool SdpAttributes::has(const std::string& name) const { return m_entries.count(name) > 0; }

bool SdpAttributes::remove(const std::string& name) { return m_entries.erase(name) > 0; }

void SdpAttributes::clear() { m_entries.clear(); }

// The map's size is cast to int.
int SdpAttributes::size() const { return static_cast<int>(m_entries.size()); }

bool SdpAttributes::empty() const { return m_entries.empty(); }

bool SdpAttributes::at(int index, std::string& name, std::string& value) const {
    // The negative test comes before the cast to size_t, which would otherwise turn -1 into a huge
    // index.
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) {
        return false;
    }
    // Map iterators only step one at a time, so index 2 advances twice from begin.
    auto it = std::next(m_entries.begin(), index);
    name = it->first;
    value = it->second;
    return true;
}

bool SdpAttributes::findName(const std::string& value, std::string& name) const {
    // The scan follows name order, so when two names share a value the byte-wise smaller name is
    // returned.
    for (const auto& entry : m_entries) {
        if (entry.second == value) {
            name = entry.first;
            return true;
        }
    }
    return false;
}
