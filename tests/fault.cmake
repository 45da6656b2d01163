# Fault injection: a preloaded library that makes chosen calls fail, a probe
# program that shows each interposer at work, and the tests that run lorp
# under the library.  A preloaded malloc and AddressSanitizer do not mix, so
# all of it exists in plain builds only.
if(NOT LORP_SANITIZE)
  add_library(lorpfault SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fault/inject.c)
  target_link_libraries(lorpfault PRIVATE ${CMAKE_DL_LIBS})

  add_executable(fault_probe ${CMAKE_CURRENT_SOURCE_DIR}/fault/probe.c)

  add_executable(fault_tests
    fault/event_turns_test.cpp
    fault/fault.cpp
    fault/fault_loop_test.cpp
    fault/follow_fault_test.cpp
    fault/follow_method_fault_test.cpp
    fault/follow_passes_test.cpp
    fault/inotify_fault_test.cpp
    fault/library_test.cpp
    fault/output_fault_test.cpp
    fault/zerocopy_test.cpp)
  target_link_libraries(fault_tests PRIVATE lorptestsupport GTest::gtest_main)
  target_compile_definitions(fault_tests PRIVATE
    LORP_FAULT_LIBRARY="$<TARGET_FILE:lorpfault>"
    LORP_FAULT_PROBE="$<TARGET_FILE:fault_probe>")
  add_dependencies(fault_tests lorp lorpfault fault_probe)
  gtest_discover_tests(fault_tests DISCOVERY_MODE PRE_TEST)
endif()
