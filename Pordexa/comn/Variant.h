#pragma once

#include <cstdint>
#include <string>

namespace comn {

/// One typed command argument: a kind, eight bytes of value and a text. A plain
/// copyable value with no locking of its own.
///
/// The getters read the value bytes as the asked type without looking at the kind
/// and without converting: a caller reads back the type that it stored.
class Variant {
public:
    enum Kind : int32_t {
        kBool = 0,
        kInt = 1,
        kInt64 = 2,
        kFloat = 3,
        kDouble = 4,
        kString = 5,
        kPointer = 6,  // a pointer-sized unsigned value
    };

    /// Kind int, value 0 (all eight bytes zero), empty text.
    Variant();
    Variant(bool value);
    Variant(int32_t value);
    Variant(int64_t value);
    Variant(float value);
    Variant(double value);
    /// Kind string; a null pointer gives an empty text.
    Variant(const char* text);
    Variant(const std::string& text);
    Variant(uintptr_t value);

    Kind kind() const;

    /// False when the first value byte is zero, else true.
    bool toBool() const;
    int32_t toInt() const;
    int64_t toInt64() const;
    float toFloat() const;
    double toDouble() const;
    /// A copy of the text (empty unless the Variant was made from a text).
    std::string toString() const;

private:
    template <typename T>
    void store(T value);
    template <typename T>
    T load() const;

    Kind m_kind;
    unsigned char m_value[8];
    std::string m_text;
};

}  // namespace comn
