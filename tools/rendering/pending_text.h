// Text made and not yet handed on. A renderer writes into it in place (room,
// then commit) or appends; the page writer hands its bytes to a sink and
// starts it again. Its buffer only grows, so a listing's rows reuse it.
#ifndef LUMZPRLS_TOOLS_RENDERING_PENDING_TEXT_H
#define LUMZPRLS_TOOLS_RENDERING_PENDING_TEXT_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace lh {

class pending_text {
  public:
    // Where n more bytes go; commit(end) keeps those written before `end`.
    char *room(size_t n) {
        if (bytes_.size() - used_ < n)
            grow(n);
        return &bytes_[used_];
    }
    void commit(const char *end) { used_ = (size_t)(end - bytes_.data()); }
    void add(const char *p, size_t n) {
        memcpy(room(n), p, n);
        used_ += n;
    }
    void add(const std::string &s) { add(s.data(), s.size()); }
    void add(char c) {
        *room(1) = c;
        used_++;
    }
    pending_text &operator+=(const std::string &s) { return add(s), *this; }
    pending_text &operator+=(const char *s) { return add(s, strlen(s)), *this; }
    pending_text &operator+=(char c) { return add(c), *this; }

    const char *data() const { return bytes_.data(); }
    size_t size() const { return used_; }
    char last() const { return bytes_[used_ - 1]; } // the size is not 0
    void cut_to(size_t n) { used_ = n; }            // n at most the size
    void clear() { used_ = 0; }
    // Appends the text to `to` and clears it: no copy when `to` is empty,
    // as a whole listing handed over at once is.
    void move_to(std::string &to) {
        bytes_.resize(used_);
        if (to.empty())
            to.swap(bytes_);
        else
            to += bytes_;
        bytes_.clear();
        used_ = 0;
    }

  private:
    void grow(size_t n) { bytes_.resize(std::max(bytes_.size() * 2, used_ + n + 4096)); }

    std::string bytes_; // its first used_ bytes are the text
    size_t used_ = 0;
};

} // namespace lh

#endif
