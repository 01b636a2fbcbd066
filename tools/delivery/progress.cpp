#include "delivery/progress.h"

#include <algorithm>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace lh {

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

progress_line::progress_line(FILE *to, clock::duration after)
    : to_(to), next_(clock::now() + after),
      // A terminal need not redraw more often; a delay of 0 redraws every time.
      redraw_(std::min<clock::duration>(after, std::chrono::milliseconds(100))) {}

void progress_line::show(long read, long listed, long rows, int pass, int passes) {
    const clock::time_point now = clock::now();
    if (now < next_)
        return;
    next_ = now + redraw_;
    // Each pass reads every row and the last lists them too: a run of P
    // passes is P + 1 times its rows of work, the passes before counted done.
    const double done = (double)(pass - 1) * (double)rows + (double)read + (double)listed;
    const long percent = rows > 0 ? (long)(done * 100.0 / ((passes + 1) * (double)rows)) : 0;
    std::string line = "listing-host: ";
    if (passes > 1)
        line += "pass " + std::to_string(pass) + " of " + std::to_string(passes) + ", ";
    line += std::to_string(read) + " of " + std::to_string(rows) + " rows read, " +
            std::to_string(listed) + " listed (" + std::to_string(percent) + "%)";
    const size_t length = line.size();
    if (length < shown_) // cover what the last line left
        line.append(shown_ - length, ' ');
    fputs(("\r" + line).c_str(), to_);
    fflush(to_);
    shown_ = length;
}

void progress_line::erase() {
    if (shown_ == 0)
        return;
    fputs(("\r" + std::string(shown_, ' ') + "\r").c_str(), to_);
    fflush(to_);
    shown_ = 0;
}

} // namespace lh
