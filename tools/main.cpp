// listing-host's command line: read the table, run the listing, and write it
// only when the whole listing succeeded, so a failure leaves nothing half
// printed.
#include <cstdio>
#include <string>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "listing_host.h"

namespace {

bool read_all(FILE *f, std::string &out) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return !ferror(f);
}

int complain(const std::string &message, int status) {
    fprintf(stderr, "listing-host: %s\n", message.c_str());
    return status;
}

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // Byte for byte the same listing on both targets: no CRLF translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    settings s;
    std::string error;
    if (!parse_arguments(argc, argv, s, error))
        return complain(error + " (try --help)", exit_bad_input);
    if (s.help) {
        fputs(usage_text(), stdout);
        return exit_ok;
    }

    std::string text;
    if (s.input.empty() || s.input == "-") {
        if (!read_all(stdin, text))
            return complain("cannot read standard input", exit_bad_input);
    } else {
        FILE *f = fopen(s.input.c_str(), "rb");
        if (!f)
            return complain("cannot open " + s.input, exit_bad_input);
        bool ok = read_all(f, text);
        fclose(f);
        if (!ok)
            return complain("cannot read " + s.input, exit_bad_input);
    }

    std::string listing;
    int status = run_listing(s, std::move(text), listing, error);
    if (status != exit_ok)
        return complain(error, status);

    FILE *out = stdout;
    if (!s.output.empty() && !(out = fopen(s.output.c_str(), "wb")))
        return complain("cannot write " + s.output, exit_bad_input);
    bool ok = fwrite(listing.data(), 1, listing.size(), out) == listing.size();
    ok = fflush(out) == 0 && ok;
    if (out != stdout)
        ok = fclose(out) == 0 && ok;
    if (!ok)
        return complain("cannot write " + (s.output.empty() ? "standard output" : s.output),
                        exit_bad_input);
    return exit_ok;
}
