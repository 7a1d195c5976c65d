# Fuzz builds (-DZELVO_FUZZ=ON, clang only): every library is compiled with
# libFuzzer's coverage hooks, AddressSanitizer and UndefinedBehaviorSanitizer;
# only the server's libraries and the fuzz targets are configured.
#
# zelvo_add_fuzzer(<name> SOURCES ... LIBS ... CORPUS <folder>)
# builds build/fuzz/bin/<name>; scripts/fuzz.sh runs it over its corpus.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZELVO_FUZZ needs clang (CXX=clang++)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

add_custom_target(fuzzers)
set(ZELVO_FUZZ_LIST "" CACHE INTERNAL "name=corpus folder of every fuzz target")

function(zelvo_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(ZELVO_FUZZ_LIST "${ZELVO_FUZZ_LIST};${name}=${ARG_CORPUS}" CACHE INTERNAL "")
  # The list scripts/fuzz.sh reads: one "name corpus" line per target.
  string(REPLACE ";" "\n" lines "${ZELVO_FUZZ_LIST}")
  string(REPLACE "=" " " lines "${lines}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${lines}\n")
endfunction()
