// One stub per host routine. Each marks its module as used and tail-jumps to
// the host's routine with the module number in EAX and the routine number in
// ECX; the caller's arguments and return address stay untouched, so one shape
// serves every argument list.
//
// A stub only loads its routine number and jumps to the tail of its module,
// which does the rest: the table reads and the use flag depend on the module
// alone. That keeps every stub ten bytes long at the price of one direct
// jump per call.
#define CSYM2(prefix, name) prefix##name
#define CSYM1(prefix, name) CSYM2(prefix, name)
#define CSYM(name) CSYM1(__USER_LABEL_PREFIX__, name)

#ifdef __ELF__
        .section BRIDGEST, "ax", @progbits
#else
        .section BRIDGEST, "xr"
#endif
        .p2align 4

// The twin is position independent: it finds the stored handle relative to
// the tail's own address, which costs a call and a pop. The DLL loads it by
// absolute address and carries a base relocation instead.
#ifdef __ELF__
#define LOAD_HANDLE(module)                                 \
        call    .Lpc_##module;                              \
.Lpc_##module:                                              \
        popl    %edx;                                       \
        movl    CSYM(stored_host_handle) - .Lpc_##module(%edx), %edx
#define DECLARE(name)                                       \
        .globl  CSYM(name);                                 \
        .hidden CSYM(name);                                 \
        .type   CSYM(name), @function
#define DECLARE_LOCAL(name) .type name, @function
#define FINISH(name) .size CSYM(name), . - CSYM(name)
#define FINISH_LOCAL(name) .size name, . - name
#else
#define LOAD_HANDLE(module) movl CSYM(stored_host_handle), %edx
#define DECLARE(name) .globl CSYM(name)
#define DECLARE_LOCAL(name)
#define FINISH(name)
#define FINISH_LOCAL(name)
#endif

#define HOST_ROUTINE(module, routine, name, result, params) \
        DECLARE(name);                                      \
CSYM(name):                                                 \
        movl    $routine, %ecx;                             \
        jmp     bridge_module_##module;                     \
        FINISH(name);
#include "host_routines.h"
#undef HOST_ROUTINE

// The tails, one per module that has a routine in the list. They are local
// symbols: named for profilers, invisible outside the image.
#define HOST_ROUTINE(module, routine, name, result, params) \
        .ifndef bridge_module_##module;                     \
        DECLARE_LOCAL(bridge_module_##module);              \
bridge_module_##module:                                     \
        LOAD_HANDLE(module);                                \
        movl    4(%edx), %eax;                              \
        movb    $1, module(%eax);                           \
        movl    (%edx), %eax;                               \
        movl    4 * module(%eax), %edx;                     \
        movl    $module, %eax;                              \
        jmp     *(%edx, %ecx, 4);                           \
        FINISH_LOCAL(bridge_module_##module);               \
        .endif;
#include "host_routines.h"
#undef HOST_ROUTINE

#ifdef __ELF__
        .section .note.GNU-stack, "", @progbits
#endif
