// find_char: the byte search the option code is built with.
#include "find_char.h"

extern "C" int32_t find_char(const char *text, int32_t count, uint32_t character) {
    if (!text || count <= 0)
        return -1;
    const uint8_t *bytes = (const uint8_t *)text;
    const uint8_t wanted = (uint8_t)character;
    for (int32_t i = 0; i < count; i++)
        if (bytes[i] == wanted)
            return i;
    return -1;
}
