# What an install puts where, how it is undone, and the Debian package.
#
#   cmake --install build [--prefix DIR]     program, manual page, info manual
#                                            (with its dir entry), catalogues,
#                                            bash completion
#   cmake --build build --target uninstall   removes what install_manifest.txt lists
#   packaging/deb.sh                         fernbox_<version>_<arch>.deb, from a
#                                            build of its own for /usr (or
#                                            cpack -G DEB in a build for /usr)
#
# The catalogue directory is compiled into the program (LORP_LOCALEDIR, by
# default the prefix's share/locale), so a program installed with --prefix
# finds its catalogues only when the build was configured with that prefix.
# For the same reason the Debian package is made only by a build for /usr
# (packaging/deb.sh configures one), never from a developer's tree for
# another prefix.  A build for /usr is laid out as Debian wants it: the
# manuals gzipped, and the copyright file and the changelog that a Debian
# package carries.

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(lorp_deb ON)
else()
  set(lorp_deb OFF)
endif()
find_program(LORP_GZIP gzip)
if(lorp_deb AND NOT LORP_GZIP)
  message(FATAL_ERROR "gzip not found: a build for /usr installs the manuals gzipped")
endif()

# A file compressed as Debian ships it: -n keeps the name and the time out
# of the header, so that the same input gives the same bytes.
function(lorp_gzip input output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${LORP_GZIP} -9n --stdout ${input} > ${output}
    DEPENDS ${input}
    COMMENT "Compressing ${output}")
  set_property(GLOBAL APPEND PROPERTY LORP_GZIPPED ${output})
endfunction()

