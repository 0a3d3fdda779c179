#pragma once

#include <cstdint>

#include "Variant.h"

namespace comn {

/// One command for a CommandThread: a command number chosen by the subclass (kQuit
/// ends the thread's loop) and up to four arguments. A plain copyable value.
class Command {
public:
    /// The command number that ends a command thread's loop.
    static constexpr int32_t kQuit = -1;
    static constexpr int32_t kMaxArgs = 4;

    explicit Command(int32_t type);
    Command(int32_t type, const Variant& arg0);
    Command(int32_t type, const Variant& arg0, const Variant& arg1);

    int32_t type() const;

    /// How many arguments are set (0 to 4).
    int32_t argCount() const;

    /// Argument index when index is below argCount, otherwise one shared empty
    /// Variant (kind int, value 0, empty text); never fails.
    const Variant& arg(int32_t index) const;

private:
    void append(const Variant& value);

    int32_t m_type;
    int32_t m_argCount = 0;
    Variant m_args[kMaxArgs];
};

}  // namespace comn
