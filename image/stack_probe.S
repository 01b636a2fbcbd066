// The image's stack probe, for hosts that expect one: EAX holds the frame
// size. It touches every 4 KiB page of the new frame from the top down, so a
// guard page is never skipped, then returns with ESP lowered by EAX. ECX is
// preserved; EAX is not.
#define CSYM2(prefix, name) prefix##name
#define CSYM1(prefix, name) CSYM2(prefix, name)
#define CSYM(name) CSYM1(__USER_LABEL_PREFIX__, name)

#ifdef __ELF__
        .section HTSTACK_, "ax", @progbits
#else
        .section HTSTACK_, "xr"
#endif
        .globl  CSYM(image_stack_probe)
#ifdef __ELF__
        .hidden CSYM(image_stack_probe)
        .type   CSYM(image_stack_probe), @function
#endif
CSYM(image_stack_probe):
        pushl   %ecx
        leal    8(%esp), %ecx           // the caller's ESP before its call
1:      cmpl    $0x1000, %eax
        jb      2f
        subl    $0x1000, %ecx
        orl     $0, (%ecx)
        subl    $0x1000, %eax
        jmp     1b
2:      subl    %eax, %ecx
        orl     $0, (%ecx)
        movl    %esp, %eax              // EAX -> saved ECX, return address above
        movl    %ecx, %esp
        movl    (%eax), %ecx
        pushl   4(%eax)
        ret
#ifdef __ELF__
        .size   CSYM(image_stack_probe), . - CSYM(image_stack_probe)
        .section .note.GNU-stack, "", @progbits
#endif
