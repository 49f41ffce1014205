# larkspire_embed(TARGET name SYMBOL sym FILE path): turns a file into a byte
# array `const unsigned char sym[]` with `const unsigned long sym_size`.
set(LARKSPIRE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")

function(larkspire_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.c")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYM=${symbol} -P "${LARKSPIRE_EMBED_SCRIPT}"
    DEPENDS "${file}" "${LARKSPIRE_EMBED_SCRIPT}"
    COMMENT "Embedding ${symbol}")
  target_sources(${target} PRIVATE "${out}")
endfunction()
