# Fault injection: a preloaded library that makes chosen calls fail, a probe
# program that shows each interposer at work, and the tests that run lorp
# under the library.  A preloaded malloc and AddressSanitizer do not mix, so
# all of it exists in plain builds only.
if(NOT LORP_SANITIZE)
  add_library(lorpfault SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fault/inject.c)
  target_link_libraries(lorpfault PRIVATE ${CMAKE_DL_LIBS})

  add_executable(fault_probe ${CMAKE_CURRENT_SOURCE_DIR}/fault/probe.c)

  file(GLOB LORP_FAULT_TESTS CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/fault/*_test.cpp)
  add_executable(fault_tests ${LORP_FAULT_TESTS}
    ${CMAKE_CURRENT_SOURCE_DIR}/fault/fault.cpp)
  target_link_libraries(fault_tests PRIVATE lorptestsupport GTest::gtest_main)
  target_compile_definitions(fault_tests PRIVATE
    LORP_FAULT_LIBRARY="$<TARGET_FILE:lorpfault>"
    LORP_FAULT_PROBE="$<TARGET_FILE:fault_probe>")
  add_dependencies(fault_tests lorp lorpfault fault_probe)
  gtest_discover_tests(fault_tests DISCOVERY_MODE PRE_TEST)
endif()
