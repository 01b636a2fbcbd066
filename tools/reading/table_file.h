// A table's file as 64-bit positions and sizes on both targets, so that a
// table past 2 or 4 GiB opens, reads and rewinds like any other, and the
// whole of a table read into memory when it fits there.
#ifndef LUMZPRLS_TOOLS_READING_TABLE_FILE_H
#define LUMZPRLS_TOOLS_READING_TABLE_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace lh {

// Where `f` stands, or -1 where it has no position (a pipe).
int64_t file_position(FILE *f);
bool set_file_position(FILE *f, int64_t at);
// The size of a regular file, or -1 for anything else.
int64_t regular_file_size(FILE *f);

// Reads the rest of `f`, the table `name` names, into `text`. False when it
// cannot be read, errno saying why, or when it is more than memory holds:
// then `too_large` says so in one line and `text` is left empty.
bool read_whole(FILE *f, const std::string &name, std::string &text, std::string &too_large);

} // namespace lh

#endif
