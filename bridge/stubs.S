// One stub per host routine. Each marks its module as used and tail-jumps to
// the host's routine with the module number in EAX and the routine number in
// ECX; the caller's arguments and return address stay untouched, so one shape
// serves every argument list.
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
// the stub's own address, which costs a call and a pop. The DLL loads it by
// absolute address and carries a base relocation instead.
#ifdef __ELF__
#define LOAD_HANDLE(name)                                   \
        call    .Lpc_##name;                                \
.Lpc_##name:                                                \
        popl    %edx;                                       \
        movl    CSYM(stored_host_handle) - .Lpc_##name(%edx), %edx
#define DECLARE(name)                                       \
        .globl  CSYM(name);                                 \
        .hidden CSYM(name);                                 \
        .type   CSYM(name), @function
#define FINISH(name) .size CSYM(name), . - CSYM(name)
#else
#define LOAD_HANDLE(name) movl CSYM(stored_host_handle), %edx
#define DECLARE(name) .globl CSYM(name)
#define FINISH(name)
#endif

#define HOST_ROUTINE(module, routine, name, result, params) \
        DECLARE(name);                                      \
CSYM(name):                                                 \
        LOAD_HANDLE(name);                                  \
        movl    4(%edx), %eax;                              \
        movb    $1, module(%eax);                           \
        movl    (%edx), %eax;                               \
        movl    4 * module(%eax), %eax;                     \
        movl    4 * routine(%eax), %edx;                    \
        movl    $module, %eax;                              \
        movl    $routine, %ecx;                             \
        jmp     *%edx;                                      \
        FINISH(name);

#include "host_routines.h"

#ifdef __ELF__
        .section .note.GNU-stack, "", @progbits
#endif
