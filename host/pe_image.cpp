// The PE32 loader of the host stand-in (Linux build), one function a phase:
// read and check the headers and the directories they list, map SizeOfImage
// read-write and copy headers and sections, refuse imports, apply the base
// relocations, check the export tables, then give every section its own
// protections and call the load-time entry point. Until the protections the
// whole mapping is read-write, so no phase can fault on the image's pages;
// the export tables are checked against the protections to come, since
// they are read after.
#include "pe_image.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/mman.h>

#include "pe_format.h"

namespace host {
namespace {

// Copied, not cast: a damaged file's offsets need not be aligned.
template <class T> T record_at(const uint8_t *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", (unsigned)v);
    return buf;
}

// Bytes of the file put in a message: printable ASCII as it is, any other
// byte as \xNN, at most `limit` of them, so that a refusal stays one line
// that no terminal acts on.
std::string printable(const char *p, size_t n, size_t limit = 64) {
    std::string out;
    for (size_t i = 0; i < n && i < limit; i++) {
        const unsigned char c = (unsigned char)p[i];
        char buf[8];
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += (char)c;
        else
            out.append(buf, (size_t)snprintf(buf, sizeof buf, "\\x%02x", c));
    }
    return n > limit ? out + "..." : out;
}

const uint32_t page = 4096;
uint32_t round_up(uint32_t v) {
    return (v + page - 1) & ~(page - 1);
}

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

using dll_entry = int(__attribute__((stdcall)) *)(void *instance, uint32_t reason, void *reserved);

} // namespace

struct pe_image::headers {
    pe_file_header file;
    pe_optional_header optional; // directories past directory_count zeroed
    std::vector<pe_section_header> sections;

