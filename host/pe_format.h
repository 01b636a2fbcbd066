// The PE32 header records as the file lays them out, for the stand-in's
// loader and the tests that damage copies of the DLL. Every field the loader
// reads is named and its offset checked here; the rest are reserved gaps.
// Records are copied out of the file, never cast onto it: offsets in a
// damaged file need not be aligned.
#ifndef LUMZPRLS_HOST_PE_FORMAT_H
#define LUMZPRLS_HOST_PE_FORMAT_H

#include <stdint.h>

#include "listing/records.h" // RECORD_FIELD

namespace host {

// At offset 0 of the file: "MZ", then where the PE signature is.
struct pe_dos_header {
    uint16_t magic;
    uint8_t reserved_0x02[0x3a];
    uint32_t pe_offset;
};
RECORD_FIELD(pe_dos_header, magic, 0x00, 2);
RECORD_FIELD(pe_dos_header, pe_offset, 0x3C, 4);
static_assert(sizeof(pe_dos_header) == 0x40, "pe_dos_header size");

// After the 4-byte signature "PE\0\0".
struct pe_file_header {
    uint16_t machine;
    uint16_t section_count;
    uint8_t reserved_0x04[12];
    uint16_t optional_header_size;
    uint16_t characteristics;
};
RECORD_FIELD(pe_file_header, machine, 0x00, 2);
RECORD_FIELD(pe_file_header, section_count, 0x02, 2);
RECORD_FIELD(pe_file_header, optional_header_size, 0x10, 2);
RECORD_FIELD(pe_file_header, characteristics, 0x12, 2);
static_assert(sizeof(pe_file_header) == 20, "pe_file_header size");

struct pe_data_directory {
    uint32_t rva;
    uint32_t size;
};
RECORD_FIELD(pe_data_directory, rva, 0x00, 4);
RECORD_FIELD(pe_data_directory, size, 0x04, 4);
static_assert(sizeof(pe_data_directory) == 8, "pe_data_directory size");

// The PE32 optional header. The file holds `directory_count` directories;
// a header may be shorter than this record when it holds fewer than 16.
struct pe_optional_header {
    uint16_t magic;
    uint8_t reserved_0x02[14];
    uint32_t entry_point;
    uint8_t reserved_0x14[8];
    uint32_t image_base;
    uint32_t section_alignment;
    uint8_t reserved_0x24[20];
    uint32_t image_size;
    uint32_t headers_size;
    uint8_t reserved_0x40[28];
    uint32_t directory_count;
    pe_data_directory directories[16];
};
RECORD_FIELD(pe_optional_header, magic, 0x00, 2);
RECORD_FIELD(pe_optional_header, entry_point, 0x10, 4);
RECORD_FIELD(pe_optional_header, image_base, 0x1C, 4);
RECORD_FIELD(pe_optional_header, section_alignment, 0x20, 4);
RECORD_FIELD(pe_optional_header, image_size, 0x38, 4);
RECORD_FIELD(pe_optional_header, headers_size, 0x3C, 4);
RECORD_FIELD(pe_optional_header, directory_count, 0x5C, 4);
RECORD_FIELD(pe_optional_header, directories, 0x60, 128);
static_assert(sizeof(pe_optional_header) == 224, "pe_optional_header size");

// One entry of the section table, which follows the optional header.
struct pe_section_header {
    uint8_t name[8];
    uint32_t virtual_size;
    uint32_t rva;
    uint32_t raw_size;
    uint32_t raw_offset;
    uint8_t reserved_0x18[12];
    uint32_t characteristics;
};
RECORD_FIELD(pe_section_header, name, 0x00, 8);
RECORD_FIELD(pe_section_header, virtual_size, 0x08, 4);
RECORD_FIELD(pe_section_header, rva, 0x0C, 4);
RECORD_FIELD(pe_section_header, raw_size, 0x10, 4);
RECORD_FIELD(pe_section_header, raw_offset, 0x14, 4);
RECORD_FIELD(pe_section_header, characteristics, 0x24, 4);
static_assert(sizeof(pe_section_header) == 40, "pe_section_header size");

// What the export directory points at: `function_count` addresses, and
// `name_count` name pointers with an ordinal (an index into the addresses)
// each.
struct pe_export_directory {
    uint8_t reserved_0x00[20];
    uint32_t function_count;
    uint32_t name_count;
    uint32_t address_table;
    uint32_t name_table;
    uint32_t ordinal_table;
};
RECORD_FIELD(pe_export_directory, function_count, 0x14, 4);
RECORD_FIELD(pe_export_directory, name_count, 0x18, 4);
RECORD_FIELD(pe_export_directory, address_table, 0x1C, 4);
RECORD_FIELD(pe_export_directory, name_table, 0x20, 4);
RECORD_FIELD(pe_export_directory, ordinal_table, 0x24, 4);
static_assert(sizeof(pe_export_directory) == 40, "pe_export_directory size");

// One imported DLL; a descriptor with no name ends the list.
struct pe_import_descriptor {
    uint8_t reserved_0x00[12];
    uint32_t name;
    uint8_t reserved_0x10[4];
};
RECORD_FIELD(pe_import_descriptor, name, 0x0C, 4);
static_assert(sizeof(pe_import_descriptor) == 20, "pe_import_descriptor size");

// The head of a block of base relocations: the page they patch and the
// block's size in bytes, this head included; 16-bit entries follow.
struct pe_relocation_block {
    uint32_t page_rva;
    uint32_t size;
};
RECORD_FIELD(pe_relocation_block, page_rva, 0x00, 4);
RECORD_FIELD(pe_relocation_block, size, 0x04, 4);
static_assert(sizeof(pe_relocation_block) == 8, "pe_relocation_block size");

enum : uint16_t {
    pe_dos_magic = 0x5A4D, // "MZ"
    pe_machine_i386 = 0x14c,
    pe_magic_pe32 = 0x10b,
    pe_file_relocs_stripped = 0x0001,
    pe_file_executable = 0x0002,
    pe_file_dll = 0x2000,
};
enum : uint32_t {
    pe_section_shared = 0x10000000,
    pe_section_execute = 0x20000000,
    pe_section_read = 0x40000000,
    pe_section_write = 0x80000000,
};
enum : unsigned { pe_dir_export = 0, pe_dir_import = 1, pe_dir_basereloc = 5, pe_dir_tls = 9 };

} // namespace host

#endif
