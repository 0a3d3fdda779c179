/*
 * Implements the non-owning text view: every operation reads only [m_data, m_data + m_size) and
 * never writes to the characters. Searches go through findBytes, which uses memchr to jump to
 * candidate first bytes and memcmp to confirm them; the find overloads narrow their range before
 * calling it. The splits share splitAt, and the number readers share readDecimal, a bounded atoi
 * that saturates.
 */
#include "StrSlice.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace comn {

namespace {

int lowered(char c) {
    // Other bytes are returned as unsigned char, so bytes above 127 order as memcmp orders them.
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : static_cast<unsigned char>(c);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// strchr would also match the set's terminating NUL.
bool inSet(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

size_t textLength(const char* s) { return s == nullptr ? 0 : std::strlen(s); }

// The atoi-style number at the start of [p, p + n), saturated to [lowest, highest].
// Nothing past p + n is read.
long long readDecimal(const char* p, size_t n, long long lowest, long long highest) {
    // Trace for toUShort on "70000": value goes 7, 70, 700, 7000, 70000 and is capped at 65535.
    // For "-5" the limit is -0 = 0, so the result is 0.
    size_t i = 0;
    while (i < n && isBlank(p[i])) {
        ++i;
    }
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        ++i;
    }
    // -lowest is computed in long long, so for INT_MIN it is 2147483648 with no overflow; value
    // never passes limit, so value * 10 cannot overflow either.
    const long long limit = negative ? -lowest : highest;
    long long value = 0;
    for (; i < n && isDigit(p[i]); ++i) {
        value = value * 10 + (p[i] - '0');
        value = std::min(value, limit);  // once saturated, further digits keep it there
    }
    return negative ? -value : value;
}

}  // namespace

int findBytes(const char* data, size_t size, const void* pattern, size_t patternSize) {
    // The size check comes first, so size - patternSize below cannot wrap around.
    if (patternSize > size || data == nullptr) {
        return -1;
    }
    if (patternSize == 0) {
        return size > 0 ? 0 : -1;
    }
    const char* bytes = static_cast<const char*>(pattern);
    const size_t lastStart = std::min(size - patternSize, static_cast<size_t>(INT_MAX));
    // Trace for "abcabd" and "abd": lastStart is 3; memchr finds 'a' at 0 and memcmp fails; p
    // becomes 1, memchr finds 'a' at 3, memcmp matches, and the result is 3.
    for (size_t p = 0; p <= lastStart; ++p) {
        const void* hit = std::memchr(data + p, bytes[0], lastStart - p + 1);
        if (hit == nullptr) {
            return -1;
        }
        // p jumps to the candidate; on a mismatch the loop's ++p resumes the search one byte
        // later.
        p = static_cast<size_t>(static_cast<const char*>(hit) - data);
        if (std::memcmp(data + p, bytes, patternSize) == 0) {
            return static_cast<int>(p);
        }
    }
    return -1;
}

StrSlice::StrSlice(const char* s) : m_data(s), m_size(textLength(s)) {}

void StrSlice::set(const char* p, size_t n) {
    m_data = p;
    m_size = n;
}

void StrSlice::assign(const char* s) { set(s, textLength(s)); }

void StrSlice::assign(const StrSlice& other) { set(other.m_data, other.m_size); }

void StrSlice::clear() { set(nullptr, 0); }

bool StrSlice::advance(size_t n) {
    if (n > m_size) {
        return false;
    }
    if (n > 0) {
        m_data += n;
        m_size -= n;
    }
    return true;
}

int StrSlice::compare(const StrSlice& other) const {
    // An empty other is passed with length 0, so a non-null pointer with size 0 compares like
    // null.
    return compare(other.m_data, other.empty() ? 0 : other.m_size);
}

int StrSlice::compare(const char* s) const { return compare(s, textLength(s)); }

int StrSlice::compare(const char* p, size_t n) const {
    // A null p is an empty text whatever n says.
    if (p == nullptr) {
        n = 0;
    }
    if (empty()) {
        return n > 0 ? -1 : 0;
    }
    const size_t common = std::min(m_size, n);
    if (common > 0) {
        // The raw memcmp result is returned, so any negative or positive value may come out,
        // unlike compareNoCase's -1 or 1.
        const int r = std::memcmp(m_data, p, common);
        if (r != 0) {
            return r;
        }
    }
    if (m_size == n) {
        return 0;
    }
    return m_size < n ? -1 : 1;
}

bool StrSlice::equals(const char* s) const { return compare(s) == 0; }

bool StrSlice::equals(const char* p, size_t n) const { return compare(p, n) == 0; }

int StrSlice::compareNoCase(const StrSlice& other) const {
    const size_t n = other.empty() ? 0 : other.m_size;
    return compareNoCase(other.m_data, static_cast<int>(std::min(n, static_cast<size_t>(INT_MAX))));
}

int StrSlice::compareNoCase(const char* s) const {
    return compareNoCase(s,
                         static_cast<int>(std::min(textLength(s), static_cast<size_t>(INT_MAX))));
}

int StrSlice::compareNoCase(const char* p, int n) const {
    const size_t length = (p == nullptr || n < 0) ? 0 : static_cast<size_t>(n);
    if (empty()) {
        return length > 0 ? -1 : 0;
    }
    const size_t common = std::min(m_size, length);
    for (size_t i = 0; i < common; ++i) {
        const int mine = lowered(m_data[i]);
        const int theirs = lowered(p[i]);
        if (mine != theirs) {
            return mine > theirs ? 1 : -1;
        }
    }
    if (m_size == length) {
        return 0;
    }
    return m_size < length ? -1 : 1;
}

bool StrSlice::equalsNoCase(const StrSlice& other) const { return compareNoCase(other) == 0; }

bool StrSlice::contains(char c) const { return find(c, 0) != npos; }

bool StrSlice::endsWith(const char* s) const { return endsWith(s, textLength(s)); }

bool StrSlice::endsWith(const char* p, size_t n) const {
    // An empty suffix matches even an empty slice.
    if (n == 0) {
        return true;
    }
    if (p == nullptr || n > m_size || empty()) {
        return false;
    }
    return std::memcmp(m_data + m_size - n, p, n) == 0;
}

size_t StrSlice::find(char c, size_t from) const {
    if (empty() || from >= m_size) {
        return npos;
    }
    const void* hit = std::memchr(m_data + from, c, m_size - from);
    return hit == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(hit) - m_data);
}

