// A counted byte search: the index of the first `character` among `count`
// bytes of `text`, or -1. Zero bytes are ordinary bytes here.
#ifndef LUMZPRLS_LISTING_FIND_CHAR_H
#define LUMZPRLS_LISTING_FIND_CHAR_H

#include <stdint.h>

extern "C" int32_t find_char(const char *text, int32_t count, uint32_t character);

#endif
