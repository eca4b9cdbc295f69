# Writes the C header of one GCN shader (cmake -P): the assembled code of INPUT as words, then the
# 24-byte binary-information block the pipeline cache finds programs by ("OrbShdr", the code
# length in dwords shifted left by 10, and a 64-bit hash: the first 16 hex digits of the code's
# SHA-1), aligned to 256 bytes as shader address registers require.
#   cmake -DNAME=<array name> -DINPUT=<raw code> -DOUTPUT=<header> -P gcn_shader_header.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR remainder "${digits} % 8")
if(digits EQUAL 0 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "${INPUT}: the code is not a whole number of dwords")
endif()
math(EXPR num_words "${digits} / 8")
set(body "")
set(column 0)
math(EXPR last "${digits} - 8")
foreach(at RANGE 0 ${last} 8)
  # Bytes are little-endian: the dword's digits in reverse byte order.
  string(SUBSTRING "${hex}" ${at} 2 b0)
  math(EXPR at1 "${at} + 2")
  math(EXPR at2 "${at} + 4")
  math(EXPR at3 "${at} + 6")
  string(SUBSTRING "${hex}" ${at1} 2 b1)
  string(SUBSTRING "${hex}" ${at2} 2 b2)
  string(SUBSTRING "${hex}" ${at3} 2 b3)
  string(APPEND body " 0x${b3}${b2}${b1}${b0}u,")
  math(EXPR column "${column} + 1")
  if(column EQUAL 6)
    string(APPEND body "\n   ")
    set(column 0)
  endif()
endforeach()
string(SHA1 digest "${hex}")
string(SUBSTRING "${digest}" 0 8 hash_hi)
string(SUBSTRING "${digest}" 8 8 hash_lo)
math(EXPR length_word "${num_words} << 10" OUTPUT_FORMAT HEXADECIMAL)
file(WRITE ${OUTPUT}
  "// Generated from GCN assembly; do not edit.\n"
  "#pragma once\n\n"
  "#include <stdint.h>\n\n"
  "#define ${NAME}_CODE_WORDS ${num_words}u\n"
  "__attribute__((aligned(256))) static const uint32_t ${NAME}[] = {\n"
  "   ${body}\n"
  "    /* binary information */ 0x5362724Fu, 0x00726468u, ${length_word}u, 0u,\n"
  "    0x${hash_lo}u, 0x${hash_hi}u,\n"
  "};\n")
