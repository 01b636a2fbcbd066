// Files by UTF-8 name on both targets (wide-character calls on Windows), and
// where a listing goes. A listing shows only once it is whole, and nothing
// made on its way out outlives the run: not on a failure, not on a signal.
#ifndef LUMZPRLS_TOOLS_DELIVERY_PENDING_FILE_H
#define LUMZPRLS_TOOLS_DELIVERY_PENDING_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lh {

// Runs first. A standard descriptor closed at start gets a stand-in that
// takes no data, so that no file opened later takes its number, and counts
// as closed. The signals that end a run (and Windows' console events) are
// set to remove a pending listing first.
void prepare_process();
bool stream_was_closed(int fd); // 0, 1 or 2

FILE *open_file(const std::string &name, const char *mode);
std::string reason(int error_number); // the system's words for errno
// The system's words for the C library call that just failed; on Windows
// the system's own error where the call left one. clear_last_reason()
// comes before a call whose failure is reported so.
std::string last_reason();
void clear_last_reason();

// A file for reading and writing in the temporary folder (TMPDIR) that no
// name leads to: it goes when closed, at exit or on a signal. Null, with
// `error` set, when none can be made.
FILE *temporary_file(std::string &error);

// An open file however it is named: device and inode, or volume and index.
struct file_identity {
    bool known = false;
    bool regular = false;
    uint64_t device = 0, index = 0;
    bool same(const file_identity &o) const {
        if (!known || !o.known || index != o.index)
            return false;
#ifdef _WIN32
        // wine gives a standard handle's file no volume: 0 is any volume.
        if (device == 0 || o.device == 0)
            return true;
#endif
        return device == o.device;
    }
};
file_identity identify(FILE *f);

// The listing on its way to standard output or the --output target (the
// kinds of target are in docs/listing-host.md, "Where the listing goes").
class pending_file {
  public:
    pending_file() = default;
    pending_file(const pending_file &) = delete;
    pending_file &operator=(const pending_file &) = delete;
    ~pending_file(); // a listing never published is removed

    // `target` empty is standard output. A target that is one of the tables
    // being read (`inputs`) is refused before anything is made.
    bool create(const std::string &target, const std::vector<file_identity> &inputs,
                std::string &error);
    bool write(const char *p, size_t n, std::string &error);
    // Puts the whole listing in place: renamed over a regular target, or
    // copied to standard output or a target that is no regular file.
    bool publish(std::string &error);

  private:
    enum class kind { standard_output, replace, write_through };
    bool stage(std::string &error);
    bool beside(std::string &error);
    bool fail(const std::string &what, const std::string &why, std::string &error);
    bool copy_out(std::string &error);
    bool replace_target(std::string &error);

    kind kind_ = kind::standard_output;
    std::string target_;  // as given, for messages
    std::string real_;    // the file a regular target's name leads to
    std::string writing_; // what a failed write names
    FILE *f_ = nullptr;   // the listing as it is made
    FILE *to_ = nullptr;  // a target written through
    bool existed_ = false;
#ifdef _WIN32
    std::wstring temp_;
#else
    int folder_ = -1; // real_'s folder, where the temporary file lies
    std::string base_;
    unsigned mode_ = 0, owner_ = 0, group_ = 0;
#endif
};

} // namespace lh

#endif
