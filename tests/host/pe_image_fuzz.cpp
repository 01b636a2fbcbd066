// Mutated copies of the built DLL through the stand-in's PE loader: bit
// flips, bytes set, header fields smashed and truncations. Each copy is
// loaded or refused with one printable line, the loader never crashes, and a
// loaded copy has no page both writable and executable. The entry point is
// not called: a mutation may have hit the code, which is not the loader's to
// judge. Built for the sanitizers.
//   pe_image_fuzz [--seed S] [--count N] [--from I] [--reasons 1]
// with the DLL named by LUMZPRLS_DLL; --reasons counts the refusals by
// reason, to see which checks the mutations reach.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/pe_format.h"
#include "host/pe_image.h"
#include "mappings.h"

namespace {

using namespace host;

template <class R> R record(const std::vector<uint8_t> &b, size_t at) {
    R r{};
    if (at <= b.size() && sizeof r <= b.size() - at)
        memcpy(&r, b.data() + at, sizeof r);
    return r;
}

// File offsets of the header fields worth smashing, with their widths, found
// in the unmutated DLL.
struct field {
    uint32_t at, width;
};

std::vector<field> header_fields(const std::vector<uint8_t> &b) {
    const uint32_t file_at = record<pe_dos_header>(b, 0).pe_offset + 4;
    const uint32_t opt_at = file_at + sizeof(pe_file_header);
    const pe_file_header fh = record<pe_file_header>(b, file_at);
    std::vector<field> out = {
        {offsetof(pe_dos_header, pe_offset), 4},
        {file_at + offsetof(pe_file_header, machine), 2},
        {file_at + offsetof(pe_file_header, section_count), 2},
        {file_at + offsetof(pe_file_header, optional_header_size), 2},
        {file_at + offsetof(pe_file_header, characteristics), 2},
        {opt_at + offsetof(pe_optional_header, magic), 2},
        {opt_at + offsetof(pe_optional_header, entry_point), 4},
        {opt_at + offsetof(pe_optional_header, image_base), 4},
        {opt_at + offsetof(pe_optional_header, section_alignment), 4},
        {opt_at + offsetof(pe_optional_header, image_size), 4},
        {opt_at + offsetof(pe_optional_header, headers_size), 4},
        {opt_at + offsetof(pe_optional_header, directory_count), 4},
    };
    for (uint32_t d = 0; d < 16; d++) {
        const uint32_t at = opt_at + offsetof(pe_optional_header, directories) + 8 * d;
        out.push_back({at + offsetof(pe_data_directory, rva), 4});
        out.push_back({at + offsetof(pe_data_directory, size), 4});
    }
    const uint32_t table = opt_at + fh.optional_header_size;
    for (uint32_t s = 0; s < fh.section_count; s++) {
        const uint32_t at = table + (uint32_t)sizeof(pe_section_header) * s;
        for (uint32_t f :
             {offsetof(pe_section_header, virtual_size), offsetof(pe_section_header, rva),
              offsetof(pe_section_header, raw_size), offsetof(pe_section_header, raw_offset),
              offsetof(pe_section_header, characteristics)})
            out.push_back({at + f, 4});
        const pe_section_header h = record<pe_section_header>(b, at);
        const pe_optional_header o = record<pe_optional_header>(b, opt_at);
        const pe_data_directory x = o.directories[pe_dir_export];
        if (x.rva >= h.rva && x.rva - h.rva < h.raw_size) {
            const uint32_t dir = h.raw_offset + (x.rva - h.rva);
            for (uint32_t f : {offsetof(pe_export_directory, function_count),
                               offsetof(pe_export_directory, name_count),
                               offsetof(pe_export_directory, address_table),
                               offsetof(pe_export_directory, name_table),
                               offsetof(pe_export_directory, ordinal_table)})
                out.push_back({dir + f, 4});
        }
    }
    return out;
}

struct mutator {
    std::mt19937_64 rng;
    const std::vector<field> &fields;
    mutator(uint64_t seed, const std::vector<field> &f) : rng(seed), fields(f) {}
    size_t below(size_t n) { return n ? (size_t)(rng() % n) : 0; }

    // Values that sit on the loader's limits more often than random ones do.
    uint32_t smash_value(uint32_t old, size_t file_size) {
        static const uint32_t edges[] = {0,          1,          2,         0x3F,       0x40,
                                         0x200,      0x400,      0xFFF,     0x1000,     0x7000,
                                         0x8000,     0xFFFF,     0x10000,   0x7FFFFFFF, 0x80000000,
                                         0xFFFFF000, 0xFFFFFFFE, 0xFFFFFFFF};
        switch (below(4)) {
        case 0:
            return edges[below(std::size(edges))];
        case 1:
            return old + (uint32_t)below(33) - 16;
        case 2:
            return (uint32_t)(file_size + below(9) - 4);
        default:
            return old ^ (1u << below(32));
        }
    }

