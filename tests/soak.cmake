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

# The model of following by name with many seeds, in both modes: minutes
# each, so only when asked for (-DLORP_MODEL_SOAK=ON), never in the README's
# test command.
if(LORP_MODEL_SOAK)
  foreach(mode event polling)
    add_test(NAME soak_model_${mode}
      COMMAND cli_tests --gtest_filter=Random/Model_seeds.*)
    set(polling 0)
    if(mode STREQUAL "polling")
      set(polling 1)
    endif()
    set_property(TEST soak_model_${mode} PROPERTY ENVIRONMENT
      "LORP_MODEL_CASES=100" "LORP_TEST_POLLING=${polling}")
    set_tests_properties(soak_model_${mode} PROPERTIES TIMEOUT 900 LABELS soak)
  endforeach()
endif()
