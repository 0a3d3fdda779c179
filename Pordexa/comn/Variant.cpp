/*
 * Each value is stored by copying its bytes into the start of the zero-filled eight value bytes,
 * and read back by copying as many bytes out as the asked type has. Going through memcpy avoids
 * reading one type through a pointer to another. Text kinds leave the value bytes all zero and
 * keep their text in m_text.
 */
#include "Variant.h"

#include <cstring>

namespace comn {

// store copies at most eight bytes into m_value, so these sizes bound every kind.
static_assert(sizeof(int64_t) == 8 && sizeof(double) == 8 && sizeof(uintptr_t) <= 8,
              "every kind's value must fit the eight value bytes");

template <typename T>
void Variant::store(T value) {
    std::memcpy(m_value, &value, sizeof value);
}

template <typename T>
T Variant::load() const {
    T value;
    std::memcpy(&value, m_value, sizeof value);
    return value;
}

Variant::Variant() : m_kind(kInt), m_value{} {}

// A bool becomes one byte, 1 or 0, which is the byte toBool tests.
Variant::Variant(bool value) : m_kind(kBool), m_value{} { store<unsigned char>(value ? 1 : 0); }

Variant::Variant(int32_t value) : m_kind(kInt), m_value{} { store(value); }

Variant::Variant(int64_t value) : m_kind(kInt64), m_value{} { store(value); }

Variant::Variant(float value) : m_kind(kFloat), m_value{} { store(value); }

Variant::Variant(double value) : m_kind(kDouble), m_value{} { store(value); }

Variant::Variant(const char* text)
    : m_kind(kString), m_value{}, m_text(text != nullptr ? text : "") {}

Variant::Variant(const std::string& text) : m_kind(kString), m_value{}, m_text(text) {}

Variant::Variant(uintptr_t value) : m_kind(kPointer), m_value{} { store(value); }

Variant::Kind Variant::kind() const { return m_kind; }

bool Variant::toBool() const { return m_value[0] != 0; }

int32_t Variant::toInt() const { return load<int32_t>(); }

int64_t Variant::toInt64() const { return load<int64_t>(); }

float Variant::toFloat() const { return load<float>(); }

double Variant::toDouble() const { return load<double>(); }

std::string Variant::toString() const { return m_text; }

}  // namespace comn
