# The help and version tests compare against the build settings.
target_include_directories(cli_tests PRIVATE ${CMAKE_BINARY_DIR}/generated)
