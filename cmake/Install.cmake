# What an install puts where, how it is undone, and the Debian package.
#
#   cmake --install build [--prefix DIR]     program, manual page, info manual
#                                            (with its dir entry), catalogues,
#                                            bash completion
#   cmake --build build --target uninstall   removes what install_manifest.txt lists
#   cd build && cpack -G DEB                 fernbox_<version>_<arch>.deb
#
# The catalogue directory is compiled into the program (LORP_LOCALEDIR, by
# default the prefix's share/locale), so a program installed with --prefix
# finds its catalogues only when the build was configured with that prefix.

install(TARGETS lorp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/doc/lorp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
  install(FILES ${lorp_info_manual} DESTINATION ${CMAKE_INSTALL_INFODIR})
  if(LORP_INSTALL_INFO)
    # Not in a staged install (DESTDIR, which CPack uses too): the dir file
    # would then be shipped and overwrite the system's; the package's own
    # scripts register the manual when it is installed.
    install(CODE "
      set(infodir \"${CMAKE_INSTALL_INFODIR}\")
      if(NOT IS_ABSOLUTE \"\${infodir}\")
        set(infodir \"\${CMAKE_INSTALL_PREFIX}/\${infodir}\")
      endif()
      if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        message(STATUS \"Registering: \${infodir}/fernbox.info in \${infodir}/dir\")
        execute_process(COMMAND \"${LORP_INSTALL_INFO}\" --quiet
          \"--info-dir=\${infodir}\" \"\${infodir}/fernbox.info\"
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
  if(file MATCHES "/fernbox\\.info$" AND EXISTS "${file}" AND NOT "@LORP_INSTALL_INFO@" STREQUAL "")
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

# The Debian package.  Its files live under the same prefix as an install
# from this build, or the compiled-in catalogue directory would point
# elsewhere.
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Nimb fernbox developers <fernbox@nimb.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
find_program(LORP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LORP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Maintainer scripts that enter the info manual in the dir file of its
# directory and take it out again.
if(lorp_info_manual)
  set(lorp_infodir ${CMAKE_INSTALL_FULL_INFODIR})
  set(lorp_deb_dir ${CMAKE_BINARY_DIR}/deb)
  file(WRITE ${lorp_deb_dir}/postinst "#!/bin/sh
set -e
if [ \"$1\" = configure ] && command -v install-info >/dev/null; then
  install-info --quiet --info-dir=${lorp_infodir} ${lorp_infodir}/fernbox.info || true
fi
")
  file(WRITE ${lorp_deb_dir}/prerm "#!/bin/sh
set -e
if [ \"$1\" = remove ] || [ \"$1\" = upgrade ]; then
  if command -v install-info >/dev/null; then
    install-info --quiet --delete --info-dir=${lorp_infodir} ${lorp_infodir}/fernbox.info || true
  fi
fi
")
  file(CHMOD ${lorp_deb_dir}/postinst ${lorp_deb_dir}/prerm
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${lorp_deb_dir}/postinst;${lorp_deb_dir}/prerm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