    // The one way to a directory: past the file's count it is empty.
    pe_data_directory directory(unsigned index) const {
        if (index >= optional.directory_count || index >= std::size(optional.directories))
            return {};
        return optional.directories[index];
    }
};

std::vector<uint8_t> pe_image::read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot load " + path + ": " + strerror(errno));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

pe_image::pe_image(const std::string &path) : pe_image(read_file(path), path) {}

pe_image::pe_image(const std::vector<uint8_t> &file, const std::string &name, entry_point entry)
    : name_(name) {
    try {
        load(file, entry);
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
    throw std::runtime_error(name_ + " is not a lumzprls image: " + why);
}

void pe_image::fail(const std::string &why) const {
    throw std::runtime_error("cannot load " + name_ + ": " + why + ": " + strerror(errno));
}

void pe_image::load(const std::vector<uint8_t> &file, entry_point entry) {
    const headers h = read_headers(file);
    entry_rva_ = h.optional.entry_point;
    preferred_base_ = h.optional.image_base;
    size_ = h.optional.image_size;
    check_directories(h);
    map(file, h);
    check_imports(h);
    relocate(h);
    check_exports(h);
    protect();
    if (entry == entry_point::call)
        attach();
}

const uint8_t *pe_image::in_file(const std::vector<uint8_t> &file, uint32_t offset, uint32_t length,
                                 const char *what) const {
    if (offset > file.size() || length > file.size() - offset)
        refuse(std::string("file too short for its ") + what);
    return file.data() + offset;
}

pe_image::headers pe_image::read_headers(const std::vector<uint8_t> &file) const {
    if (file.size() < sizeof(pe_dos_header) ||
        record_at<pe_dos_header>(file.data()).magic != pe_dos_magic)
        refuse("not a PE image (no MZ header)");
    const uint32_t pe_offset = record_at<pe_dos_header>(file.data()).pe_offset;
    const uint8_t *pe = in_file(file, pe_offset, 4 + sizeof(pe_file_header), "PE header");
    if (memcmp(pe, "PE\0\0", 4) != 0)
        refuse("not a PE image (no PE signature)");

    headers h{};
    h.file = record_at<pe_file_header>(pe + 4);
    if (h.file.machine != pe_machine_i386)
        refuse("machine type " + hex(h.file.machine) + " is not i386");
    if (!(h.file.characteristics & pe_file_executable) || !(h.file.characteristics & pe_file_dll))
        refuse("not a DLL (characteristics " + hex(h.file.characteristics) + ")");

    // The fixed part first: it says how many directories follow.
    const uint32_t optional_at = pe_offset + 4 + sizeof(pe_file_header);
    const uint32_t optional_size = h.file.optional_header_size;
    const uint8_t *opt = in_file(file, optional_at, optional_size, "optional header");
    const size_t fixed = offsetof(pe_optional_header, directories);
    if (optional_size < fixed)
        refuse("not a PE32 image");
    memcpy(&h.optional, opt, fixed);
    pe_optional_header &o = h.optional;
    if (o.magic != pe_magic_pe32)
        refuse("not a PE32 image");
    if (o.directory_count > std::size(o.directories) ||
        fixed + sizeof(pe_data_directory) * o.directory_count > optional_size)
        refuse("data directory count " + std::to_string(o.directory_count) + " is bad");
    memcpy(&o.directories, opt + fixed, sizeof(pe_data_directory) * o.directory_count);

    if (o.section_alignment == 0 || o.section_alignment % page != 0)
        refuse("section alignment " + hex(o.section_alignment) + " is not a multiple of the page");
    if (o.image_size == 0 || o.image_size % page != 0 || o.headers_size == 0 ||
        o.headers_size > o.image_size)
        refuse("image size " + hex(o.image_size) + " or header size " + hex(o.headers_size) +
               " is bad");
    const uint32_t count = h.file.section_count;
    const uint8_t *table = in_file(file, optional_at + optional_size,
                                   sizeof(pe_section_header) * count, "section table");
    for (uint32_t s = 0; s < count; s++)
        h.sections.push_back(record_at<pe_section_header>(table + sizeof(pe_section_header) * s));
    if (o.headers_size > file.size())
        refuse("file too short for its headers");
    return h;
}

// Every directory present is one this loader knows and handles, and lies
// inside the image.
void pe_image::check_directories(const headers &h) const {
    for (unsigned d = 0; d < h.optional.directory_count; d++) {
        const pe_data_directory dir = h.directory(d);
        if (dir.size == 0)
            continue;
        if (d >= std::size(directories))
            refuse("has data directory " + std::to_string(d) + ", which this loader does not know");
        if (!directories[d].handled)
            refuse(std::string(strchr("aeiou", directories[d].name[0]) ? "has an " : "has a ") +
                   directories[d].name + " directory, which this loader does not handle");
        if (dir.rva > size_ || dir.size > size_ - dir.rva)
            refuse(std::string(directories[d].name) + " directory lies outside the image");
    }
}

// Maps the image read-write at its preferred base, or anywhere when that is
// taken, and copies headers and sections in; notes each one's protection.
void pe_image::map(const std::vector<uint8_t> &file, const headers &h) {
    void *want = (void *)(uintptr_t)preferred_base_;
    void *p = mmap(want, size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED)
        p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        fail("cannot map " + hex(size_) + " bytes");
    base_ = (uint8_t *)p;
    const uint32_t headers_size = h.optional.headers_size;
    memcpy(base_, file.data(), headers_size);

    regions_ = {{0, round_up(headers_size), PROT_READ}};
    for (const pe_section_header &s : h.sections) {
        const std::string name =
            printable((const char *)s.name, strnlen((const char *)s.name, sizeof s.name));
        const uint32_t span = s.virtual_size ? s.virtual_size : s.raw_size;
        const region &last = regions_.back();
        if (s.rva % page != 0 || s.rva < last.rva + last.size || s.rva > size_ ||
            span > size_ - s.rva)
            refuse("section " + name + " lies outside the image or overlaps another");
        if ((s.characteristics & pe_section_write) && (s.characteristics & pe_section_execute))
            refuse("section " + name + " is both writable and executable");
        if (s.characteristics & pe_section_shared)
            refuse("section " + name + " is shared, which this loader does not handle");
        const uint32_t copy = s.raw_size < span ? s.raw_size : span;
        memcpy(base_ + s.rva, in_file(file, s.raw_offset, copy, "section data"), copy);
        regions_.push_back({s.rva, round_up(span),
                            (s.characteristics & pe_section_read ? PROT_READ : 0) |
                                (s.characteristics & pe_section_write ? PROT_WRITE : 0) |
                                (s.characteristics & pe_section_execute ? PROT_EXEC : 0)});
    }

    if (entry_rva_ == 0)
        return;
    for (const region &r : regions_)
        if ((r.prot & PROT_EXEC) && entry_rva_ >= r.rva && entry_rva_ - r.rva < r.size)
            return;
    refuse("entry point " + hex(entry_rva_) + " is not in a code section");
}

// An empty directory (a lone terminator) is no import.
void pe_image::check_imports(const headers &h) const {
    const pe_data_directory dir = h.directory(pe_dir_import);
    if (dir.size == 0)
        return;
    if (dir.size < sizeof(pe_import_descriptor))
        refuse("import directory is damaged");
    const uint32_t name_rva = record_at<pe_import_descriptor>(base_ + dir.rva).name;
    if (name_rva == 0)
        return;
    const char *dll = text_at(name_rva);
    refuse("imports from " + (dll ? printable(dll, strlen(dll)) : "(a damaged name)") +
           "; this loader resolves no imports");
}

// Walked at either base, so that a damaged block is refused wherever the
// image lands; applied only when it was moved.
void pe_image::relocate(const headers &h) {
    const pe_data_directory dir = h.directory(pe_dir_basereloc);
    const uint32_t delta = (uint32_t)(uintptr_t)base_ - preferred_base_;
    if (delta != 0 && ((h.file.characteristics & pe_file_relocs_stripped) || dir.size == 0))
        refuse("preferred base " + hex(preferred_base_) +
               " is taken and the image has no base relocations");
    for (uint32_t at = dir.rva, end = dir.rva + dir.size; at < end;) {
        if (end - at < sizeof(pe_relocation_block))
            refuse("base relocation block at " + hex(at) + " is damaged");
        const pe_relocation_block block = record_at<pe_relocation_block>(base_ + at);
        if (block.size < sizeof block || block.size > end - at || block.size % 2 != 0)
            refuse("base relocation block at " + hex(at) + " is damaged");
        for (uint32_t e = at + sizeof block; e < at + block.size; e += 2) {
            const uint16_t entry = record_at<uint16_t>(base_ + e);
            const uint32_t target = block.page_rva + (entry & 0xFFF);
            const uint16_t type = entry >> 12;
            if (type == reloc_absolute)
                continue;
            if (type != reloc_highlow)
                refuse("relocation type " + std::to_string(type) + " at " + hex(target) +
                       " is not handled (HIGHLOW only)");
            if (target > size_ || size_ - target < 4)
                refuse("relocation at " + hex(target) + " lies outside the image");
            if (delta != 0) {
                const uint32_t v = record_at<uint32_t>(base_ + target) + delta;
                memcpy(base_ + target, &v, 4);
            }
        }
        at += block.size;
    }
}

// symbol() reads the export directory, its three tables and the names
// after the protections are applied: each must lie in pages that stay
// readable. Nothing may be forwarded to another DLL.
void pe_image::check_exports(const headers &h) {
    const pe_data_directory dir = h.directory(pe_dir_export);
    export_rva_ = dir.rva;
    export_size_ = dir.size;
    if (dir.size == 0)
        return;
    auto damaged = [&](const std::string &what) { refuse("export directory is damaged: " + what); };
    if (dir.size < sizeof(pe_export_directory))
        damaged("too short");
    if (!readable(dir.rva, sizeof(pe_export_directory)))
        damaged("the directory is not in a readable section");
    const pe_export_directory x = record_at<pe_export_directory>(base_ + dir.rva);
    const struct {
        const char *name;
        uint32_t rva, count, width;
    } tables[] = {{"address table", x.address_table, x.function_count, 4},
                  {"name table", x.name_table, x.name_count, 4},
                  {"ordinal table", x.ordinal_table, x.name_count, 2}};
    for (const auto &t : tables) {
        if (t.count > size_ / t.width || t.rva > size_ || t.count * t.width > size_ - t.rva)
            damaged(std::string(t.name) + " outside the image");
        if (!readable(t.rva, t.count * t.width))
            damaged(std::string(t.name) + " not in a readable section");
    }
    for (uint32_t i = 0; i < x.name_count; i++) {
        if (!text_at(record_at<uint32_t>(base_ + x.name_table + 4 * i)))
            damaged("a name is not in a readable section");
        if (record_at<uint16_t>(base_ + x.ordinal_table + 2 * i) >= x.function_count)
            damaged("an ordinal is past the address table");
    }
    for (uint32_t i = 0; i < x.function_count; i++) {
        const uint32_t rva = record_at<uint32_t>(base_ + x.address_table + 4 * i);
        if (rva >= size_)
            damaged("an address lies outside the image");
        if (rva >= export_rva_ && rva - export_rva_ < export_size_)
            refuse("export " + std::to_string(i) + " is forwarded to another DLL");
    }
}

// Gaps between sections get no access at all.
void pe_image::protect() {
    if (mprotect(base_, size_, PROT_NONE) != 0)
        fail("mprotect");
    for (const region &r : regions_)
        if (r.size && mprotect(base_ + r.rva, r.size, r.prot) != 0)
            fail("mprotect");
}

void pe_image::attach() {
    if (entry_rva_ == 0)
        return;
    const dll_entry entry = (dll_entry)(base_ + entry_rva_);
    if (!entry(base_, dll_process_attach, nullptr)) {
        entry(base_, dll_process_detach, nullptr);
        refuse("its entry point refused the load");
    }
    attached_ = true;
}

// Where the readable pages that hold `rva` end: `rva` itself when it is
// in none. Adjacent readable regions count as one run.
uint32_t pe_image::readable_end(uint32_t rva) const {
    uint32_t at = rva;
    for (const region &r : regions_) {
        if (at < r.rva)
            break;
        if (at - r.rva >= r.size)
            continue;
        if (!(r.prot & PROT_READ))
            break;
        at = r.rva + r.size;
    }
    return at;
}

bool pe_image::readable(uint32_t rva, uint32_t length) const {
    return length == 0 || readable_end(rva) - rva >= length;
}

// A NUL-terminated text wholly in readable pages, or null.
const char *pe_image::text_at(uint32_t rva) const {
    const uint32_t end = readable_end(rva);
    if (end == rva || !memchr(base_ + rva, 0, end - rva))
        return nullptr;
    return (const char *)base_ + rva;
}

void *pe_image::symbol(const std::string &name) const {
    if (export_size_ == 0)
        return nullptr;
    const pe_export_directory x = record_at<pe_export_directory>(base_ + export_rva_);
    for (uint32_t i = 0; i < x.name_count; i++) {
        if (name == (const char *)base_ + record_at<uint32_t>(base_ + x.name_table + 4 * i)) {
            const uint16_t ordinal = record_at<uint16_t>(base_ + x.ordinal_table + 2 * i);
            return base_ + record_at<uint32_t>(base_ + x.address_table + 4 * ordinal);
        }
    }
    return nullptr;
}

} // namespace host