    void mutate(std::vector<uint8_t> &b) {
        for (size_t m = 1 + below(4); m > 0 && !b.empty(); m--) {
            // Most mutations land in the headers, where the loader decides most.
            const size_t span = below(3) ? std::min<size_t>(b.size(), 0x400) : b.size();
            switch (below(4)) {
            case 0:
                b[below(span)] ^= (uint8_t)(1u << below(8));
                break;
            case 1:
                b[below(span)] = below(2) ? (uint8_t)below(256) : below(2) ? 0 : 0xFF;
                break;
            case 2: {
                const field f = fields[below(fields.size())];
                if (f.at + f.width > b.size())
                    break;
                uint32_t old = 0;
                memcpy(&old, &b[f.at], f.width);
                const uint32_t v = smash_value(old, b.size());
                memcpy(&b[f.at], &v, f.width);
                break;
            }
            default:
                b.resize(below(2) ? below(b.size())
                                  : b.size() - below(std::min<size_t>(b.size(), 0x200)));
            }
        }
    }
};

// Mappings of [base, base + size) that are both writable and executable,
// from the kernel's map.
int writable_and_executable(const uint8_t *base, uint32_t size) {
    int found = 0;
    for (const mapping &m : mappings_over(base, size))
        found += m.perms[1] == 'w' && m.perms[2] == 'x';
    return found;
}

bool one_printable_line(const std::string &s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Which case was running when a signal ended the run, for --from.
volatile uint64_t running_case, running_seed;
void on_crash(int sig) {
    char buf[96];
    const int n = snprintf(buf, sizeof buf, "pe_image_fuzz: case %llu of seed %llu crashed\n",
                           (unsigned long long)running_case, (unsigned long long)running_seed);
    if (n > 0)
        (void)!write(2, buf, (size_t)n);
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

int main(int argc, char **argv) {
    uint64_t seed = 1, count = 1000, from = 0;
    bool reasons = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--seed"))
            seed = strtoull(argv[i + 1], nullptr, 0);
        else if (!strcmp(argv[i], "--count"))
            count = strtoull(argv[i + 1], nullptr, 0);
        else if (!strcmp(argv[i], "--from"))
            from = strtoull(argv[i + 1], nullptr, 0);
        else if (!strcmp(argv[i], "--reasons"))
            reasons = atoi(argv[i + 1]) != 0;
    }
    if (const char *env = getenv("LUMZPRLS_FUZZ_COUNT")) // memcheck shortens the run
        count = std::min<uint64_t>(count, strtoull(env, nullptr, 0));
    const char *dll = getenv("LUMZPRLS_DLL");
    if (!dll || !std::ifstream(dll)) {
        fprintf(stderr, "pe_image_fuzz: no DLL at LUMZPRLS_DLL=\"%s\"\n", dll ? dll : "");
        return 77;
    }
    const std::vector<uint8_t> original = pe_image::read_file(dll);
    const std::vector<field> fields = header_fields(original);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        signal(sig, on_crash);

    const std::string name = "fuzzed.dll";
    uint64_t loaded = 0, refused = 0, failures = 0;
    std::map<std::string, uint64_t> by_reason;
    for (uint64_t i = from; i < from + count; i++) {
        running_case = i;
        running_seed = seed;
        mutator m(seed * 0x9E3779B97F4A7C15ull + i, fields);
        std::vector<uint8_t> copy = original;
        m.mutate(copy);
        const char *fault = nullptr;
        std::string what;
        try {
            pe_image image(copy, name, pe_image::entry_point::skip);
            loaded++;
            image.symbol("mcn_main"); // reads the export tables after protection
            image.symbol("not-exported");
            if (writable_and_executable(image.base(), image.size()))
                fault = "a page both writable and executable";
        } catch (const std::runtime_error &e) {
            refused++;
            what = e.what();
            if (reasons) // the reason up to its first number, which varies
                by_reason[what.substr(0, what.find_first_of("0123456789", name.size()))]++;
            if (!one_printable_line(what))
                fault = "a refusal that is not one printable line";
            else if (what.rfind(name + " is not a lumzprls image: ", 0) != 0 &&
                     what.rfind("cannot load " + name + ": ", 0) != 0)
                fault = "a refusal that does not name the image";
        }
        if (fault) {
            failures++;
            fprintf(stderr, "pe_image_fuzz: case %llu of seed %llu: %s (%s)\n",
                    (unsigned long long)i, (unsigned long long)seed, fault, what.c_str());
        }
    }
    for (const auto &[reason, n] : by_reason)
        printf("%8llu  %s\n", (unsigned long long)n, reason.c_str());
    printf("pe_image_fuzz: %llu copies, seed %llu: %llu loaded, %llu refused, %llu faults\n",
           (unsigned long long)count, (unsigned long long)seed, (unsigned long long)loaded,
           (unsigned long long)refused, (unsigned long long)failures);
    return failures ? 1 : 0;
}
