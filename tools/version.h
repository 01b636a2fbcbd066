// What --version prints: the program's release, and the release that the
// module image it would use states in its own record.
#ifndef LUMZPRLS_TOOLS_VERSION_H
#define LUMZPRLS_TOOLS_VERSION_H

#include <string>

namespace lh {

// Loads the image (`image`, or the one beside the program when empty) and
// gives both lines in `out`; false with `error` when it cannot be loaded.
bool version_text(const std::string &image, std::string &out, std::string &error);

} // namespace lh

#endif
