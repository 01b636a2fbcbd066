// Random byte strings and mutated tables through listing-host's reader and
// listing: every run ends in a listing or one clean error line, and nothing
// that could act on a terminal is in either; in blocks, sorted or not, a
// table ends as it does whole. Built for the sanitizers.
//   listing_host_fuzz [--seed S] [--count N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "delivery/pending_file.h"
#include "procedure/list_table.h"
#include "reading/table_chunks.h"
#include "rendering/terminal_text.h"

namespace {

using namespace std::string_literals;

// Tables to mutate; the last two are UTF-16, NUL bytes and all.
const std::string bases[] = {
    "Export \"x\n# id, v\nid , v, note\n#\nr1, 1.5, a\\,b\n\nr2,\t2 , \"q \\\"t\\\"\"\nr3, 3, "
    "l\\\nm\n",
    "id,name,amount,rate\nr1,alpha,10,0.5\nr2,beta,-3,1.25\nr3,,7,\nr4,\"line\nbreak\",0,2e3\n",
    "k,v\r\n1,2\r\n3,4\r\n",
    "a\r\xe6\xbc\xa2\r\"x\"\"y\"\r",
    "key,n,x,t\nA,1,2.5,\"a,b\"\nB,2,,text\nC,3,4.25,\xc3\xa9\n",
    "x,v\nr1,NA,1\nr2,-3\nr3,x,\"long \x1b text \xe6\xbc\xa2 wraps\"\n",
    "id,v\n",
    "\xff\xfek\0,\0v\0\n\0a\0,\0001\0\n\0"s,
    "\xfe\xff\0k\0,\0v\0\n\0a\0,\0001\0\n"s,
};

// Valid UTF-8 with no control character but the line break.
bool clean(const std::string &s, bool breaks) {
    const unsigned char *p = (const unsigned char *)s.data();
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        size_t len = c < 0x80                 ? 1
                     : c >= 0xC2 && c <= 0xDF ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
        if (!len || i + len > n)
            return false;
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if ((cp < 0x20 && !(breaks && cp == '\n')) || (cp >= 0x7F && cp <= 0x9F))
            return false;
        i += len;
    }
    return true;
}

// The table listed in blocks from a file, copied first as UTF-8 where the
// program would copy it.
int list_in_blocks(const lh::settings &s, const std::string &text, std::string &listing,
                   std::string &error) {
    std::unique_ptr<FILE, decltype(&fclose)> f(lh::temporary_file(error), &fclose),
        copy(nullptr, &fclose);
    if (!f)
        return lh::exit_bad_input;
    fwrite(text.data(), 1, text.size(), f.get());
    fflush(f.get());
    rewind(f.get());
    FILE *in = f.get();
    if (lh::needs_copy(in, true, s.encoding)) {
        copy.reset(lh::temporary_file(error));
        if (!copy || !lh::copy_as_utf8(in, copy.get(), s.encoding, error))
            return lh::exit_bad_input;
        in = copy.get();
    }
    listing.clear();
    auto keep = [&listing](const char *p, size_t n, std::string &) {
        listing.append(p, n);
        return true;
    };
    const int status = lh::run_listing(s, in, keep, error);
    if (status != lh::exit_ok)
        listing.clear();
    return status;
}

struct maker {
    std::mt19937_64 rng;
    explicit maker(uint64_t seed) : rng(seed) {}
    size_t below(size_t n) { return n ? (size_t)(rng() % n) : 0; }

    char byte() {
        static const char likely[] = ",,,\"\n\r\x00\x1b\x7f\\0123456789.-+eE #\t";
        return below(3) ? likely[below(sizeof likely - 1)] : (char)below(256);
    }
    // A byte that keeps the table's shape: no separator, quote or NUL.
    char field_byte() {
        char c;
        while (strchr(",\"\n\r", c = byte())) // strchr also finds the NUL
            ;
        return c;
    }

    std::string random_bytes() {
        std::string s(below(300), '\0');
        for (char &c : s)
            c = byte();
        return s;
    }

    std::string mutated() {
        std::string s = bases[below(sizeof bases / sizeof bases[0])];
        for (size_t m = 1 + below(8); m > 0; m--) {
            const size_t at = below(s.size() + 1);
            switch (below(6)) {
            case 0:
                if (at < s.size())
                    s[at] = below(4) ? field_byte() : byte();
                break;
            case 1:
                s.insert(at, 1, below(4) ? field_byte() : byte());
                break;
            case 2:
                s.erase(at, below(8));
                break;
            case 3: { // a line repeated, at a line's start
                const size_t line = s.rfind('\n', at);
                s.insert(line == std::string::npos ? 0 : line + 1, s.substr(0, s.find('\n') + 1));
                break;
            }
            case 4: // a long run, sometimes past the longest field
                s.insert(at, below(2) ? below(5000) : below(50), below(2) ? 'x' : '9');
                break;
            default: // wide, combining and C1 characters
                s.insert(at, below(2) ? "\xe6\xbc\xa2" : below(2) ? "e\xcc\x81" : "\xc2\x9b");
            }
        }
        return s;
    }

