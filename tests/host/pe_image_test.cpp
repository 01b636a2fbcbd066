// The stand-in's PE loader on copies of the real DLL: the image at its
// preferred base and moved away from it, then damaged copies, each refused
// with its reason. Last, the host entries the image calls, entered on a stack
// aligned to 4 bytes only, as Win32 code leaves it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sys/mman.h>

#include "host/pe_format.h"
#include "host/pe_image.h"
#include "mappings.h"
#include "module_test.h"

namespace {

const char *dll_path() {
    const char *p = getenv("LUMZPRLS_DLL");
    return p ? p : "";
}

// Without the DLL there is nothing to load: ctest reports the program skipped.
struct dll_present : ::testing::Environment {
    void SetUp() override {
        if (!std::ifstream(dll_path())) {
            fprintf(stderr, "pe_image_test: no DLL at LUMZPRLS_DLL=\"%s\"\n", dll_path());
            exit(77);
        }
    }
};
::testing::Environment *const check_dll = ::testing::AddGlobalTestEnvironment(new dll_present);

// A copy of the DLL's bytes, read and patched through the header records.
struct dll_file {
    std::vector<uint8_t> b = host::pe_image::read_file(dll_path());

    template <class R> R get(uint32_t at) const {
        R r;
        memcpy(&r, &b.at(at + sizeof r - 1) - (sizeof r - 1), sizeof r);
        return r;
    }
    template <class R> void put(uint32_t at, const R &r) {
        memcpy(&b.at(at + sizeof r - 1) - (sizeof r - 1), &r, sizeof r);
    }
    // The record at `at`, changed in place.
    template <class R, class F> void edit(uint32_t at, F change) {
        R r = get<R>(at);
        change(r);
        put(at, r);
    }

