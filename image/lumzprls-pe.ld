/* Section layout of the DLL. The module has no imports, constructors or
   unwind data, so this lists only what it has: code with its read-only data,
   the two code sections of its own, the export directory, data, resources
   and base relocations. (ld's default script always emits an empty import
   directory.) Every section takes at least one 512-byte block of the file,
   so the constants share the code's section: they are few, and the image
   stays under 8 KiB. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*)) *(.rdata.*)
  }
  HTSTACK_ BLOCK(__section_alignment__) : { *(HTSTACK_) }
  BRIDGEST BLOCK(__section_alignment__) : { *(BRIDGEST) }
  /* The loader finds the export directory only in a section of this name. */
  .edata BLOCK(__section_alignment__) : { *(.edata) }
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(.data.*) *(.bss) *(.bss.*) *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) : { *(.rsrc) *(SORT(.rsrc$*)) }
  .reloc BLOCK(__section_alignment__) : { *(.reloc) }
  /DISCARD/ : { *(.debug*) *(.zdebug*) *(.comment) *(.note*) *(.drectve) *(.eh_frame) }
}
