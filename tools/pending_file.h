// Files by UTF-8 name on both targets (wide-character calls on Windows), and
// the temporary file a listing is written to until it is whole.
#ifndef LUMZPRLS_TOOLS_FILES_H
#define LUMZPRLS_TOOLS_FILES_H

#include <cstdio>
#include <string>

FILE *open_file(const std::string &name, const char *mode);
std::string reason(int error_number); // the system's words for errno

// A listing on its way out: made beside `target` (a file name), or in the
// temporary folder when `target` is empty, so that nothing shows before the
// whole listing is there.
class pending_file {
  public:
    pending_file() = default;
    pending_file(const pending_file &) = delete;
    pending_file &operator=(const pending_file &) = delete;
    ~pending_file(); // a listing never published is removed

    bool create(const std::string &target, std::string &error);
    FILE *file() const { return f_; }
    // Puts the listing in place: renamed to the target, or copied to `out`.
    bool publish(FILE *out, std::string &error);

  private:
    std::string target_, name_;
    FILE *f_ = nullptr;
};

#endif