    uint32_t file_header() const { return get<host::pe_dos_header>(0).pe_offset + 4; }
    uint32_t optional() const { return file_header() + sizeof(host::pe_file_header); }
    host::pe_optional_header opt() const { return get<host::pe_optional_header>(optional()); }
    template <class F> void edit_opt(F change) {
        edit<host::pe_optional_header>(optional(), change);
    }
    void set_directory(unsigned d, uint32_t rva, uint32_t size) {
        edit_opt([&](host::pe_optional_header &o) { o.directories[d] = {rva, size}; });
    }
    uint32_t section_count() const {
        return get<host::pe_file_header>(file_header()).section_count;
    }
    uint32_t section_at(uint32_t s) const {
        return optional() + get<host::pe_file_header>(file_header()).optional_header_size +
               (uint32_t)sizeof(host::pe_section_header) * s;
    }
    uint32_t section(const char *name) const {
        for (uint32_t s = 0; s < section_count(); s++)
            if (strncmp((const char *)&b.at(section_at(s)), name, 8) == 0)
                return section_at(s);
        throw std::logic_error(std::string("no section ") + name);
    }
    host::pe_section_header header(const char *name) const {
        return get<host::pe_section_header>(section(name));
    }
    void clear_flags(const char *name, uint32_t flags) {
        edit<host::pe_section_header>(
            section(name), [&](host::pe_section_header &h) { h.characteristics &= ~flags; });
    }
    // The file offset of an address inside some section's raw data.
    uint32_t offset_of(uint32_t rva) const {
        for (uint32_t s = 0; s < section_count(); s++) {
            const auto h = get<host::pe_section_header>(section_at(s));
            if (rva >= h.rva && rva < h.rva + h.raw_size)
                return h.raw_offset + (rva - h.rva);
        }
        throw std::logic_error("address outside every section");
    }
    uint32_t exports() const { return offset_of(opt().directories[host::pe_dir_export].rva); }
    template <class F> void edit_exports(F change) {
        edit<host::pe_export_directory>(exports(), change);
    }
};

// Protections of the pages of [base, base + size), from the kernel's map.
std::vector<std::string> protections(const uint8_t *base, uint32_t size) {
    std::vector<std::string> out;
    for (const mapping &m : mappings_over(base, size))
        if (m.lo >= (uintptr_t)base && m.hi <= (uintptr_t)base + size)
            out.push_back(m.perms.substr(0, 3));
    return out;
}

struct placement {
    const char *name;
    bool preferred_taken;
};

void PrintTo(const placement &p, std::ostream *out) {
    *out << p.name;
}

class pe_image_loads : public ::testing::TestWithParam<placement> {};

TEST_P(pe_image_loads, maps_relocates_and_runs) {
    const uint32_t preferred = dll_file().opt().image_base;
    void *taken = nullptr;
    if (GetParam().preferred_taken) {
        taken = mmap((void *)(uintptr_t)preferred, 0x10000, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(taken, (void *)(uintptr_t)preferred);
    }
    {
        host::process host;
        host::image image(host, dll_path());
        ASSERT_NE(image.pe, nullptr);
        EXPECT_EQ(image.pe->preferred_base(), preferred);
        if (GetParam().preferred_taken)
            EXPECT_NE((uintptr_t)image.native, preferred);
        else
            EXPECT_EQ((uintptr_t)image.native, preferred);
        EXPECT_EQ(std::string((const char *)image.record, 22), "LUM_Image_Information=");
        EXPECT_EQ(image.init_result, 1);
        run_one_row(host, image);

        // Code is readable and executable, data readable and writable, and
        // no page is both writable and executable.
        const std::vector<std::string> prot = protections(image.pe->base(), image.pe->size());
        EXPECT_NE(std::find(prot.begin(), prot.end(), "r-x"), prot.end());
        EXPECT_NE(std::find(prot.begin(), prot.end(), "rw-"), prot.end());
        for (const std::string &p : prot)
            EXPECT_FALSE(p[1] == 'w' && p[2] == 'x') << p;
    }
    if (taken)
        munmap(taken, 0x10000);
}

INSTANTIATE_TEST_SUITE_P(bases, pe_image_loads,
                         ::testing::Values(placement{"preferred", false}, placement{"moved", true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct damage {
    const char *name;
    std::function<void(dll_file &)> patch;
    const char *message;
};

// Zero bytes past the section table that the headers' mapping still covers.
const uint32_t header_slack = 0x300;

// An import descriptor in the header slack naming `dll`.
void add_import(dll_file &f, const char *dll) {
    memcpy(&f.b.at(header_slack + 0x20), dll, strlen(dll) + 1);
    f.edit<host::pe_import_descriptor>(
        header_slack, [](host::pe_import_descriptor &d) { d.name = header_slack + 0x20; });
    f.set_directory(host::pe_dir_import, header_slack, 40);
}

// One more page at the end of the image, inside no section; returns its address.
uint32_t add_page_past_sections(dll_file &f) {
    const uint32_t at = f.opt().image_size;
    f.edit_opt([](host::pe_optional_header &o) { o.image_size += 0x1000; });
    return at;
}

using host::pe_export_directory;
using host::pe_file_header;
using host::pe_optional_header;
using host::pe_section_header;

const damage damages[] = {
    {"bad_machine",
     [](dll_file &f) {
         f.edit<pe_file_header>(f.file_header(), [](auto &h) { h.machine = 0x8664; });
     },
     "machine type 0x8664 is not i386"},
    {"not_a_dll",
     [](dll_file &f) {
         f.edit<pe_file_header>(f.file_header(), [](auto &h) { h.characteristics = 0x0102; });
     },
     "not a DLL"},
    {"pe32_plus", [](dll_file &f) { f.edit_opt([](pe_optional_header &o) { o.magic = 0x20b; }); },
     "not a PE32 image"},
    {"an_import", [](dll_file &f) { add_import(f, "KERNEL32.dll"); }, "imports from KERNEL32.dll"},
    {"an_import_named_with_controls", [](dll_file &f) { add_import(f, "\x1b]2;x\x07\n\\.dll"); },
     "imports from \\x1b]2;x\\x07\\x0a\\x5c.dll;"},
    {"tls", [](dll_file &f) { f.set_directory(host::pe_dir_tls, header_slack, 24); },
     "has a TLS directory"},
    {"export_names_outside",
     [](dll_file &f) { f.edit_exports([](pe_export_directory &x) { x.name_table = 0x7FFFFF00; }); },
     "export directory is damaged: name table outside the image"},
    {"export_address_outside",
     [](dll_file &f) {
         f.put<uint32_t>(f.offset_of(f.get<pe_export_directory>(f.exports()).address_table),
                         0x00100000);
     },
     "export directory is damaged: an address lies outside the image"},
    // One bit: the export tables on a page that will not be readable.
    {"edata_unreadable", [](dll_file &f) { f.clear_flags(".edata", host::pe_section_read); },
     "export directory is damaged: the directory is not in a readable section"},
    {"export_directory_past_sections",
     [](dll_file &f) {
         const uint32_t at = add_page_past_sections(f);
         f.set_directory(host::pe_dir_export, at, sizeof(pe_export_directory));
     },
     "export directory is damaged: the directory is not in a readable section"},
    {"export_addresses_past_sections",
     [](dll_file &f) {
         const uint32_t at = add_page_past_sections(f);
         f.edit_exports([at](pe_export_directory &x) { x.address_table = at; });
     },
     "export directory is damaged: address table not in a readable section"},
    {"export_ordinals_unreadable",
     [](dll_file &f) {
         f.clear_flags(".rsrc", host::pe_section_read);
         const uint32_t rsrc = f.header(".rsrc").rva;
         f.edit_exports([rsrc](pe_export_directory &x) { x.ordinal_table = rsrc; });
     },
     "export directory is damaged: ordinal table not in a readable section"},
    {"export_name_unreadable",
     [](dll_file &f) {
         f.clear_flags(".rsrc", host::pe_section_read);
         f.put<uint32_t>(f.offset_of(f.get<pe_export_directory>(f.exports()).name_table),
                         f.header(".rsrc").rva);
     },
     "export directory is damaged: a name is not in a readable section"},
    // A name whose bytes run from readable header pages into unreadable code.
    {"export_name_runs_into_unreadable",
     [](dll_file &f) {
         f.edit_opt([](pe_optional_header &o) { o.headers_size = 0x1000; });
         memset(&f.b.at(0xFF0), 'A', 0x10);
         f.clear_flags(".text", host::pe_section_read);
         f.put<uint32_t>(f.offset_of(f.get<pe_export_directory>(f.exports()).name_table), 0xFF0);
     },
     "export directory is damaged: a name is not in a readable section"},
    {"unknown_relocation",
     [](dll_file &f) {
         const uint32_t first = f.offset_of(f.opt().directories[host::pe_dir_basereloc].rva) + 8;
         f.put<uint16_t>(first, (uint16_t)(0xA000 | (f.get<uint16_t>(first) & 0xFFF)));
     },
     "relocation type 10 at"},
    {"writable_code",
     [](dll_file &f) {
         f.edit<pe_section_header>(f.section(".text"),
                                   [](auto &h) { h.characteristics |= host::pe_section_write; });
     },
     "section .text is both writable and executable"},
    {"section_named_with_line_feeds",
     [](dll_file &f) {
         f.edit<pe_section_header>(f.section(".data"), [](auto &h) {
             memset(h.name, '\n', sizeof h.name);
             h.characteristics |= host::pe_section_execute;
         });
     },
     "section \\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a is both writable and executable"},
    {"truncated", [](dll_file &f) { f.b.resize(f.header(".data").raw_offset); },
     "file too short for its section data"},
};

void PrintTo(const damage &d, std::ostream *out) {
    *out << d.name;
}

class pe_image_refuses : public ::testing::TestWithParam<damage> {};

TEST_P(pe_image_refuses, with_its_reason) {
    dll_file f;
    ASSERT_EQ(f.b[header_slack], 0);
    ASSERT_LT(header_slack + 0x40, f.opt().headers_size);
    GetParam().patch(f);
    try {
        host::pe_image image(f.b, "damaged.dll");
        FAIL() << "loaded a damaged image";
    } catch (const std::runtime_error &e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("damaged.dll is not a lumzprls image: ", 0), 0u) << what;
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
        // One line of printable ASCII, whatever bytes the file holds.
        EXPECT_TRUE(std::all_of(what.begin(), what.end(), [](char c) {
            return c >= 0x20 && c < 0x7F;
        })) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(copies, pe_image_refuses, ::testing::ValuesIn(damages),
                         [](const auto &info) { return std::string(info.param.name); });

// The unpatched copy loads through the same path, so each refusal above is
// its patch's doing.
TEST(pe_image_copy, unpatched_loads) {
    dll_file f;
    host::pe_image image(f.b, "copy.dll");
    EXPECT_NE(image.symbol("mcn_main"), nullptr);
    EXPECT_EQ(image.symbol("zprls"), nullptr);
}

// A DLL that maps cleanly but whose record lacks the image tag is refused
// before anything but mcn_main runs, as a twin without it is.
TEST(pe_image_copy, record_without_tag_is_no_image) {
    dll_file f;
    const char tag[] = "LUM_Image_Information=";
    auto at = std::search(f.b.begin(), f.b.end(), tag, tag + sizeof tag - 1);
    ASSERT_NE(at, f.b.end());
    *at = 'X';
    const std::string path = "untagged-copy.dll";
    {
        std::ofstream out(path, std::ios::binary);
        out.write((const char *)f.b.data(), (std::streamsize)f.b.size());
    }
    host::process host;
    try {
        host::image image(host, path);
        FAIL() << "an image without its tag was taken";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("is not a lumzprls image"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(host.registered_vectors.empty());
    std::remove(path.c_str());
}

// ---- host entries on a 4-byte aligned stack ----

// Calls fn() with ESP lowered by `skew` bytes from a 16-byte boundary.
// stack_at_call() returns ESP as its caller had it just before the call,
// which the i386 ABI keeps on a 16-byte boundary.
extern "C" int32_t call_skewed(void *fn, uint32_t skew);
extern "C" uintptr_t stack_at_call();
__asm__(".text\n"
        ".globl call_skewed\n"
        "call_skewed:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  andl $-16, %esp\n"
        "  subl 12(%ebp), %esp\n"
        "  call *8(%ebp)\n"
        "  movl %ebp, %esp\n"
        "  popl %ebp\n"
        "  ret\n"
        ".globl stack_at_call\n"
        "stack_at_call:\n"
        "  leal 4(%esp), %eax\n"
        "  ret\n");

using host_entries = module_test;

// Whatever the skew the image was entered with, the host's code calls on an
// aligned stack: the entry realigned it.
TEST_F(host_entries, realign_a_stack_aligned_to_4_bytes) {
    for (uint32_t skew : {0u, 4u, 8u, 12u}) {
        uintptr_t seen = 1;
        host.on(routine::module_close, [&seen](host::call &) {
            seen = stack_at_call() % 16;
            return 3;
        });
        EXPECT_EQ(call_skewed(image.slot(0), skew), 3);
        EXPECT_EQ(seen, 0u) << "skew " << skew;
    }
}

} // namespace
