/*
 * Tests a tagged value type. Every constructor must set its kind and read back through the
 * matching getter, and a copy must do the same. The getters must reinterpret the stored bytes
 * rather than convert between kinds. bitsOf gives a value's bytes as an int64, so the raw reading
 * can be compared.
 */
#include "Variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

template <typename T>
int64_t bitsOf(T value) {
    int64_t bits = 0;
    // Copies only sizeof value bytes into a zeroed int64, so for a type narrower than 8 bytes the
    // upper bytes stay zero.
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

TEST(Variant, EachKindReadsBackTheValueItWasMadeFrom) {
    int target = 0;
    const auto address = reinterpret_cast<uintptr_t>(&target);
    struct Case {
        const char* what;
        comn::Variant value;
        comn::Variant::Kind kind;
        std::function<bool(const comn::Variant&)> readsBack;
    };
    // The pointer case stores the address of a local as uintptr_t and expects it back through
    // toInt64. A null C string must read as empty text. The std::string case carries an embedded
    // NUL, which a copy made by C-string length would cut at "a".
    const Case cases[] = {
        {"default", comn::Variant(), comn::Variant::kInt,
         [](const comn::Variant& v) { return v.toInt64() == 0 && v.toString().empty(); }},
        {"true", comn::Variant(true), comn::Variant::kBool,
         [](const comn::Variant& v) { return v.toBool(); }},
        {"false", comn::Variant(false), comn::Variant::kBool,
         [](const comn::Variant& v) { return !v.toBool() && v.toInt64() == 0; }},
        {"int", comn::Variant(int32_t{-7}), comn::Variant::kInt,
         [](const comn::Variant& v) { return v.toInt() == -7; }},
        {"int64", comn::Variant(-(int64_t{5} << 40)), comn::Variant::kInt64,
         [](const comn::Variant& v) { return v.toInt64() == -(int64_t{5} << 40); }},
        {"float", comn::Variant(1.5f), comn::Variant::kFloat,
         [](const comn::Variant& v) { return v.toFloat() == 1.5f; }},
        {"double", comn::Variant(116.397128), comn::Variant::kDouble,
         [](const comn::Variant& v) { return v.toDouble() == 116.397128; }},
        {"C text", comn::Variant("R&D lobby"), comn::Variant::kString,
         [](const comn::Variant& v) { return v.toString() == "R&D lobby" && v.toInt64() == 0; }},
        {"null C text", comn::Variant(static_cast<const char*>(nullptr)), comn::Variant::kString,
         [](const comn::Variant& v) { return v.toString().empty(); }},
        {"std text", comn::Variant(std::string("a\0b", 3)), comn::Variant::kString,
         [](const comn::Variant& v) { return v.toString() == std::string("a\0b", 3); }},
        {"pointer", comn::Variant(address), comn::Variant::kPointer,
         [address](const comn::Variant& v) {
             return static_cast<uintptr_t>(v.toInt64()) == address;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_TRUE(c.readsBack(c.value));
        // The copy is checked with the same predicate, so copying must keep both the kind and the
        // stored value, text included.
        const comn::Variant copy(c.value);
        EXPECT_EQ(copy.kind(), c.kind);
        EXPECT_TRUE(c.readsBack(copy));
    }
}

TEST(Variant, GettersReadTheStoredBytesWithoutConverting) {
    EXPECT_EQ(comn::Variant(1.0).toInt64(), bitsOf(1.0));
    // -1 as int32 has the bytes 0xFFFFFFFF. Read as int64 the test expects 4294967295, not -1, so
    // toInt64 reads the storage with zero upper bytes and does not sign-extend.
    EXPECT_EQ(comn::Variant(int32_t{-1}).toInt64(), int64_t{0xFFFFFFFF});
    // The test expects toInt to give the low 32 bits: 0x100000002 gives 2.
    EXPECT_EQ(comn::Variant(int64_t{0x100000002}).toInt(), 2);
    // 256 is 0x100, whose lowest byte is zero. The test expects false, so toBool does not compare
    // the whole int with zero.
    EXPECT_TRUE(comn::Variant(int32_t{256}).toBool() == false);
}

}  // namespace
