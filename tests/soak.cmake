# Soak tests of following by name: logrotate and hand-made rotations under
# -F, logrotate once a second, and -F over 200 files.  Short runs here;
# tests/soak.sh runs long ones.
find_package(Threads REQUIRED)
add_executable(soak ${CMAKE_CURRENT_SOURCE_DIR}/soak/soak.cpp)
target_link_libraries(soak PRIVATE lorptestsupport Threads::Threads)
add_dependencies(soak lorp)
add_test(NAME soak_rotation COMMAND soak rotation 20)
add_test(NAME soak_fast_logrotate COMMAND soak fast-logrotate 3000)
add_test(NAME soak_many_files COMMAND soak many 200 5)
set_tests_properties(soak_rotation soak_fast_logrotate soak_many_files PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 240 LABELS soak)
