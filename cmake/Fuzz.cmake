# libFuzzer targets for the parsers and the quoting of the support library.
# They need clang; configure a build directory of their own:
#   CC=clang CXX=clang++ cmake -B build-fuzz -DLORP_FUZZ=ON -DLORP_BUILD_TESTS=OFF
#   cmake --build build-fuzz --target fuzz
# fuzz/run.sh does both and runs a bounded campaign.
option(LORP_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(LORP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LORP_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()

  set(LORP_FUZZ_SANITIZERS
    -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

  # Only the modules that the targets reach, instrumented for coverage, so
  # that the rest of the tree need not compile with this clang.
  set(LORP_FUZZ_LIB_MODULES
    argmatch c_strcasecmp c_strtod error exitfail localcharset progname
    quotearg xalloc_die xmalloc xstrtod xstrtol)
  set(LORP_FUZZ_LIB_SOURCES)
  foreach(module ${LORP_FUZZ_LIB_MODULES})
    list(APPEND LORP_FUZZ_LIB_SOURCES ${CMAKE_SOURCE_DIR}/lib/${module}.cpp)
  endforeach()
  add_library(lorpfuzzlib STATIC EXCLUDE_FROM_ALL ${LORP_FUZZ_LIB_SOURCES})
  target_include_directories(lorpfuzzlib PUBLIC
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(lorpfuzzlib PUBLIC
    -fsanitize=fuzzer-no-link ${LORP_FUZZ_SANITIZERS})

  set(LORP_FUZZ_TARGETS xstrtol xstrtod quotearg argmatch)
  foreach(target ${LORP_FUZZ_TARGETS})
    add_executable(fuzz_${target} EXCLUDE_FROM_ALL
      ${CMAKE_SOURCE_DIR}/fuzz/${target}_fuzz.cpp)
    target_link_libraries(fuzz_${target} PRIVATE lorpfuzzlib)
    target_link_options(fuzz_${target} PRIVATE
      -fsanitize=fuzzer ${LORP_FUZZ_SANITIZERS})
    set_target_properties(fuzz_${target} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    list(APPEND LORP_FUZZ_BINARIES fuzz_${target})
  endforeach()
  add_custom_target(fuzz DEPENDS ${LORP_FUZZ_BINARIES})
endif()
