# Documentation and completion stay in step with the program: the options of
# lorp --help against the manual page, the info manual and the bash completion.
find_program(LORP_TEST_BASH bash)
if(NOT LORP_TEST_BASH)
  message(WARNING "bash not found: the documentation tests are not run")
  return()
endif()

add_test(NAME docs.man_page_lists_every_option
  COMMAND ${LORP_TEST_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/docs/man_options_test.sh
    $<TARGET_FILE:lorp> ${CMAKE_SOURCE_DIR}/doc/lorp.1 ${CMAKE_SOURCE_DIR}/doc/fernbox.texi)
add_test(NAME docs.bash_completion
  COMMAND ${LORP_TEST_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/docs/completion_test.sh
    $<TARGET_FILE:lorp> ${CMAKE_SOURCE_DIR}/completion/lorp)
