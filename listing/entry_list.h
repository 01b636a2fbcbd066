// The listing entries the host reaches through the entry vector: one line
// each, the only place their slots and parameters live. The module's
// declarations, the vector itself, the host stand-in's callers, the bench
// and the test model all expand this list. Slot 0 is the image's close_entry.
//
// LISTING_ENTRY(slot, name, result, (parameters after the context), (their names))
//
// Every entry takes the listing context first and returns a signed word.

LISTING_ENTRY(1, zprls, int32_t, (int32_t row_tag), (row_tag))
LISTING_ENTRY(2, zprlsw2, int32_t, (), ())
LISTING_ENTRY(3, zprlse, int32_t, (const char *options), (options))
LISTING_ENTRY(4, zprlsp, int32_t, (), ())
LISTING_ENTRY(5, zprlsf, int32_t, (), ())
LISTING_ENTRY(6, zprlsep, int32_t, (const char *options), (options))
