#include "reading/table_file.h"

#include <new>
#include <stdexcept>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/types.h>
// Built with 64-bit offsets (tools/CMakeLists.txt): fopen, fstat and the
// rest see files of any size.
static_assert(sizeof(off_t) == 8, "listing-host needs 64-bit file offsets");
#endif

namespace lh {

int64_t file_position(FILE *f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

bool set_file_position(FILE *f, int64_t at) {
#ifdef _WIN32
    return _fseeki64(f, at, SEEK_SET) == 0;
#else
    return fseeko(f, (off_t)at, SEEK_SET) == 0;
#endif
}

int64_t regular_file_size(FILE *f) {
#ifdef _WIN32
    struct _stati64 st;
    if (_fstati64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
#endif
    return (int64_t)st.st_size;
}

bool read_whole(FILE *f, const std::string &name, std::string &text, std::string &too_large) {
    too_large.clear();
    const int64_t size = regular_file_size(f), at = size < 0 ? -1 : file_position(f);
    const int64_t left = at >= 0 && size > at ? size - at : -1;
    bool fits = true;
    // Read without doubling the buffer; a table beyond what one string
    // holds is refused before a byte is read.
    try {
        if (left > 0) {
            if ((uint64_t)left > (uint64_t)text.max_size())
                throw std::length_error("table");
            text.reserve((size_t)left);
        }
        char buf[65536];
        size_t n;
        // The end of input is not asked for twice: a terminal would wait for
        // a second Ctrl-D.
        while (!feof(f) && (n = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
    } catch (const std::bad_alloc &) {
        fits = false;
    } catch (const std::length_error &) {
        fits = false;
    }
    if (!fits) {
        std::string().swap(text);
        too_large = "cannot list " + name + " whole: " +
                    (left > 0 ? "its " + std::to_string(left) + " bytes do" : "it does") +
                    " not fit in memory (--block-rows N lists it in blocks)";
        return false;
    }
    return !ferror(f);
}

} // namespace lh
