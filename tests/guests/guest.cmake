# Guest programs: freestanding position-independent C (and assembly) built with the host compiler
# and turned into boot images by orvex-boot-writer.
#
#   orvex_add_guest(NAME hello SOURCES hello.c [more.c start.S ...]
#                   [WRITER_ARGS --version 1 --capabilities 0 ...])
#
# makes ${ORVEX_GUEST_DIR}/hello.bin (ORVEX_GUEST_DIR is <build>/guests) and the target guest_hello;
# a test that runs it adds `add_dependencies(<test> guest_hello)` and finds it through
# ORVEX_GUEST_DIR. Sources see tests/guests/include/orvex_guest.h; support/guest_rt.c is linked in.
# WRITER_ARGS go to orvex-boot-writer (version, capabilities, entry and module symbols); the default
# is an ORVEXB05 image with capabilities 1, one linked module over the whole image, entry guest_start.
# SHADERS names GCN shaders of orvex_gcn_shader (declared before, in the same directory) whose
# headers the sources include.
set(ORVEX_GUEST_DIR ${CMAKE_BINARY_DIR}/guests CACHE INTERNAL "Where guest boot images are written")
set(ORVEX_GUEST_CFLAGS -O2 -g0 -std=c11 -Wall -Wextra -ffreestanding -fPIE -fvisibility=hidden
    -fno-stack-protector -fcf-protection=none -fno-plt -fno-tree-loop-distribute-patterns
    -fno-asynchronous-unwind-tables -I${CMAKE_CURRENT_LIST_DIR}/include
    CACHE INTERNAL "Compiler flags of guest programs")
set(ORVEX_GUEST_LDFLAGS -nostdlib -static-pie -Wl,-e,guest_start -Wl,--no-dynamic-linker
    -Wl,-z,norelro -Wl,-z,separate-code -Wl,-z,noexecstack -Wl,--build-id=none
    CACHE INTERNAL "Linker flags of guest programs")
set(ORVEX_GUEST_RT ${CMAKE_CURRENT_LIST_DIR}/support/guest_rt.c CACHE INTERNAL "Guest support code")
set(ORVEX_GUEST_GCN_DIR ${CMAKE_BINARY_DIR}/guests/gcn CACHE INTERNAL "Headers of guest GCN shaders")
set(ORVEX_GUEST_GCN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/support/gcn_shader_header.cmake
    CACHE INTERNAL "Writes the header of a guest GCN shader")

# A GCN shader of guest programs, assembled for the console's GPU by llvm-mc (package llvm):
#
#   orvex_gcn_shader(NAME quad_vs SOURCE shaders/quad_vs.s)
#
# writes ${ORVEX_GUEST_GCN_DIR}/quad_vs.h, which defines `quad_vs[]`: the code as 32-bit words,
# aligned to 256 bytes, followed by its "OrbShdr" binary-information block, and `quad_vs_CODE_WORDS`.
function(orvex_gcn_shader)
  cmake_parse_arguments(A "" "NAME;SOURCE" "" ${ARGN})
  if(ORVEX_FUZZ)
    return()
  endif()
  find_program(ORVEX_LLVM_MC llvm-mc REQUIRED)
  find_program(ORVEX_LLVM_OBJCOPY llvm-objcopy REQUIRED)
  get_filename_component(source ${A_SOURCE} ABSOLUTE)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/gcn_${A_NAME})
  file(MAKE_DIRECTORY ${work} ${ORVEX_GUEST_GCN_DIR})
  set(header ${ORVEX_GUEST_GCN_DIR}/${A_NAME}.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${ORVEX_LLVM_MC} -arch=amdgcn -mcpu=bonaire -filetype=obj -o ${work}/${A_NAME}.o
            ${source}
    COMMAND ${ORVEX_LLVM_OBJCOPY} -O binary --only-section=.text ${work}/${A_NAME}.o
            ${work}/${A_NAME}.code
    COMMAND ${CMAKE_COMMAND} -DNAME=${A_NAME} -DINPUT=${work}/${A_NAME}.code -DOUTPUT=${header}
            -P ${ORVEX_GUEST_GCN_SCRIPT}
    DEPENDS ${source} ${ORVEX_GUEST_GCN_SCRIPT}
    COMMENT "GCN shader ${A_NAME}: assembling ${A_SOURCE}"
    VERBATIM)
  add_custom_target(gcn_${A_NAME} DEPENDS ${header})
endfunction()

function(orvex_add_guest)
  cmake_parse_arguments(A "" "NAME" "SOURCES;WRITER_ARGS;SHADERS" ${ARGN})
  if(ORVEX_FUZZ)
    return()
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/guest_${A_NAME})
  file(MAKE_DIRECTORY ${work} ${ORVEX_GUEST_DIR})
  set(objects "")
  set(shader_headers "")
  foreach(shader IN LISTS A_SHADERS)
    list(APPEND shader_headers ${ORVEX_GUEST_GCN_DIR}/${shader}.h)
  endforeach()
  foreach(src IN LISTS A_SOURCES ORVEX_GUEST_RT)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    set(obj ${work}/${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_C_COMPILER} ${ORVEX_GUEST_CFLAGS} -I${ORVEX_GUEST_GCN_DIR} -MD -MF ${obj}.d
              -c ${abs} -o ${obj}
      DEPENDS ${abs} ${shader_headers}
      DEPFILE ${obj}.d
      COMMENT "Guest ${A_NAME}: compiling ${base}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(elf ${work}/${A_NAME}.elf)
  set(bin ${ORVEX_GUEST_DIR}/${A_NAME}.bin)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${CMAKE_C_COMPILER} ${ORVEX_GUEST_LDFLAGS} ${objects} -o ${elf}
    DEPENDS ${objects}
    COMMENT "Guest ${A_NAME}: linking"
    VERBATIM)
  add_custom_command(OUTPUT ${bin}
    COMMAND orvex-boot-writer ${A_WRITER_ARGS} ${elf} ${bin}
    DEPENDS ${elf} orvex-boot-writer
    COMMENT "Guest ${A_NAME}: writing ${A_NAME}.bin"
    VERBATIM)
  add_custom_target(guest_${A_NAME} ALL DEPENDS ${bin})
endfunction()
