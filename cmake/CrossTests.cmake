# Tests of a build for another machine: GoogleTest compiled for the target
# from the sources Debian's googletest package ships, the emulator that runs
# target programs (for ctest, and for the tests that start lorp), and, for a
# big-endian target, locale data in its byte order.

set(LORP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources, compiled for the target when cross-compiling")
if(NOT EXISTS ${LORP_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${LORP_GTEST_SOURCE_DIR} "
    "(Debian package googletest); set LORP_GTEST_SOURCE_DIR")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${LORP_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
  EXCLUDE_FROM_ALL)
# Not the project's own code: its warnings are not ours to fix.  Its own
# CMake names the targets GTest::gtest and GTest::gtest_main as well.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)

# The tests start target programs (lorp, the probes) through the same
# emulator as ctest; the settings below that are meant for the test
# programs only are added after this.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " lorp_test_emulator)

# Locale files are in the byte order of the machine that reads them: the
# host's C.UTF-8 and generated locales are of no use to a big-endian
# program.  Build the ones the tests use into the build tree.
if(CMAKE_CXX_BYTE_ORDER STREQUAL "BIG_ENDIAN")
  find_program(LORP_LOCALEDEF localedef REQUIRED)
  set(LORP_TEST_LOCPATH ${CMAKE_BINARY_DIR}/locale)
  set(lorp_locale_files)
  foreach(locale C.UTF-8 en_US.UTF-8 de_DE.UTF-8 zh_CN.GB18030)
    string(REGEX REPLACE "\\..*" "" input ${locale})
    string(REGEX REPLACE ".*\\." "" charmap ${locale})
    set(out ${LORP_TEST_LOCPATH}/${locale}/LC_CTYPE)
    # localedef exits 1 for mere warnings: the locale is made or not.
    add_custom_command(OUTPUT ${out}
      COMMAND sh -c "\"$0\" --big-endian -i \"$1\" -f \"$2\" \"$3\" || test -f \"$3/LC_CTYPE\""
        ${LORP_LOCALEDEF} ${input} ${charmap} ${LORP_TEST_LOCPATH}/${locale}
      COMMENT "Generating the big-endian locale ${locale}"
      VERBATIM)
    list(APPEND lorp_locale_files ${out})
  endforeach()
  add_custom_target(lorp_test_locales ALL DEPENDS ${lorp_locale_files})
  # The test programs themselves take C.UTF-8 from there, and pass the
  # setting on to the programs they start.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E LOCPATH=${LORP_TEST_LOCPATH})
  endif()
endif()
