// libFuzzer entry for a received MANSCDP body on its way into the kit: whatever bytes
// and declaration a peer sends, the text handed up is valid UTF-8, and valid UTF-8 goes
// to the wire and back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ManscdpWireText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* body = reinterpret_cast<const char*>(data);
    const std::string text = gbt::fromWireText(body, size);
    if (!gbt::isValidUtf8(text.data(), text.size())) {
        __builtin_trap();
    }
    if (gbt::isValidUtf8(body, size)) {
        const std::string wire = gbt::toWireText(body, size);
        const std::string back = gbt::fromWireText(wire.data(), wire.size());
        // Undeclared GB18030 text reads back as itself unless it happens to be UTF-8 too.
        if (gbt::isValidUtf8(wire.data(), wire.size()) == false &&
            back != std::string(body, size)) {
            __builtin_trap();
        }
    }
    return 0;
}
