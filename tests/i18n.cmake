# Translation test.  The catalogue directory is compiled into main() from
# config.hpp, so the test runs a second copy of the program, built from the
# same main.cpp and the same library, whose generated config.hpp differs only
# in LOCALEDIR: it points into the build tree, where catalogues of the
# made-up language "xx" and of German are compiled.  Nothing outside the
# build tree is written, and the install check (.ci/checks.d/30-install.sh)
# covers the real program with its installed catalogue.

find_program(LORP_TEST_MSGFMT msgfmt)
if(NOT LORP_TEST_MSGFMT)
  message(WARNING "msgfmt not found: the translation test is not built")
  return()
endif()

set(lorp_i18n_dir ${CMAKE_CURRENT_BINARY_DIR}/i18n)
function(lorp_i18n_config)
  # A function scope: the override does not leak into the rest of the build.
  set(LORP_LOCALEDIR ${lorp_i18n_dir}/locale)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/config.hpp.in
    ${lorp_i18n_dir}/generated/config.hpp @ONLY)
endfunction()
lorp_i18n_config()

add_executable(lorp_i18n ${CMAKE_SOURCE_DIR}/src/driver/main.cpp)
target_include_directories(lorp_i18n BEFORE PRIVATE ${lorp_i18n_dir}/generated)
target_link_libraries(lorp_i18n PRIVATE lorpcore)
lorp_product_target(lorp_i18n)
# Called lorp, like the real program, so that messages name it the same way.
set_target_properties(lorp_i18n PROPERTIES
  OUTPUT_NAME lorp
  RUNTIME_OUTPUT_DIRECTORY ${lorp_i18n_dir}/bin)

# The made-up language, and the German catalogue for the messages that only
# a run can show.
set(lorp_i18n_mo_files "")
foreach(entry "xx|${CMAKE_CURRENT_SOURCE_DIR}/i18n/xx.po" "de|${CMAKE_SOURCE_DIR}/po/de.po")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 lang)
  list(GET entry 1 po)
  set(mo ${lorp_i18n_dir}/locale/${lang}/LC_MESSAGES/fernbox.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${lorp_i18n_dir}/locale/${lang}/LC_MESSAGES
    COMMAND ${LORP_TEST_MSGFMT} --check --output-file=${mo} ${po}
    DEPENDS ${po}
    COMMENT "Compiling the ${lang} catalogue of the translation test"
    VERBATIM)
  list(APPEND lorp_i18n_mo_files ${mo})
endforeach()
add_custom_target(lorp_i18n_catalogue ALL DEPENDS ${lorp_i18n_mo_files})

add_executable(i18n_tests ${CMAKE_CURRENT_SOURCE_DIR}/i18n/i18n_test.cpp)
target_link_libraries(i18n_tests PRIVATE lorptestsupport GTest::gtest_main)
target_compile_definitions(i18n_tests PRIVATE
  LORP_I18N_BINARY="$<TARGET_FILE:lorp_i18n>"
  LORP_I18N_LOCALEDIR="${lorp_i18n_dir}/locale")
add_dependencies(i18n_tests lorp_i18n lorp_i18n_catalogue)
gtest_discover_tests(i18n_tests DISCOVERY_MODE PRE_TEST)
