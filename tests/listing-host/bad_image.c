/* Libraries that export mcn_main but are no lumzprls image, one fault each
   (chosen by a BAD_* definition), for listing-host's bad-input test. */
#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

struct descriptor {
    uint8_t head[24];
    int32_t (*init)(void);
    uint8_t tail[16];
};

struct record {
    char tag[24];
    uint8_t middle[60];
    const struct descriptor *const *modules;
    uint8_t tail[8];
};

#if defined(BAD_NO_RECORD)
#define RECORD NULL
#elif defined(BAD_NO_MODULES)
static const struct record record = {"LUM_Image_Information=", {0}, NULL, {0}};
#define RECORD &record
#else
#ifdef BAD_NO_INIT
#define INIT NULL
#else
/* Returns without registering any entries. */
static int32_t init(void) {
    return 0;
}
#define INIT init
#endif
static const struct descriptor descriptor = {{0}, INIT, {0}};
static const struct descriptor *const modules[] = {&descriptor, NULL};
#ifdef BAD_NO_TAG
static const struct record record = {"LUM_Other_Information=", {0}, modules, {0}};
#else
static const struct record record = {"LUM_Image_Information=", {0}, modules, {0}};
#endif
#define RECORD &record
#endif

EXPORT const void *mcn_main(void *handle, uint32_t word) {
    (void)handle;
    (void)word;
    return RECORD;
}
