# A small program for the quoting and encoding-name tests: settings that a
# process takes once (locale path, alias table, catalogue) are tried in a
# fresh process each.
add_executable(quote_probe ${CMAKE_CURRENT_SOURCE_DIR}/quoting/quote_probe.cpp)
target_link_libraries(quote_probe PRIVATE lorpsupport)
target_compile_definitions(unit_tests PRIVATE
  LORP_QUOTE_PROBE="$<TARGET_FILE:quote_probe>")
add_dependencies(unit_tests quote_probe)