    lh::settings options() {
        lh::settings s;
        s.line_width = 1 + (int32_t)below(150);
        s.page_lines = 1 + (int32_t)below(30);
        s.single_pass = below(2);
        static const char *const codes[] = {"r", "l", "rl", "x"};
        if ((s.has_options = below(2)))
            s.options = codes[below(4)];
        if (below(3) == 0) {
            static const char *const refs[] = {"1", "2", "3", "4", "id", "v", "n", "amount"};
            s.share = refs[below(8)];
        }
        // Tables as they come.
        static const char *const words[] = {"NA", "-3", "x", "\xe6\xbc\xa2"};
        if (below(3) == 0)
            s.missing.assign(words, words + 1 + below(4));
        s.pad_short_rows = below(2);
        static const char *const encodings[] = {"utf-8", "utf-16", "latin-1"};
        s.encoding = encodings[below(4) % 3];
        if (below(3) == 0) {
            s.max_width = 1 + (int32_t)below(12);
            s.cut = below(2);
        }
        // How the table is written: skipped lines, comment lines, escapes,
        // spaces around fields, and now and then bytes that clash.
        if (below(4) == 0)
            s.skip_lines = (int32_t)below(4);
        static const char marks[] = {'#', '\\', ',', ' '};
        if (below(4) == 0)
            s.comment = marks[below(2) ? 0 : below(4)];
        if (below(4) == 0)
            s.escape = marks[below(2) ? 1 : below(4)];
        s.trim = below(4) == 0;
        // Column choices, groups and totals, good and bad references alike.
        static const char *const lists[] = {"1", "2", "3-4", "4,1", "2-2,3", "zz", "1,1", "9"};
        auto list = [&]() { return std::string(lists[below(8)]); };
        static const char delimiters[] = {',', ';', '\t', '|'};
        if (below(4) == 0)
            s.delimiter = delimiters[below(4)];
        s.no_header = below(6) == 0;
        s.number = below(4) == 0;
        s.count = below(4) == 0;
        if (below(3) == 0)
            s.columns = list();
        if (below(4) == 0)
            s.key = list();
        if (below(3) == 0)
            s.by = list();
        if (below(3) == 0)
            s.sum = list();
        if (below(4) == 0)
            s.labels.push_back(std::to_string(1 + below(4)) + "=two\nlines\x1b");
        if (below(4) == 0)
            s.titles.push_back("title \xc2\x9b");
        if (below(4) == 0)
            s.footnotes.push_back("note");
        // Orders, good and bad; drawn last, so the draws above are as they were.
        static const char *const orders[] = {"1",      "-2", "2",   "-1",   "3-4",  "-1,2", "1,2",
                                             "2,-1,3", "-",  "-zz", "1,-1", "-3-4", "4,,1"};
        if (below(3) == 0)
            s.sort = orders[below(13)];
        // Some also in blocks, where a sort spools its runs.
        if (below(4) == 0)
            s.block_rows = 1 + (int32_t)below(6);
        return s;
    }
};

} // namespace

int main(int argc, char **argv) {
    uint64_t seed = 1, count = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seed"))
            seed = strtoull(argv[i + 1], nullptr, 0);
        else if (!strcmp(argv[i], "--count"))
            count = strtoull(argv[i + 1], nullptr, 0);
    }
    if (const char *env = getenv("LUMZPRLS_FUZZ_COUNT")) // memcheck shortens the run
        count = std::min<uint64_t>(count, strtoull(env, nullptr, 0));
    uint64_t by_status[3] = {0, 0, 0}, failures = 0;
    for (uint64_t i = 0; i < count; i++) {
        maker m(seed * 0x9E3779B97F4A7C15ull + i);
        const std::string text = m.below(4) == 0 ? m.random_bytes() : m.mutated();
        const lh::settings s = m.options();
        std::string listing, error;
        const int status = s.block_rows > 0 ? list_in_blocks(s, text, listing, error)
                                            : lh::run_listing(s, text, listing, error);
        const char *fault = nullptr;
        if (status < 0 || status > 2)
            fault = "an exit status out of range";
        else if (status == lh::exit_ok && (listing.empty() || !error.empty()))
            fault = "a success without a listing, or with an error";
        else if (status == lh::exit_ok && !clean(listing, true))
            fault = "a control byte or invalid UTF-8 in the listing";
        else if (status != lh::exit_ok && (!listing.empty() || error.empty()))
            fault = "a failure with a listing, or without a message";
        else if (status != lh::exit_ok && !clean(lh::visible(error), false))
            fault = "an error that is not one clean line";
        else if (status == lh::exit_module_failed && error != "out of memory")
            fault = "the module failed on a table that parsed";
        if (!fault && s.block_rows > 0) {
            // In blocks a table is refused exactly as whole, sorted or not.
            lh::settings whole = s;
            whole.block_rows = 0;
            std::string whole_listing, whole_error;
            const int whole_status = lh::run_listing(whole, text, whole_listing, whole_error);
            if (whole_status != status || whole_error != error)
                fault = "blocks and the whole table end differently";
        }
        if (status >= 0 && status <= 2)
            by_status[status]++;
        if (fault) {
            failures++;
            fprintf(stderr, "listing_host_fuzz: case %llu of seed %llu: %s (status %d, %s)\n",
                    (unsigned long long)i, (unsigned long long)seed, fault, status,
                    lh::visible(error).c_str());
        }
    }
    printf("listing_host_fuzz: %llu cases, seed %llu: %llu listed, %llu out of memory, %llu bad "
           "input, %llu faults\n",
           (unsigned long long)count, (unsigned long long)seed, (unsigned long long)by_status[0],
           (unsigned long long)by_status[1], (unsigned long long)by_status[2],
           (unsigned long long)failures);
    return failures ? 1 : 0;
}
