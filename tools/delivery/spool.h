// Records set aside for a while in a temporary file of the run's own
// (temporary_file): written in turn, then read back in turn as often as
// wanted. The file has no name, so it goes when the spool does, and with the
// run however that ends, a signal included.
#ifndef LUMZPRLS_TOOLS_DELIVERY_SPOOL_H
#define LUMZPRLS_TOOLS_DELIVERY_SPOOL_H

#include <cstdio>
#include <string>

namespace lh {

class spool {
  public:
    spool() = default;
    spool(const spool &) = delete;
    spool &operator=(const spool &) = delete;
    ~spool();

    bool open(std::string &error);
    // One record more, of n bytes.
    bool put(const char *p, size_t n, std::string &error);
    // Back to the first record, the writes all done.
    bool rewind(std::string &error);
    // The next record into `record`; false after the last, `error` empty,
    // or when the file cannot be read.
    bool get(std::string &record, std::string &error);

  private:
    bool failed(const char *what, std::string &error);
    FILE *f_ = nullptr;
};

} // namespace lh

#endif
