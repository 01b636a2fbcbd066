/* Section layout of the DLL. The module has no imports, constructors or
   unwind data, so this lists only what it has: code, the two code sections
   of its own, read-only data, the export directory, data, resources and
   base relocations. (ld's default script always emits an empty import
   directory.) */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
  }
  HTSTACK_ BLOCK(__section_alignment__) : { *(HTSTACK_) }
  BRIDGEST BLOCK(__section_alignment__) : { *(BRIDGEST) }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata) *(SORT(.rdata$*)) *(.rdata.*)
  }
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
