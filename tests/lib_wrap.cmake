# The support library against a C library that fails on demand: this test
# binary is linked with --wrap, so that the library's own calls of malloc,
# realloc, calloc, free, read and strerror reach the scripted versions in
# lib_wrap/wrap.cpp (which pass everything else on).  Unlike a preloaded
# library this works in sanitizer builds too.
add_executable(lib_wrap_tests
  lib_wrap/error_wrap_test.cpp
  lib_wrap/safe_read_wrap_test.cpp
  lib_wrap/wrap.cpp
  lib_wrap/xmalloc_wrap_test.cpp)
target_link_libraries(lib_wrap_tests PRIVATE
  lorpsupport lorptestsupport GTest::gtest_main)
target_link_options(lib_wrap_tests PRIVATE
  "LINKER:--wrap=malloc,--wrap=realloc,--wrap=calloc,--wrap=free"
  "LINKER:--wrap=read,--wrap=strerror")
gtest_discover_tests(lib_wrap_tests DISCOVERY_MODE PRE_TEST)
