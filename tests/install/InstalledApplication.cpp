// Built by check-installed-kit.sh against an installed copy of the kit only:
// the public headers and libPordexa.so, nothing from the source tree.
#include <Pordexa/Pordexa.h>

#include <cstdio>
#include <cstring>

int main() {
    GBT_PtzCode code;
    gbtPtzInit(&code);
    char text[17] = {};
    if (gbtPtzMake(&code, text, sizeof(text)) != 16 || std::strncmp(text, "A5", 2) != 0) {
        std::fprintf(stderr, "unexpected PTZ text %s\n", text);
        return 1;
    }
    return 0;
}
