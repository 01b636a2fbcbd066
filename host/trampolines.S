// Recording entries of the host stand-in. The routine tables point here: each
// entry saves the EAX and ECX it was entered with before any compiled code can
// change them, then passes its own (module, routine) key and the address of
// the caller's arguments to the dispatcher. The stack is left as the caller
// built it, so the dispatcher returns straight to the module.
#define CSYM2(prefix, name) prefix##name
#define CSYM1(prefix, name) CSYM2(prefix, name)
#define CSYM(name) CSYM1(__USER_LABEL_PREFIX__, name)

        .text
#define ENTRY(name, key)                                    \
        .globl  CSYM(name);                                 \
CSYM(name):                                                 \
        movl    %eax, CSYM(host_entry_eax);                 \
        movl    %ecx, CSYM(host_entry_ecx);                 \
        movl    $(key), %eax;                               \
        jmp     .Lenter;

#define HOST_ROUTINE(module, number, name, result, params) \
        ENTRY(host_entry_##name, module * 65536 + number)
#include "../bridge/host_routines.h"
        ENTRY(host_entry_unknown, 0xFFFFFFFF)

// The dispatcher takes the key in EAX and the argument address in EDX.
.Lenter:
        leal    4(%esp), %edx
        jmp     CSYM(host_dispatch)

#ifdef __ELF__
        .section .note.GNU-stack, "", @progbits
#endif
