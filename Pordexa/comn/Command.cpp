/*
 * Holds a command number and a fixed array of up to four Variant arguments, filled in order by
 * append; reading past the count gives one shared empty Variant.
 */
#include "Command.h"

namespace comn {

namespace {

const Variant& emptyVariant() {
    // A function-local static, built once on first use, so arg can return a reference that
    // outlives every command.
    static const Variant empty;
    return empty;
}

}  // namespace

Command::Command(int32_t type) : m_type(type) {}

Command::Command(int32_t type, const Variant& arg0) : m_type(type) { append(arg0); }

Command::Command(int32_t type, const Variant& arg0, const Variant& arg1) : m_type(type) {
    append(arg0);
    append(arg1);
}

int32_t Command::type() const { return m_type; }

int32_t Command::argCount() const { return m_argCount; }

const Variant& Command::arg(int32_t index) const {
    if (index < 0 || index >= m_argCount) {
        return emptyVariant();
    }
    return m_args[index];
}

void Command::append(const Variant& value) {
    if (m_argCount < kMaxArgs) {
        m_args[m_argCount++] = value;
    }
}

}  // namespace comn