size_t StrSlice::find(const char* p, size_t n, size_t from) const {
    // The check n > m_size - from keeps from + n from overflowing; with n == 0 and p not null,
    // findBytes reports 0, so the result is from.
    if (empty() || from >= m_size || n > m_size - from || (p == nullptr && n > 0)) {
        return npos;
    }
    const int found = findBytes(m_data + from, m_size - from, p, n);
    return found < 0 ? npos : from + static_cast<size_t>(found);
}

int StrSlice::find(const char* text, size_t from) const {
    if (text == nullptr) {
        return -1;
    }
    const size_t found = find(text, std::strlen(text), from);
    // Positions that do not fit an int are reported as not found.
    return (found == npos || found > static_cast<size_t>(INT_MAX)) ? -1 : static_cast<int>(found);
}

bool StrSlice::between(char open, char close, StrSlice& out) const {
    const size_t begin = find(open, 0);
    // An open that is the last character leaves nothing after it, so the search fails.
    if (begin == npos || begin + 1 >= m_size) {
        return false;
    }
    const size_t end = find(close, begin + 1);
    if (end == npos) {
        return false;
    }
    // Example: "[ab]" gives begin 0 and end 3, so out is "ab" of size 2.
    out.set(m_data + begin + 1, end - begin - 1);
    return true;
}

bool StrSlice::between(const char* open, const char* close, StrSlice& out) const {
    const size_t openLength = textLength(open);
    if (empty() || openLength > m_size) {
        return false;
    }
    const size_t begin = find(open, openLength, 0);
    if (begin == npos) {
        return false;
    }
    const size_t inner = begin + openLength;
    if (inner >= m_size) {
        return false;
    }
    // A null or empty close matches at inner at once, so out becomes an empty slice and the result
    // is true.
    const size_t end = find(close, textLength(close), inner);
    if (end == npos) {
        return false;
    }
    out.set(m_data + inner, end - inner);
    return true;
}

StrSlice StrSlice::substr(size_t pos, size_t count) const {
    if (empty() || pos >= m_size) {
        return StrSlice();
    }
    // The count is clamped to what remains, so npos takes the rest.
    return StrSlice(m_data + pos, std::min(count, m_size - pos));
}

StrSlice StrSlice::mid(size_t begin, size_t end) const {
    if (empty() || begin >= m_size || end < begin) {
        return StrSlice();
    }
    return StrSlice(m_data + begin, std::min(end, m_size) - begin);
}

int StrSlice::split(char c, StrSlice& head, StrSlice& tail) const {
    if (empty()) {
        return 0;
    }
    return splitAt(find(c, 0), 1, head, tail);
}

int StrSlice::split(const char* separator, StrSlice& head, StrSlice& tail) const {
    if (empty()) {
        return 0;
    }
    const size_t length = textLength(separator);
    // An empty separator maps to npos, so the result is 1 with the whole slice as head.
    return splitAt(length == 0 ? npos : find(separator, length, 0), length, head, tail);
}

int StrSlice::splitAt(size_t at, size_t separatorLength, StrSlice& head, StrSlice& tail) const {
    if (at == npos) {
        head = *this;
        tail.clear();
        return 1;
    }
    // head and tail are set from a copy because writing head first would change this slice before
    // tail is computed. Example: "key=value" cut at 3 gives head "key" and tail of size 9 - 3 - 1
    // = 5, "value".
    const StrSlice whole = *this;  // head or tail may be this slice itself
    head.set(whole.m_data, at);
    tail.set(whole.m_data + at + separatorLength, whole.m_size - at - separatorLength);
    return 2;
}

void StrSlice::trimLeft(const char* set) {
    if (set == nullptr || *set == '\0') {
        return;
    }
    // inSet never matches a NUL, so NUL characters in the slice are kept.
    while (!empty() && inSet(set, m_data[0])) {
        advance(1);
    }
}

void StrSlice::trimRight(const char* set) {
    if (set == nullptr || *set == '\0') {
        return;
    }
    while (!empty() && inSet(set, m_data[m_size - 1])) {
        --m_size;
    }
}

int StrSlice::toUShort(uint16_t& out) const {
    const int value = empty() ? 0 : static_cast<int>(readDecimal(m_data, m_size, 0, UINT16_MAX));
    // The value is already within 0..65535, so the cast to uint16_t loses nothing.
    out = static_cast<uint16_t>(value);
    return value;
}

int StrSlice::toInt(int& out) const {
    out = empty() ? 0 : static_cast<int>(readDecimal(m_data, m_size, INT_MIN, INT_MAX));
    return out;
}

}  // namespace comn
