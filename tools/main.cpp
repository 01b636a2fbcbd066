// listing-host's command line: read the table, write the listing to a
// temporary file, and put it in place only when the whole listing succeeded,
// so a failure leaves nothing half printed whatever the listing's size.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "delivery/pending_file.h"
#include "delivery/progress.h"
#include "procedure/list_table.h"
#include "reading/table_chunks.h"
#include "reading/table_file.h"
#include "rendering/render.h"
#include "rendering/terminal_text.h"
#include "version.h"

namespace lh {
namespace {

// Tables are closed once read; standard input is left open.
struct table_closer {
    void operator()(FILE *f) const {
        if (f != stdin)
            fclose(f);
    }
};

// Which table of several a message is about.
std::string listed_name(const std::string &name) {
    return name.empty() || name == "-" ? "standard input" : name;
}

int complain(const std::string &message, int status) {
    fprintf(stderr, "listing-host: %s\n", lh::visible(message).c_str());
    return status;
}

// Notes are said once the whole run has succeeded: a failure is one line.
void tell(const std::vector<std::string> &notes) {
    for (const std::string &note : notes)
        fprintf(stderr, "listing-host: note: %s\n", lh::visible(note).c_str());
}

// A table typed at a terminal looks like a program that hangs: say what it
// waits for, and how the typing ends.
bool stdin_is_terminal() {
#ifdef _WIN32
    DWORD mode; // NUL is a character device too, but no console
    return _isatty(_fileno(stdin)) && GetConsoleMode((HANDLE)_get_osfhandle(_fileno(stdin)), &mode);
#else
    return isatty(fileno(stdin)) != 0;
#endif
}

#ifdef _WIN32
const char reading_stdin[] =
    "listing-host: reading the table from standard input (end it with Ctrl-Z, then Enter)\n";
#else
const char reading_stdin[] =
    "listing-host: reading the table from standard input (end it with Ctrl-D)\n";
#endif

// After the writes, which clear_last_reason() comes before.
bool finish_stdout(std::string &error) {
    if (stream_was_closed(1) || fflush(stdout) != 0 || ferror(stdout)) {
        error = "cannot write standard output: " +
                (stream_was_closed(1) ? reason(EBADF) : last_reason());
        return false;
    }
    return true;
}

// A table in blocks is read from a file again and again: standard input,
// a pipe or a table in another encoding is copied first, in UTF-8, to a
// temporary file that goes with the run.
int list_in_blocks(const settings &s, FILE *in, const file_identity &id, const listing_sink &put,
                   std::string &error) {
    std::unique_ptr<FILE, decltype(&fclose)> copy(nullptr, &fclose);
    if (lh::needs_copy(in, id.regular, s.encoding)) {
        copy.reset(temporary_file(error));
        if (!copy)
            return exit_bad_input;
        if (!lh::copy_as_utf8(in, copy.get(), s.encoding, error))
            return exit_bad_input;
        in = copy.get();
    }
    return run_listing(s, in, put, error);
}

bool is_standard_input(const std::string &name) {
    return name.empty() || name == "-";
}

// Prints `text` whole to standard output, or says why it could not.
int print_checked(const std::string &text) {
    std::string error;
    clear_last_reason();
    fputs(text.c_str(), stdout);
    return finish_stdout(error) ? exit_ok : complain(error, exit_bad_input);
}

// The tables named on the command line, in order, each opened before any
// is read.
struct tables_to_list {
    std::vector<std::string> names;
    std::vector<std::unique_ptr<FILE, table_closer>> files;
    std::vector<file_identity> identities;
    std::vector<std::string> notes; // on the listings made, said at the end
};

// Every table is opened before anything is read or written, so that where
// the listing goes can be settled against them: a target that is a table
// is refused.
int open_tables(const settings &s, tables_to_list &t) {
    t.names.push_back(s.input);
    t.names.insert(t.names.end(), s.more_inputs.begin(), s.more_inputs.end());
    for (const std::string &name : t.names) {
        const bool from_stdin = is_standard_input(name);
        if (from_stdin && stream_was_closed(0))
            return complain("cannot read standard input: " + reason(EBADF), exit_bad_input);
        clear_last_reason();
        FILE *in = from_stdin ? stdin : open_file(name, "rb");
        if (!in)
            return complain("cannot open " + name + ": " + last_reason(), exit_bad_input);
        t.files.emplace_back(in);
        t.identities.push_back(identify(in));
    }
    return exit_ok;
}

// On a terminal, and not beside a trace, which has standard error.
std::unique_ptr<progress_line> start_progress(settings &s) {
    if (!stderr_is_terminal() || s.trace)
        return nullptr;
    const char *after = getenv("LUMZPRLS_PROGRESS_AFTER_MS"); // tests need no wait
    auto progress = std::make_unique<progress_line>(
        stderr, std::chrono::milliseconds(after ? atol(after) : 1000));
    progress_line *line = progress.get();
    s.progress = [line](long read, long listed, long rows, int pass, int passes) {
        line->show(read, listed, rows, pass, passes);
    };
    return progress;
}

// Which table of several a failed listing was, before why.
int listing_failed(const tables_to_list &t, size_t k, int status, std::string &error) {
    if (t.names.size() > 1)
        error = listed_name(t.names[k]) + ": " + error;
    return status;
}

// Table k read from its file a block at a time.
int list_one_in_blocks(const settings &s, tables_to_list &t, size_t k, const listing_sink &put,
                       std::string &error) {
    if (k > 0 && !put("\n", 1, error))
        return exit_bad_input;
    settings one = s;
    one.input = t.names[k];
    const int status = list_in_blocks(one, t.files[k].get(), t.identities[k], put, error);
    t.files[k].reset();
    return status == exit_ok ? exit_ok : listing_failed(t, k, status, error);
}

// Table k read whole, then listed.
int list_one_whole(const settings &s, tables_to_list &t, size_t k, const listing_sink &put,
                   std::string &error) {
    std::string text, too_large;
    clear_last_reason();
    const bool read = read_whole(t.files[k].get(), listed_name(t.names[k]), text, too_large);
    const std::string why = last_reason();
    t.files[k].reset();
    if (!read && !too_large.empty()) {
        error = too_large;
        return exit_module_failed;
    }
    if (!read) {
        error = "cannot read " + listed_name(t.names[k]) + ": " + why;
        return exit_bad_input;
    }
    if (k > 0 && !put("\n", 1, error))
        return exit_bad_input;
    settings one = s;
    one.input = t.names[k];
    const int status = run_listing(one, std::move(text), put, error);
    return status == exit_ok ? exit_ok : listing_failed(t, k, status, error);
}

// One listing a table, each read only when its turn comes, a blank line
// between two as between pages. Of several tables, a note names its own.
int list_tables(const settings &s, tables_to_list &t, const listing_sink &put,
                progress_line *progress, std::string &error) {
    for (size_t k = 0; k < t.names.size(); k++) {
        if (is_standard_input(t.names[k]) && stdin_is_terminal()) {
            if (progress)
                progress->erase();
            fputs(reading_stdin, stderr);
        }
        const size_t noted = t.notes.size();
        const int status = s.block_rows > 0 ? list_one_in_blocks(s, t, k, put, error)
                                            : list_one_whole(s, t, k, put, error);
        if (status != exit_ok)
            return status;
        if (t.names.size() > 1)
            for (size_t i = noted; i < t.notes.size(); i++)
                t.notes[i] = listed_name(t.names[k]) + ": " + t.notes[i];
    }
    return exit_ok;
}

int run(int argc, char **argv) {
    settings s;
    std::string error;
    if (!parse_arguments(argc, argv, s, error))
        return complain(error + " (try --help)", exit_bad_input);
    if (s.help)
        return print_checked(usage_text());
    if (s.version) {
        std::string text;
        if (!version_text(s.image, text, error))
            return complain(error, exit_bad_input);
        return print_checked(text);
    }
    tables_to_list tables;
    if (const int status = open_tables(s, tables); status != exit_ok)
        return status;
    // One HTML document holds one listing.
    if (tables.names.size() > 1 && lh::format_for(s.format, s.output) == "html")
        return complain("several tables cannot share one HTML document: list them one by one",
                        exit_bad_input);
    pending_file out;
    if (!out.create(s.output, tables.identities, error))
        return complain(error, exit_bad_input);
    const listing_sink put = [&out](const char *p, size_t n, std::string &failure) {
        return out.write(p, n, failure);
    };
    s.notes = &tables.notes;
    std::unique_ptr<progress_line> progress = start_progress(s);
    const int status = list_tables(s, tables, put, progress.get(), error);
    progress.reset(); // erased before any message
    if (status != exit_ok)
        return complain(error, status);
    if (!out.publish(error))
        return complain(error, exit_bad_input);
    tell(tables.notes);
    return exit_ok;
}

// Running out of memory outside the listing (reading the table, say).
int guarded_run(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    return complain("out of memory", exit_module_failed);
}

} // namespace
} // namespace lh

#ifdef _WIN32
// Arguments arrive as UTF-16 and are UTF-8 from here on; the listing's
// bytes are the twin's, with no CRLF translation.
int wmain(int argc, wchar_t **wargv) {
    lh::prepare_process();
    // A table typed at the console ends with Ctrl-Z as a line of its own,
    // which only text mode reads as the end; every other table is read as
    // its bytes.
    _setmode(_fileno(stdin), lh::stdin_is_terminal() ? _O_TEXT : _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args((size_t)argc);
    std::vector<char *> argv((size_t)argc + 1, nullptr);
    for (int i = 0; i < argc; i++) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        args[i].assign((size_t)(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, &args[i][0], n, nullptr, nullptr);
        argv[i] = &args[i][0];
    }
    return lh::guarded_run(argc, argv.data());
}
#else
int main(int argc, char **argv) {
    lh::prepare_process();
    return lh::guarded_run(argc, argv);
}
#endif
