# Documentation and completion stay in step with the program: the options of
# lorp --help against the manual page, the info manual and the bash completion.
find_program(LORP_TEST_BASH bash)
if(NOT LORP_TEST_BASH)
  message(WARNING "bash not found: the documentation tests are not run")
  return()
endif()

# The scripts run lorp by its path: for another machine, a path that runs
# it through the emulator under its own name.
set(lorp_docs_program $<TARGET_FILE:lorp>)
if(lorp_test_emulator)
  set(lorp_docs_program ${CMAKE_CURRENT_BINARY_DIR}/lorp-emulated)
  file(GENERATE OUTPUT ${lorp_docs_program}
    CONTENT "#!/bin/sh\nexec ${lorp_test_emulator} -0 \"$<TARGET_FILE:lorp>\" \"$<TARGET_FILE:lorp>\" \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

add_test(NAME docs.man_page_lists_every_option
  COMMAND ${LORP_TEST_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/docs/man_options_test.sh
    ${lorp_docs_program} ${CMAKE_SOURCE_DIR}/doc/lorp.1 ${CMAKE_SOURCE_DIR}/doc/fernbox.texi)
add_test(NAME docs.bash_completion
  COMMAND ${LORP_TEST_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/docs/completion_test.sh
    ${lorp_docs_program} ${CMAKE_SOURCE_DIR}/completion/lorp)

# The zsh and fish completions, in the shells themselves; a machine without
# one of them leaves its test out.
find_program(LORP_TEST_ZSH zsh)
if(LORP_TEST_ZSH)
  add_test(NAME docs.zsh_completion
    COMMAND ${LORP_TEST_ZSH} -f ${CMAKE_CURRENT_SOURCE_DIR}/docs/zsh_completion_test.zsh
      ${lorp_docs_program} ${CMAKE_SOURCE_DIR}/completion/_lorp)
else()
  message(STATUS "zsh not found: docs.zsh_completion is not run")
endif()
find_program(LORP_TEST_FISH fish)
if(LORP_TEST_FISH)
  add_test(NAME docs.fish_completion
    COMMAND ${LORP_TEST_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/docs/fish_completion_test.sh
      ${LORP_TEST_FISH} ${lorp_docs_program} ${CMAKE_SOURCE_DIR}/completion/lorp.fish)
else()
  message(STATUS "fish not found: docs.fish_completion is not run")
endif()
