// Calls the image's stack probe the way compiled code would: size in EAX.
#define CSYM2(prefix, name) prefix##name
#define CSYM1(prefix, name) CSYM2(prefix, name)
#define CSYM(name) CSYM1(__USER_LABEL_PREFIX__, name)
        .text

// uint32_t call_probe(void *probe, uint32_t size, uint32_t *ecx_after)
// Returns how far ESP moved.
        .globl  CSYM(call_probe)
CSYM(call_probe):
        pushl   %ebx
        pushl   %esi
        movl    12(%esp), %edx
        movl    16(%esp), %eax
        movl    %esp, %esi
        movl    $0x5A5A1234, %ecx
        call    *%edx
        movl    %esi, %ebx
        subl    %esp, %ebx
        movl    %esi, %esp
        movl    20(%esp), %edx
        movl    %ecx, (%edx)
        movl    %ebx, %eax
        popl    %esi
        popl    %ebx
        ret

// uint32_t call_probe_on(void *probe, uint32_t size, void *stack_top)
// The same on a stack of the caller's choosing.
        .globl  CSYM(call_probe_on)
CSYM(call_probe_on):
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    16(%esp), %edx
        movl    20(%esp), %eax
        movl    24(%esp), %edi
        movl    %esp, %esi
        movl    %edi, %esp
        call    *%edx
        movl    %edi, %ebx
        subl    %esp, %ebx
        movl    %esi, %esp
        movl    %ebx, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        ret
#ifdef __ELF__
        .section .note.GNU-stack, "", @progbits
#endif
