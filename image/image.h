// The records the host reads from the image, and the entry points that lead
// to them. All of it is static data fixed at build time.
#ifndef LUMZPRLS_IMAGE_H
#define LUMZPRLS_IMAGE_H

#include <stdint.h>

#include "../listing/entries.h"

struct module_descriptor {
    uint16_t word_0x00;
    uint16_t word_0x02;
    uint32_t word_0x04;
    uint32_t word_0x08;
    char name[12];
    int32_t (*init)();
    uint32_t word_0x1c;
    uint32_t word_0x20;
    uint32_t word_0x24;
    uint32_t word_0x28;
};
RECORD_FIELD(module_descriptor, name, 0x0C, 12);
RECORD_FIELD(module_descriptor, init, 0x18, 4);
static_assert(sizeof(module_descriptor) == 44, "module_descriptor size");

struct image_information {
    char eye_catcher[24];
    uint32_t magic;
    uint32_t format;
    char short_release[6];
    char full_release[20];
    char build_date[26];
    const module_descriptor *const *module_list;
    const char *legal_notice;
    char level[4];
};
RECORD_FIELD(image_information, magic, 0x18, 4);
RECORD_FIELD(image_information, short_release, 0x20, 6);
RECORD_FIELD(image_information, full_release, 0x26, 20);
RECORD_FIELD(image_information, build_date, 0x3A, 26);
RECORD_FIELD(image_information, module_list, 0x54, 4);
RECORD_FIELD(image_information, legal_notice, 0x58, 4);
RECORD_FIELD(image_information, level, 0x5C, 4);
static_assert(sizeof(image_information) == 96, "image_information size");

// The 32 bytes the host expects directly ahead of the record.
struct image_data_block {
    void (*stack_probe)();
    uint32_t word_0x04;
    uint32_t fpu_nearest;
    uint32_t fpu_up;
    uint32_t fpu_down;
    uint8_t zero[12];
};
static_assert(sizeof(image_data_block) == 32, "image_data_block size");

// close_entry, then the listing entries, after four words that belong to
// the host.
struct entry_vector_record {
    uint32_t host_words[4];
    void *slots[1 + listing_entry_count];
};
static_assert(sizeof(entry_vector_record) == 44, "entry_vector size");

enum : uint32_t { module_code = 0x80115 };

#ifdef _WIN32
#define LUMZPRLS_EXPORT // the module-definition file exports it
#else
#define LUMZPRLS_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
LUMZPRLS_EXPORT const image_information *mcn_main(void *handle, uint32_t word);
int32_t module_init();
int32_t close_entry();
extern uint32_t registration_word;
extern entry_vector_record entry_vector;
void image_stack_probe();
}

#endif
