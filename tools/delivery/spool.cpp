#include "delivery/spool.h"

#include <cstdint>

#include "delivery/pending_file.h"

namespace lh {

namespace {

// Larger than stdio's own: a merge reads several spools by turns.
constexpr size_t buffer_size = 64 * 1024;

bool cannot(const char *what, const std::string &why, std::string &error) {
    error = std::string("cannot ") + what + " a temporary file: " + why;
    return false;
}

} // namespace

spool::~spool() {
    if (f_)
        fclose(f_);
}

bool spool::open(std::string &error) {
    f_ = temporary_file(error);
    if (!f_)
        return false;
    setvbuf(f_, nullptr, _IOFBF, buffer_size);
    return true;
}

// A record is its length, then its bytes.
bool spool::put(const char *p, size_t n, std::string &error) {
    const uint32_t size = (uint32_t)n;
    clear_last_reason();
    if (fwrite(&size, sizeof size, 1, f_) != 1 || fwrite(p, 1, n, f_) != n)
        return cannot("write", last_reason(), error);
    return true;
}

bool spool::rewind(std::string &error) {
    clear_last_reason();
    if (fflush(f_) != 0 || fseek(f_, 0, SEEK_SET) != 0)
        return cannot("write", last_reason(), error);
    return true;
}

bool spool::get(std::string &record, std::string &error) {
    uint32_t size;
    clear_last_reason();
    size_t got = fread(&size, 1, sizeof size, f_);
    if (got == 0 && !ferror(f_))
        return false;
    if (got == sizeof size) {
        record.resize(size);
        got = size > 0 ? fread(&record[0], 1, size, f_) : 0;
        if (got == size)
            return true;
    }
    return cannot("read", ferror(f_) ? last_reason() : "it ends inside a record", error);
}

} // namespace lh
