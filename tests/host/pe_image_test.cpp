// The stand-in's PE loader on copies of the real DLL: the image at its
// preferred base and moved away from it, then damaged copies, each refused
// with its reason. Last, the host entries the image calls, entered on a stack
// aligned to 4 bytes only, as Win32 code leaves it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>

#include "host/pe_image.h"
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

// A copy of the DLL's bytes with helpers to find what a case patches.
struct dll_file {
    std::vector<uint8_t> b = host::pe_image::read_file(dll_path());

    uint32_t u32(uint32_t at) const { return read_at<uint32_t>(b.data(), at); }
    void put16(uint32_t at, uint16_t v) { memcpy(&b.at(at + 1) - 1, &v, 2); }
    void put32(uint32_t at, uint32_t v) { memcpy(&b.at(at + 3) - 3, &v, 4); }
    uint32_t coff() const { return u32(0x3C) + 4; }
    uint32_t opt() const { return coff() + 20; }
    uint32_t directory(int d) const { return opt() + 96 + 8 * d; }
    uint32_t sections() const { return opt() + read_at<uint16_t>(b.data(), coff() + 16); }
    uint32_t section(const char *name) const {
        for (uint32_t s = sections(); s < u32(opt() + 60); s += 40)
            if (strncmp((const char *)&b[s], name, 8) == 0)
                return s;
        throw std::logic_error(std::string("no section ") + name);
    }
    // The file offset of an address inside some section's raw data.
    uint32_t offset_of(uint32_t rva) const {
        for (uint32_t s = sections(); read_at<uint8_t>(b.data(), s) != 0; s += 40) {
            const uint32_t va = u32(s + 12), raw = u32(s + 16);
            if (rva >= va && rva < va + raw)
                return u32(s + 20) + (rva - va);
        }
        throw std::logic_error("address outside every section");
    }
};

// Protections of the pages of [base, base + size), from the kernel's map.
std::vector<std::string> protections(const uint8_t *base, uint32_t size) {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        uintptr_t lo, hi;
        char dash;
        std::string perms;
        in >> std::hex >> lo >> dash >> hi >> perms;
        if (lo >= (uintptr_t)base && hi <= (uintptr_t)base + size)
            out.push_back(perms.substr(0, 3));
    }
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
    const uint32_t preferred = dll_file().u32(dll_file().opt() + 28);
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

const damage damages[] = {
    {"bad_machine", [](dll_file &f) { f.put16(f.coff(), 0x8664); },
     "machine type 0x8664 is not i386"},
    {"not_a_dll", [](dll_file &f) { f.put16(f.coff() + 18, 0x0102); }, "not a DLL"},
    {"pe32_plus", [](dll_file &f) { f.put16(f.opt(), 0x20b); }, "not a PE32 image"},
    {"an_import",
     [](dll_file &f) {
         const char dll[] = "KERNEL32.dll";
         memcpy(&f.b.at(header_slack + 0x20), dll, sizeof dll);
         f.put32(header_slack + 12, header_slack + 0x20); // the descriptor's name
         f.put32(f.directory(1), header_slack);
         f.put32(f.directory(1) + 4, 40);
     },
     "imports from KERNEL32.dll"},
    {"tls",
     [](dll_file &f) {
         f.put32(f.directory(9), header_slack);
         f.put32(f.directory(9) + 4, 24);
     },
     "has a TLS directory"},
    {"export_names_outside",
     [](dll_file &f) { f.put32(f.offset_of(f.u32(f.directory(0))) + 32, 0x7FFFFF00); },
     "export directory is damaged: name tables outside the image"},
    {"export_address_outside",
     [](dll_file &f) {
         const uint32_t x = f.offset_of(f.u32(f.directory(0)));
         f.put32(f.offset_of(f.u32(x + 28)), 0x00100000);
     },
     "export directory is damaged: an address lies outside the image"},
    {"unknown_relocation",
     [](dll_file &f) {
         const uint32_t first = f.offset_of(f.u32(f.directory(5))) + 8;
         f.put16(first, (uint16_t)(0xA000 | (read_at<uint16_t>(f.b.data(), first) & 0xFFF)));
     },
     "relocation type 10 at"},
    {"writable_code",
     [](dll_file &f) {
         const uint32_t s = f.section(".text") + 36;
         f.put32(s, f.u32(s) | 0x80000000);
     },
     "section .text is both writable and executable"},
    {"truncated", [](dll_file &f) { f.b.resize(f.u32(f.section(".data") + 20)); },
     "file too short for its section data"},
};

void PrintTo(const damage &d, std::ostream *out) {
    *out << d.name;
}

class pe_image_refuses : public ::testing::TestWithParam<damage> {};

TEST_P(pe_image_refuses, with_its_reason) {
    dll_file f;
    ASSERT_EQ(f.b[header_slack], 0);
    ASSERT_LT(header_slack + 0x40, f.u32(f.opt() + 60)); // inside SizeOfHeaders
    GetParam().patch(f);
    try {
        host::pe_image image(f.b, "damaged.dll");
        FAIL() << "loaded a damaged image";
    } catch (const std::runtime_error &e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("cannot load damaged.dll: ", 0), 0u) << what;
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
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
