# gamebox_embed(<out.S> SYMBOL <name> FILE <path>)
# Writes an assembler file that puts the bytes of <path> into the program as
# `<name>_data` (const unsigned char[]) and `<name>_size` (const size_t).
function(gamebox_embed_asm out symbol file)
  file(WRITE ${out}.tmp
"    .section .rodata
    .global ${symbol}_data
    .global ${symbol}_size
    .balign 16
${symbol}_data:
    .incbin \"${file}\"
${symbol}_end:
    .byte 0
    .balign 8
${symbol}_size:
    .quad ${symbol}_end - ${symbol}_data
    .section .note.GNU-stack,\"\",@progbits
")
  file(COPY_FILE ${out}.tmp ${out} ONLY_IF_DIFFERENT)
  file(REMOVE ${out}.tmp)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
endfunction()

# gamebox_embed(<target> <symbol> <file>)
# Adds the bytes of <file> to <target> as `<symbol>_data` / `<symbol>_size`
# (declare them with GAMEBOX_EMBEDDED(<symbol>) from host/base/embedded.h).
function(gamebox_embed target symbol file)
  set(out ${CMAKE_BINARY_DIR}/generated/embed/${target}/${symbol}.S)
  gamebox_embed_asm(${out} ${symbol} ${file})
  target_sources(${target} PRIVATE ${out})
  # The rebuild dependency must live in the scope of the target's directory.
  set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${file})
endfunction()
