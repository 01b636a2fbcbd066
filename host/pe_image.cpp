// The PE32 loader of the host stand-in (Linux build). It reads the headers
// from the file, maps SizeOfImage read-write, copies headers and sections,
// applies the base relocations, checks the export directory, then gives
// every section its own protections and calls the load-time entry point.
#include "pe_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/mman.h>

namespace host {
namespace {

template <class T> T get(const uint8_t *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", (unsigned)v);
    return buf;
}

const uint32_t page = 4096;
uint32_t round_up(uint32_t v) {
    return (v + page - 1) & ~(page - 1);
}

enum : uint16_t {
    machine_i386 = 0x14c,
    magic_pe32 = 0x10b,
    file_relocs_stripped = 0x0001,
    file_executable = 0x0002,
    file_dll = 0x2000,
};
enum : uint32_t {
    section_shared = 0x10000000,
    section_execute = 0x20000000,
    section_read = 0x40000000,
    section_write = 0x80000000,
};
enum : uint16_t { reloc_absolute = 0, reloc_highlow = 3 };
enum : uint32_t { dll_process_detach = 0, dll_process_attach = 1 };

// Data directories by index. Those marked handled are read here or are
// plain data the image may carry; any other one present is refused.
struct directory_kind {
    const char *name;
    bool handled;
};
const directory_kind directories[] = {
    {"export", true},
    {"import", true},
    {"resource", true},
    {"exception", false},
    {"security", true},
    {"base relocation", true},
    {"debug", true},
    {"architecture", false},
    {"global pointer", false},
    {"TLS", false},
    {"load configuration", false},
    {"bound import", false},
    {"import address table", false},
    {"delay import", false},
    {"CLR runtime", false},
};
enum { dir_export = 0, dir_import = 1, dir_basereloc = 5 };

using dll_entry = int(__attribute__((stdcall)) *)(void *instance, uint32_t reason, void *reserved);

} // namespace

std::vector<uint8_t> pe_image::read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot load " + path + ": " + strerror(errno));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

pe_image::pe_image(const std::string &path) : pe_image(read_file(path), path) {}

pe_image::pe_image(const std::vector<uint8_t> &file, const std::string &name) : name_(name) {
    try {
        load(file);
    } catch (...) {
        if (base_)
            munmap(base_, size_);
        throw;
    }
}

pe_image::~pe_image() {
    if (attached_)
        ((dll_entry)(base_ + entry_rva_))(base_, dll_process_detach, nullptr);
    munmap(base_, size_);
}

void pe_image::refuse(const std::string &why) const {
    throw std::runtime_error("cannot load " + name_ + ": " + why);
}

void pe_image::load(const std::vector<uint8_t> &file) {
    auto in_file = [&](uint32_t offset, uint32_t length, const char *what) {
        if (offset > file.size() || length > file.size() - offset)
            refuse(std::string("file too short for its ") + what);
        return file.data() + offset;
    };

    // ---- headers ----
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z')
        refuse("not a PE image (no MZ header)");
    const uint32_t pe_offset = get<uint32_t>(file.data() + 0x3C);
    const uint8_t *pe = in_file(pe_offset, 24, "PE header");
    if (memcmp(pe, "PE\0\0", 4) != 0)
        refuse("not a PE image (no PE signature)");
    const uint8_t *coff = pe + 4;
    const uint16_t machine = get<uint16_t>(coff + 0);
    const uint16_t section_count = get<uint16_t>(coff + 2);
    const uint16_t optional_size = get<uint16_t>(coff + 16);
    const uint16_t characteristics = get<uint16_t>(coff + 18);
    if (machine != machine_i386)
        refuse("machine type " + hex(machine) + " is not i386");
    if (!(characteristics & file_executable) || !(characteristics & file_dll))
        refuse("not a DLL (characteristics " + hex(characteristics) + ")");
    const uint8_t *opt = in_file(pe_offset + 24, optional_size, "optional header");
    if (optional_size < 96 || get<uint16_t>(opt) != magic_pe32)
        refuse("not a PE32 image");
    entry_rva_ = get<uint32_t>(opt + 16);
    preferred_base_ = get<uint32_t>(opt + 28);
    const uint32_t section_alignment = get<uint32_t>(opt + 32);
    size_ = get<uint32_t>(opt + 56);
    const uint32_t headers_size = get<uint32_t>(opt + 60);
    const uint32_t directory_count = get<uint32_t>(opt + 92);
    if (section_alignment == 0 || section_alignment % page != 0)
        refuse("section alignment " + hex(section_alignment) + " is not a multiple of the page");
    if (size_ == 0 || size_ % page != 0 || headers_size == 0 || headers_size > size_)
        refuse("image size " + hex(size_) + " or header size " + hex(headers_size) + " is bad");
    if (directory_count > 16 || 96 + 8 * directory_count > optional_size)
        refuse("data directory count " + std::to_string(directory_count) + " is bad");
    uint32_t dir_rva[16] = {}, dir_size[16] = {};
    for (uint32_t d = 0; d < directory_count; d++) {
        dir_rva[d] = get<uint32_t>(opt + 96 + 8 * d);
        dir_size[d] = get<uint32_t>(opt + 100 + 8 * d);
        if (dir_size[d] == 0)
            continue;
        if (d < std::size(directories) && !directories[d].handled)
            refuse(std::string("has a ") + directories[d].name +
                   " directory, which this loader does not handle");
        if (d >= std::size(directories))
            refuse("has data directory " + std::to_string(d) + ", which this loader does not know");
        if (dir_rva[d] > size_ || dir_size[d] > size_ - dir_rva[d])
            refuse(std::string(directories[d].name) + " directory lies outside the image");
    }
    const uint8_t *sections =
        in_file(pe_offset + 24 + optional_size, 40u * section_count, "section table");
    if (headers_size > file.size())
        refuse("file too short for its headers");

    // ---- map and copy ----
    void *want = (void *)(uintptr_t)preferred_base_;
    void *p = mmap(want, size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED)
        p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        refuse("cannot map " + hex(size_) + " bytes: " + strerror(errno));
    base_ = (uint8_t *)p;
    memcpy(base_, file.data(), headers_size);

    struct region {
        uint32_t rva, size;
        int prot;
    };
    std::vector<region> regions{{0, round_up(headers_size), PROT_READ}};
    for (uint16_t s = 0; s < section_count; s++) {
        const uint8_t *h = sections + 40 * s;
        const std::string sname((const char *)h, strnlen((const char *)h, 8));
        const uint32_t vsize = get<uint32_t>(h + 8), rva = get<uint32_t>(h + 12);
        const uint32_t raw_size = get<uint32_t>(h + 16), raw_at = get<uint32_t>(h + 20);
        const uint32_t flags = get<uint32_t>(h + 36);
        const uint32_t span = vsize ? vsize : raw_size;
        const region &last = regions.back();
        if (rva % page != 0 || rva < last.rva + last.size || rva > size_ || span > size_ - rva)
            refuse("section " + sname + " lies outside the image or overlaps another");
        if ((flags & section_write) && (flags & section_execute))
            refuse("section " + sname + " is both writable and executable");
        if (flags & section_shared)
            refuse("section " + sname + " is shared, which this loader does not handle");
        const uint32_t copy = raw_size < span ? raw_size : span;
        memcpy(base_ + rva, in_file(raw_at, copy, "section data"), copy);
        regions.push_back({rva, round_up(span),
                           (flags & section_read ? PROT_READ : 0) |
                               (flags & section_write ? PROT_WRITE : 0) |
                               (flags & section_execute ? PROT_EXEC : 0)});
    }
    auto in_image = [&](uint32_t rva, uint32_t length) {
        return rva <= size_ && length <= size_ - rva;
    };
    auto text_at = [&](uint32_t rva) -> const char * {
        if (rva >= size_ || !memchr(base_ + rva, 0, size_ - rva))
            return nullptr;
        return (const char *)base_ + rva;
    };

    // ---- imports: an empty directory (a lone terminator) is no import ----
    if (dir_size[dir_import] != 0) {
        if (dir_size[dir_import] < 20)
            refuse("import directory is damaged");
        const uint32_t name_rva = get<uint32_t>(base_ + dir_rva[dir_import] + 12);
        if (name_rva != 0) {
            const char *dll = text_at(name_rva);
            refuse(std::string("imports from ") + (dll ? dll : "(a damaged name)") +
                   "; this loader resolves no imports");
        }
    }

    // ---- base relocations: walked at either base, applied when moved ----
    const uint32_t delta = (uint32_t)(uintptr_t)base_ - preferred_base_;
    if (delta != 0 && ((characteristics & file_relocs_stripped) || dir_size[dir_basereloc] == 0))
        refuse("preferred base " + hex(preferred_base_) +
               " is taken and the image has no base relocations");
    for (uint32_t at = dir_rva[dir_basereloc], end = at + dir_size[dir_basereloc]; at < end;) {
        if (end - at < 8)
            refuse("base relocation block at " + hex(at) + " is damaged");
        const uint32_t page_rva = get<uint32_t>(base_ + at);
        const uint32_t block = get<uint32_t>(base_ + at + 4);
        if (block < 8 || block > end - at || block % 2 != 0)
            refuse("base relocation block at " + hex(at) + " is damaged");
        for (uint32_t e = at + 8; e < at + block; e += 2) {
            const uint16_t entry = get<uint16_t>(base_ + e);
            const uint32_t target = page_rva + (entry & 0xFFF);
            const uint16_t type = entry >> 12;
            if (type == reloc_absolute)
                continue;
            if (type != reloc_highlow)
                refuse("relocation type " + std::to_string(type) + " at " + hex(target) +
                       " is not handled (HIGHLOW only)");
            if (!in_image(target, 4))
                refuse("relocation at " + hex(target) + " lies outside the image");
            if (delta != 0) {
                uint32_t v = get<uint32_t>(base_ + target) + delta;
                memcpy(base_ + target, &v, 4);
            }
        }
        at += block;
    }

    // ---- exports: every table inside the image, nothing forwarded ----
    export_rva_ = dir_rva[dir_export];
    export_size_ = dir_size[dir_export];
    if (export_size_ != 0) {
        auto damaged = [&](const char *what) {
            refuse(std::string("export directory is damaged: ") + what);
        };
        if (export_size_ < 40)
            damaged("too short");
        const uint8_t *x = base_ + export_rva_;
        const uint32_t functions = get<uint32_t>(x + 20), names = get<uint32_t>(x + 24);
        const uint32_t address_table = get<uint32_t>(x + 28);
        const uint32_t name_table = get<uint32_t>(x + 32), ordinal_table = get<uint32_t>(x + 36);
        if (functions > size_ / 4 || !in_image(address_table, 4 * functions))
            damaged("address table outside the image");
        if (names > size_ / 4 || !in_image(name_table, 4 * names) ||
            !in_image(ordinal_table, 2 * names))
            damaged("name tables outside the image");
        for (uint32_t i = 0; i < names; i++) {
            if (!text_at(get<uint32_t>(base_ + name_table + 4 * i)))
                damaged("a name lies outside the image");
            if (get<uint16_t>(base_ + ordinal_table + 2 * i) >= functions)
                damaged("an ordinal is past the address table");
        }
        for (uint32_t i = 0; i < functions; i++) {
            const uint32_t rva = get<uint32_t>(base_ + address_table + 4 * i);
            if (rva >= size_)
                damaged("an address lies outside the image");
            if (rva >= export_rva_ && rva < export_rva_ + export_size_)
                refuse("export " + std::to_string(i) + " is forwarded to another DLL");
        }
    }

    // ---- protections, then the entry point ----
    if (mprotect(base_, size_, PROT_NONE) != 0)
        refuse(std::string("mprotect: ") + strerror(errno));
    bool entry_in_code = false;
    for (const region &r : regions) {
        if (r.size && mprotect(base_ + r.rva, r.size, r.prot) != 0)
            refuse(std::string("mprotect: ") + strerror(errno));
        entry_in_code |= (r.prot & PROT_EXEC) && entry_rva_ >= r.rva && entry_rva_ < r.rva + r.size;
    }
    if (entry_rva_ == 0)
        return;
    if (!entry_in_code)
        refuse("entry point " + hex(entry_rva_) + " is not in a code section");
    const dll_entry entry = (dll_entry)(base_ + entry_rva_);
    if (!entry(base_, dll_process_attach, nullptr)) {
        entry(base_, dll_process_detach, nullptr);
        refuse("its entry point refused the load");
    }
    attached_ = true;
}

void *pe_image::symbol(const std::string &name) const {
    if (export_size_ == 0)
        return nullptr;
    const uint8_t *x = base_ + export_rva_;
    const uint32_t names = get<uint32_t>(x + 24), address_table = get<uint32_t>(x + 28);
    const uint32_t name_table = get<uint32_t>(x + 32), ordinal_table = get<uint32_t>(x + 36);
    for (uint32_t i = 0; i < names; i++) {
        if (name == (const char *)base_ + get<uint32_t>(base_ + name_table + 4 * i)) {
            const uint16_t ordinal = get<uint16_t>(base_ + ordinal_table + 2 * i);
            return base_ + get<uint32_t>(base_ + address_table + 4 * ordinal);
        }
    }
    return nullptr;
}

} // namespace host