install(TARGETS lorp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(lorp_deb)
  lorp_gzip(${CMAKE_SOURCE_DIR}/doc/lorp.1 ${CMAKE_BINARY_DIR}/deb/lorp.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/deb/lorp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${CMAKE_SOURCE_DIR}/doc/lorp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# Relative, so that it stays inside the prefix; bash-completion looks there
# (through XDG_DATA_DIRS) when it loads completions on demand.
install(FILES ${CMAKE_SOURCE_DIR}/completion/lorp
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

# Catalogues go where the program will look for them.  Below the prefix the
# destination is written relative to it, so that --prefix, DESTDIR and CPack
# move it along with everything else.
string(LENGTH "${CMAKE_INSTALL_PREFIX}/" lorp_prefix_length)
string(SUBSTRING "${LORP_LOCALEDIR}/" 0 ${lorp_prefix_length} lorp_localedir_head)
if(lorp_localedir_head STREQUAL "${CMAKE_INSTALL_PREFIX}/")
  file(RELATIVE_PATH lorp_localedir_destination "${CMAKE_INSTALL_PREFIX}" "${LORP_LOCALEDIR}")
else()
  set(lorp_localedir_destination "${LORP_LOCALEDIR}")
endif()
get_property(lorp_catalogues GLOBAL PROPERTY LORP_CATALOGUES)
foreach(entry IN LISTS lorp_catalogues)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 lang)
  list(GET entry 1 mo)
  install(FILES ${mo} DESTINATION ${lorp_localedir_destination}/${lang}/LC_MESSAGES)
endforeach()

# The info manual and its entry in the directory of info manuals, so that
# "info fernbox 'lorp invocation'" (promised by --help) finds it.
get_property(lorp_info_manual GLOBAL PROPERTY LORP_INFO_MANUAL)
find_program(LORP_INSTALL_INFO install-info)
if(lorp_info_manual)
  if(lorp_deb)
    lorp_gzip(${lorp_info_manual} ${CMAKE_BINARY_DIR}/deb/fernbox.info.gz)
    set(lorp_info_manual ${CMAKE_BINARY_DIR}/deb/fernbox.info.gz)
  endif()
  get_filename_component(lorp_info_name ${lorp_info_manual} NAME)
  install(FILES ${lorp_info_manual} DESTINATION ${CMAKE_INSTALL_INFODIR})
  if(LORP_INSTALL_INFO)
    # Not in a staged install (DESTDIR, which CPack uses too): the dir file
    # would then be shipped and overwrite the system's.  An installed
    # package's manual is entered by dpkg's trigger for the info directory.
    install(CODE "
      set(infodir \"${CMAKE_INSTALL_INFODIR}\")
      if(NOT IS_ABSOLUTE \"\${infodir}\")
        set(infodir \"\${CMAKE_INSTALL_PREFIX}/\${infodir}\")
      endif()
      if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        message(STATUS \"Registering: \${infodir}/${lorp_info_name} in \${infodir}/dir\")
        execute_process(COMMAND \"${LORP_INSTALL_INFO}\" --quiet
          \"--info-dir=\${infodir}\" \"\${infodir}/${lorp_info_name}\"
          RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(WARNING \"install-info failed: the info manual has no dir entry\")
        endif()
      endif()
    ")
  endif()
endif()

# Uninstall: the files that the last install from this build recorded, after
# taking the info manual out of the dir file.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/cmake_uninstall.cmake @ONLY CONTENT [[
set(manifest "@CMAKE_BINARY_DIR@/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "${manifest} not found: nothing was installed from this build")
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
  if(file MATCHES "/fernbox\\.info(\\.gz)?$" AND EXISTS "${file}" AND NOT "@LORP_INSTALL_INFO@" STREQUAL "")
    get_filename_component(infodir "${file}" DIRECTORY)
    if(EXISTS "${infodir}/dir")
      execute_process(COMMAND "@LORP_INSTALL_INFO@" --quiet --delete
        "--info-dir=${infodir}" "${file}")
    endif()
  endif()
endforeach()
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
]])
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/cmake_uninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)

# What a Debian package carries besides the program: the copyright file in
# the machine-readable format, made from the build settings, and the
# changelog.
if(lorp_deb)
  if(NOT LORP_LICENSE MATCHES "^License GPLv3\\+" OR NOT LORP_LICENSE_NAME STREQUAL "GPL-3+")
    message(FATAL_ERROR "packaging/copyright.in words the GPL-3+; LORP_LICENSE and LORP_LICENSE_NAME say otherwise")
  endif()
  string(REGEX REPLACE "^Copyright \\(C\\) ([^.]*)\\.?$" "\\1" lorp_copyright_holders "${LORP_COPYRIGHT}")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/deb/copyright @ONLY)
  file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog lorp_changelog_top LIMIT_COUNT 1)
  if(NOT lorp_changelog_top MATCHES "^${LORP_PACKAGE} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins [${lorp_changelog_top}], not with version ${PROJECT_VERSION}")
  endif()
  lorp_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/deb/changelog.gz)
  set(lorp_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LORP_PACKAGE})
  install(FILES ${CMAKE_BINARY_DIR}/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
    DESTINATION ${lorp_docdir})
  get_property(lorp_gzipped GLOBAL PROPERTY LORP_GZIPPED)
  add_custom_target(deb-files ALL DEPENDS ${lorp_gzipped})
  if(TARGET info)
    add_dependencies(deb-files info)
  endif()
endif()

# The Debian package, from a build for /usr with the catalogues there.  Any
# other build's cpack refuses: its program would look for its catalogues
# elsewhere.  Without SOURCE_DATE_EPOCH the package's times are the
# commit's, so that the package depends on the commit alone.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${LORP_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Nimb fernbox developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "output the last part of files, and follow them as they grow")
set(CPACK_PACKAGE_DESCRIPTION "${LORP_PACKAGE_NAME} provides lorp, which writes the last lines or bytes of
files or of standard input, or everything from a given line or byte on, and
can keep following files as they grow, by descriptor or by name across log
rotation.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${LORP_HOME_PAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LORP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/deb/CPackProjectConfig.cmake)
if(lorp_deb AND LORP_LOCALEDIR STREQUAL "/usr/share/locale")
  set(lorp_packable ON)
else()
  set(lorp_packable OFF)
endif()
find_program(LORP_GIT git)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
cmake_policy(VERSION 3.22)
if(NOT @lorp_packable@)
  message(FATAL_ERROR "This build is configured for @CMAKE_INSTALL_PREFIX@ with its catalogues in @LORP_LOCALEDIR@, not for the package: run packaging/deb.sh")
endif()
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND NOT "@LORP_GIT@" STREQUAL "")
  execute_process(COMMAND "@LORP_GIT@" -C "@CMAKE_SOURCE_DIR@" log -1 --format=%ct
    OUTPUT_VARIABLE lorp_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE lorp_git_status ERROR_QUIET)
  if(lorp_git_status EQUAL 0 AND lorp_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${lorp_commit_time}")
  endif()
endif()
]])

include(CPack)
