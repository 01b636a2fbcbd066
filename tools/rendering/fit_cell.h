// A text cell fitted to a width in display columns: each of its lines wider
// than the width is wrapped onto further lines, or cut to end in an
// ellipsis. Breaks fall between the pieces the listing shows (characters and
// escapes), never inside one, and a zero-width piece stays with the one
// before it.
#ifndef LUMZPRLS_TOOLS_RENDERING_FIT_CELL_H
#define LUMZPRLS_TOOLS_RENDERING_FIT_CELL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lh {

// The cell's n bytes at p, fitted to `width` columns in `out`; false, and
// `out` untouched, when every line already fits. A piece wider than the
// width alone takes a line of its own.
bool fit_cell(const char *p, size_t n, int32_t width, bool cut, std::string &out);

} // namespace lh

#endif
