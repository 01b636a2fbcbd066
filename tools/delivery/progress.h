// A progress line for long runs: on a terminal's standard error, once a run
// has taken longer than a delay, one line saying how many rows were read and
// listed, rewritten in place and erased when the run ends. Off a terminal it
// writes nothing, so a log or a pipe never holds it. Its figure is of the
// whole run, every pass over the rows counted, so it only grows.
#ifndef LUMZPRLS_TOOLS_DELIVERY_PROGRESS_H
#define LUMZPRLS_TOOLS_DELIVERY_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>

namespace lh {

class progress_line {
  public:
    using clock = std::chrono::steady_clock;
    progress_line(FILE *to, clock::duration after);
    ~progress_line() { erase(); }
    progress_line(const progress_line &) = delete;
    progress_line &operator=(const progress_line &) = delete;

    // Rows captured and rows written of `rows` in all, in pass `pass` of
    // `passes` (the last lists them); cheap to call often.
    void show(long read, long listed, long rows, int pass = 1, int passes = 1);
    void erase();

  private:
    FILE *to_;
    clock::time_point next_;
    clock::duration redraw_; // between two lines
    size_t shown_ = 0;       // characters on the line now
};

// Whether standard error is a terminal.
bool stderr_is_terminal();

} // namespace lh

#endif
