// A file of the source tree assembled into the program at build time: ZV_EMBEDDED_FILE(name,
// PATH), at file scope, defines `name`, the file's bytes followed by a NUL, so that it reads as
// one C string. PATH is the string literal that zv_embed_file (cmake/zv.cmake) defines, which also
// compiles the source again whenever the file changes.
#pragma once

#define ZV_EMBEDDED_FILE(name, path)                                                     \
  __asm__(".section .rodata\n.balign 16\n.global " #name "\n" #name ":\n.incbin \"" path \
          "\"\n.byte 0\n.previous\n");                                                   \
  extern "C" const char name[]
