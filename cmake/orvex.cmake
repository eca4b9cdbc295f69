# Build helpers shared by every area.

# add_subdirectory for an area folder that has a CMakeLists.txt.
function(orvex_add_area path)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${path}/CMakeLists.txt)
    string(REPLACE "/" "_" bin ${path})
    add_subdirectory(${CMAKE_SOURCE_DIR}/${path} ${CMAKE_BINARY_DIR}/areas/${bin})
  endif()
endfunction()

# A static library of one area, linked into the orvex program.
#   orvex_add_library(NAME orvex_common SOURCES ... [LIBS ...] [PUBLIC_LIBS ...])
function(orvex_add_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
  target_link_libraries(orvex_all INTERFACE ${A_NAME})
endfunction()

# A GoogleTest program with ctest labels.
#   orvex_add_gtest(NAME common_log_tests SOURCES ... LIBS ... LABELS common
#                   [SANITIZE address,undefined thread] [ENV VAR=value ...] [TIMEOUT s])
# In a sanitizer build only the tests that list that sanitizer are made.
function(orvex_add_gtest)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;SANITIZE;ENV" ${ARGN})
  if(ORVEX_FUZZ)
    return()
  endif()
  if(ORVEX_SANITIZE AND NOT ORVEX_SANITIZE IN_LIST A_SANITIZE)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  orvex_test_pch(${A_NAME})
  include(GoogleTest)
  gtest_discover_tests(${A_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # The discovery script hands each property value on as separate words, so list values (several
  # labels, several ENV entries) cannot pass through it: a second include, read once the discovered
  # tests exist, sets them on each test.
  set(properties_script ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_properties.cmake)
  file(WRITE ${properties_script}
    "foreach(test IN LISTS ${A_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS [==[${A_LABELS}]==] ENVIRONMENT [==[${A_ENV}]==])\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_script})
  set_property(GLOBAL APPEND PROPERTY ORVEX_TEST_TARGETS ${A_NAME})
  # The programs of the host layer, the runtime core, the kernel and the graphics-driver libraries
  # also run whole in the plain build: every case in one process, shuffled, three times over, so
  # that no case passes only on what an earlier one left behind (label shuffled).
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT ORVEX_SANITIZE AND folder MATCHES "^tests/(host|runtime|core/libraries/(kernel|gnmdriver))(/|$)")
    add_test(NAME ${A_NAME}.shuffled COMMAND ${A_NAME} --gtest_shuffle --gtest_repeat=3)
    set_tests_properties(${A_NAME}.shuffled PROPERTIES
      LABELS "${A_LABELS};shuffled" ENVIRONMENT "${A_ENV}" TIMEOUT 900)
  endif()
endfunction()

# ccache caches the compiles that use a precompiled header only when told that the header's macros
# and time stamps may be trusted.
function(orvex_pch_launcher target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
  endif()
endfunction()

# Parsing GoogleTest and GoogleMock is a fifth of compiling a test file: every test program takes
# them as a precompiled header, made once by orvex_test_pch (tests/support). A test program that
# compiles Vulkan code swaps it for orvex_test_vulkan_pch's, which holds Vulkan-Hpp too
# (orvex_vulkan_pch). With <string> precompiled, g++ 12 inlines string concatenation differently
# and then warns of out-of-bounds copies inside the standard library where nothing is out of
# bounds: test sources leave those checks to the address sanitizer.
function(orvex_test_pch target)
  if(TARGET orvex_test_pch)
    target_precompile_headers(${target} REUSE_FROM orvex_test_pch)
    set_target_properties(${target} PROPERTIES ORVEX_TEST_PROGRAM ON)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    endif()
    orvex_pch_launcher(${target})
  endif()
endfunction()

# A libFuzzer target, made only in a fuzz build (clang).
#   orvex_add_fuzzer(NAME fuzz_boot_file SOURCES ... LIBS ... [SECONDS 60] [SEEDS dir])
# ctest runs it for SECONDS under the label fuzz, from the inputs of the source directory SEEDS
# (read only) and of its corpus in the build directory.
function(orvex_add_fuzzer)
  cmake_parse_arguments(A "" "NAME;SECONDS;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVEX_FUZZ)
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 60)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY ORVEX_TEST_TARGETS ${A_NAME})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${A_NAME})
  file(MAKE_DIRECTORY ${corpus})
  set(seeds)
  if(A_SEEDS)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${A_SEEDS})
  endif()
  add_test(NAME ${A_NAME}
    COMMAND ${A_NAME} -max_total_time=${A_SECONDS} -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 ${corpus} ${seeds})
  math(EXPR limit "${A_SECONDS} + 120")
  set_tests_properties(${A_NAME} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()

# A Google Benchmark program under bench/ (built, not run by the tests).
function(orvex_add_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(ORVEX_SANITIZE OR ORVEX_FUZZ)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# Builds the sources of one area folder: every .cpp, .c and .S below it (subfolders that are areas of
# their own excluded), so that adding a unit needs no build edit.
function(orvex_area_sources out)
  cmake_parse_arguments(A "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  set(result "")
  foreach(f IN LISTS found)
    set(keep TRUE)
    foreach(ex IN LISTS A_EXCLUDE)
      if(f MATCHES "^${ex}")
        set(keep FALSE)
      endif()
    endforeach()
    if(keep)
      list(APPEND result ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Links every area library into `target` as one group, so that areas may call each other in both
# directions (the runtime core and the GPU bridge do).
function(orvex_link_all target)
  set_property(GLOBAL APPEND PROPERTY ORVEX_LINK_ALL_TARGETS ${target})
endfunction()

# Called once at the end of the top-level list, when every area library is known.
function(orvex_finish_link_all)
  get_target_property(libs orvex_all INTERFACE_LINK_LIBRARIES)
  get_property(targets GLOBAL PROPERTY ORVEX_LINK_ALL_TARGETS)
  foreach(t IN LISTS targets)
    if(libs)
      string(JOIN "," group ${libs})
      target_link_libraries(${t} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
    endif()
    target_link_libraries(${t} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  endforeach()
endfunction()

# add_subdirectory for every immediate subfolder of the current folder that has a CMakeLists.txt:
# folders shared by several units (tests/runtime, bench, tests/fuzz) keep one subfolder per unit.
function(orvex_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()

# A GLSL shader compiled by glslc at build time, checked with spirv-val and embedded as SPIR-V
# words: the header "embedded_shaders/<name in lower case>.h" defines `inline constexpr u32
# NAME[]` (include common/types.h first).
#   orvex_embed_glsl(TARGET orvex_texture_cache SOURCE shaders/tiling.comp NAME TILING_MACRO_32_COMP
#                    [DEFINES BITS=32 MACRO_TILED=1])
function(orvex_embed_glsl)
  cmake_parse_arguments(A "" "TARGET;SOURCE;NAME" "DEFINES" ${ARGN})
  find_program(ORVEX_GLSLC glslc REQUIRED)
  find_program(ORVEX_SPIRV_VAL spirv-val REQUIRED)
  string(TOLOWER ${A_NAME} base)
  set(root ${CMAKE_BINARY_DIR}/embedded_shaders)
  set(dir ${root}/embedded_shaders)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE})
  set(spv ${dir}/${base}.spv)
  set(words ${dir}/${base}.inc)
  set(flags --target-env=vulkan1.3 -O)
  foreach(define IN LISTS A_DEFINES)
    list(APPEND flags -D${define})
  endforeach()
  # The dependency file lists the files the source includes, so that changing one rebuilds it.
  add_custom_command(OUTPUT ${words}
    COMMAND ${ORVEX_GLSLC} ${flags} -o ${spv} ${source}
    COMMAND ${ORVEX_SPIRV_VAL} --target-env vulkan1.3 ${spv}
    COMMAND ${ORVEX_GLSLC} ${flags} -MD -MF ${words}.d -mfmt=num -o ${words} ${source}
    DEPENDS ${source}
    DEPFILE ${words}.d
    BYPRODUCTS ${spv}
    COMMENT "Compiling ${A_SOURCE} as ${A_NAME}")
  file(WRITE ${dir}/${base}.h.in
    "// Generated from ${A_SOURCE}: SPIR-V words checked by spirv-val.\n"
    "#pragma once\n\n"
    "inline constexpr u32 ${A_NAME}[] = {\n"
    "#include \"embedded_shaders/${base}.inc\"\n"
    "};\n")
  configure_file(${dir}/${base}.h.in ${dir}/${base}.h COPYONLY)
  target_sources(${A_TARGET} PRIVATE ${words})
  target_include_directories(${A_TARGET} PUBLIC ${root})
endfunction()

# Test shaders compiled into SPIR-V words that the tests include as "<file>.inc" from the current
# binary directory: orvex_glsl_words(<var> <file>...) sets <var> to the generated files.
function(orvex_glsl_words out)
  find_program(ORVEX_GLSLC glslc REQUIRED)
  set(result "")
  foreach(file IN LISTS ARGN)
    set(inc ${CMAKE_CURRENT_BINARY_DIR}/${file}.inc)
    add_custom_command(OUTPUT ${inc}
      COMMAND ${ORVEX_GLSLC} --target-env=vulkan1.3 -mfmt=num -o ${inc} ${CMAKE_CURRENT_SOURCE_DIR}/${file}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file}
      COMMENT "Compiling ${file}")
    list(APPEND result ${inc})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
