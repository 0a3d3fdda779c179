#pragma once

#include <cstddef>
#include <cstdint>

namespace comn {

/// The first position p at which the patternSize bytes of pattern occur in the size
/// bytes of data; -1 when the pattern is longer than the data or does not occur. An
/// empty pattern is found at 0 in non-empty data. Positions past INT_MAX are not
/// searched (they cannot be reported).
int findBytes(const char* data, size_t size, const void* pattern, size_t patternSize);

/// A non-owning view of characters: a pointer and a length, not NUL-terminated.
/// The text it looks at must outlive it. A plain value with no lock: one slice
/// belongs to one thread at a time, like the buffer it looks at.
///
/// Positions returned by the find operations are npos (all bits set) when nothing
/// is found. Nothing ever reads outside [data, data + size).
class StrSlice {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    /// The empty slice (null, 0).
    StrSlice() = default;
    /// The n characters at p.
    StrSlice(const char* p, size_t n) : m_data(p), m_size(n) {}
    /// A NUL-terminated string (size = its length); null gives the empty slice.
    StrSlice(const char* s);  // NOLINT(google-explicit-constructor): texts pass as slices

    const char* data() const { return m_data; }
    size_t size() const { return m_size; }

    /// Replace the range with the n characters at p.
    void set(const char* p, size_t n);
    /// Replace the range with a NUL-terminated string (null gives the empty slice).
    void assign(const char* s);
    /// Replace the range with another slice's.
    void assign(const StrSlice& other);
    /// Make the slice (null, 0).
    void clear();

    /// True when data is null or size is 0.
    bool empty() const { return m_data == nullptr || m_size == 0; }

    /// The character at i; i must be below the size.
    char operator[](size_t i) const { return m_data[i]; }

    /// Drop the first n characters; false (and nothing changes) when n exceeds the size.
    bool advance(size_t n);

    /// Byte-wise order of this slice and another text: negative, 0 or positive; a
    /// text that is a prefix of the other is the smaller. An empty slice gives -1
    /// against a non-empty text and 0 against an empty one.
    int compare(const StrSlice& other) const;
    int compare(const char* s) const;
    int compare(const char* p, size_t n) const;

    /// compare gives 0.
    bool equals(const char* s) const;
    bool equals(const char* p, size_t n) const;

    /// Order ignoring ASCII case: -1, 0 or 1, with the rules of compare.
    int compareNoCase(const StrSlice& other) const;
    int compareNoCase(const char* s) const;
    /// A negative n counts as 0.
    int compareNoCase(const char* p, int n) const;

    /// compareNoCase gives 0.
    bool equalsNoCase(const StrSlice& other) const;

    /// c occurs in the slice.
    bool contains(char c) const;

    /// The last characters equal the suffix; true for an empty suffix, false for
    /// one longer than the slice.
    bool endsWith(const char* s) const;
    bool endsWith(const char* p, size_t n) const;

    /// The first c at or after from; npos when from is not below the size or c does
    /// not occur.
    size_t find(char c, size_t from) const;

    /// The first occurrence of the n characters at p at or after from, as a position
    /// in the whole slice; npos when from is not below the size, when from + n
    /// exceeds it, or when there is none.
    size_t find(const char* p, size_t n, size_t from) const;

    /// The same for a NUL-terminated text, as an int: -1 when there is none (or the
    /// text is null).
    int find(const char* text, size_t from) const;

    /// out := the characters strictly between the first open and the first close
    /// after it; false (out untouched) when either is missing.
    bool between(char open, char close, StrSlice& out) const;

    /// The same with texts: close is searched after the end of the first open.
    bool between(const char* open, const char* close, StrSlice& out) const;

    /// At most count characters from pos; empty when pos is not below the size.
    StrSlice substr(size_t pos, size_t count) const;

    /// The characters from begin up to end (exclusive, limited to the size); empty
    /// when begin is not below the size or end is below begin.
    StrSlice mid(size_t begin, size_t end) const;

    /// Cut at the first c: 2 with head before and tail after it; 1 when c does not
    /// occur (head = the slice, tail = empty); 0 for an empty slice (head and tail
    /// untouched).
    int split(char c, StrSlice& head, StrSlice& tail) const;

    /// The same with a separator text, skipped whole; a null or empty separator
    /// never occurs.
    int split(const char* separator, StrSlice& head, StrSlice& tail) const;

    /// Drop leading (trailing) characters that occur in set; a null or empty set
    /// drops nothing.
    void trimLeft(const char* set);
    void trimRight(const char* set);

    /// Reads a decimal number like atoi (leading white space, optional sign, digits)
    /// from the slice's characters only: the reading stops at the first non-digit or
    /// at the end of the slice. A slice that does not start with a number gives 0.
    /// The value is limited to 0..65535, stored into out and returned.
    int toUShort(uint16_t& out) const;

    /// The same reading into an int, limited to INT_MIN..INT_MAX (saturating as
    /// strtol does); stored into out and returned.
    int toInt(int& out) const;

private:
    /// The common end of both splits: a separator of that length found at `at`
    /// (npos: not found).
    int splitAt(size_t at, size_t separatorLength, StrSlice& head, StrSlice& tail) const;

    const char* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace comn
