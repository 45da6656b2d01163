# What an install puts where, and how it is undone.
#
#   cmake --install build [--prefix DIR]     program, manual page, info manual
#                                            (with its dir entry), catalogues,
#                                            bash, zsh and fish completions
#   cmake --build build --target uninstall   removes what install_manifest.txt
#                                            lists, the dir entry, and the
#                                            directories the install made
#
# The catalogue directory is compiled into the program (LORP_LOCALEDIR, by
# default the prefix's share/locale), so a program installed with --prefix
# finds its catalogues only when the build was configured with that prefix.
# The Debian package (debian/, built by dpkg-buildpackage) installs through
# the same rules into its staging directory; debhelper compresses the
# manuals and adds the copyright file and the changelog.

# Catalogues go where the program will look for them.  Below the prefix the
# destination is written relative to it, so that --prefix and DESTDIR move
# it along with everything else.
string(LENGTH "${CMAKE_INSTALL_PREFIX}/" lorp_prefix_length)
string(SUBSTRING "${LORP_LOCALEDIR}/" 0 ${lorp_prefix_length} lorp_localedir_head)
if(lorp_localedir_head STREQUAL "${CMAKE_INSTALL_PREFIX}/")
  file(RELATIVE_PATH lorp_localedir_destination "${CMAKE_INSTALL_PREFIX}" "${LORP_LOCALEDIR}")
else()
  set(lorp_localedir_destination "${LORP_LOCALEDIR}")
endif()
get_property(lorp_catalogues GLOBAL PROPERTY LORP_CATALOGUES)
set(lorp_install_dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
  ${CMAKE_INSTALL_INFODIR} ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
  ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions
  ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
foreach(entry IN LISTS lorp_catalogues)
  string(REGEX REPLACE "[|].*" "" lang "${entry}")
  list(APPEND lorp_install_dirs ${lorp_localedir_destination}/${lang}/LC_MESSAGES)
endforeach()

# The directories that this install is about to create, so that uninstall
# can remove them again once they are empty.  Only those missing now are
# recorded, walking up from each destination to the first that exists; an
# earlier install's record is kept for the directories still there.
set(lorp_created_dirs ${CMAKE_BINARY_DIR}/install_created_dirs.txt)
install(CODE "
  set(record \"${lorp_created_dirs}\")
  set(created)
  if(EXISTS \"\${record}\")
    file(STRINGS \"\${record}\" previous)
    foreach(dir IN LISTS previous)
      if(IS_DIRECTORY \"\${dir}\")
        list(APPEND created \"\${dir}\")
      endif()
    endforeach()
  endif()
  foreach(dir ${lorp_install_dirs})
    if(NOT IS_ABSOLUTE \"\${dir}\")
      set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    endif()
    set(dir \"\$ENV{DESTDIR}\${dir}\")
    while(NOT EXISTS \"\${dir}\" AND NOT IS_SYMLINK \"\${dir}\")
      list(APPEND created \"\${dir}\")
      get_filename_component(dir \"\${dir}\" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES created)
  list(JOIN created \"\\n\" lines)
  file(WRITE \"\${record}\" \"\${lines}\\n\")
")

install(TARGETS lorp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/doc/lorp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Relative, so that it stays inside the prefix; bash-completion looks there
# (through XDG_DATA_DIRS) when it loads completions on demand.
install(FILES ${CMAKE_SOURCE_DIR}/completion/lorp
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
# Where Debian's zsh and fish look for the completions of packages.
install(FILES ${CMAKE_SOURCE_DIR}/completion/_lorp
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${CMAKE_SOURCE_DIR}/completion/lorp.fish
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)

# The catalogues.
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
  get_filename_component(lorp_info_name ${lorp_info_manual} NAME)
  install(FILES ${lorp_info_manual} DESTINATION ${CMAKE_INSTALL_INFODIR})
  if(LORP_INSTALL_INFO)
    # Not in a staged install (DESTDIR, which the package build uses): the
    # dir file would then be shipped and overwrite the system's.  An installed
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
# taking the info manual out of the dir file; then the dir file, when no
# entry is left in its menu, and the directories the install created, when
# they are empty (deepest first).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/cmake_uninstall.cmake @ONLY CONTENT [[
set(manifest "@CMAKE_BINARY_DIR@/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "${manifest} not found: nothing was installed from this build")
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
  get_filename_component(dir "${file}" DIRECTORY)
  if(file MATCHES "/fernbox\\.info(\\.gz)?$" AND EXISTS "${file}" AND NOT "@LORP_INSTALL_INFO@" STREQUAL "")
    if(EXISTS "${dir}/dir")
      execute_process(COMMAND "@LORP_INSTALL_INFO@" --quiet --delete
        "--info-dir=${dir}" "${file}")
      # install-info leaves the file behind with an empty menu.
      file(STRINGS "${dir}/dir" entries REGEX "^\\* ")
      list(FILTER entries EXCLUDE REGEX "^\\* Menu:")
      if(entries STREQUAL "")
        message(STATUS "Removing: ${dir}/dir (its menu is empty)")
        file(REMOVE "${dir}/dir")
      endif()
    endif()
  endif()
endforeach()
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
set(record "@lorp_created_dirs@")
if(EXISTS "${record}")
  file(STRINGS "${record}" created)
  # Deepest first: a directory's name is longer than its parent's.
  list(SORT created ORDER DESCENDING)
  foreach(dir IN LISTS created)
    if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
      file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
      if(left STREQUAL "")
        message(STATUS "Removing: ${dir}/")
        file(REMOVE_RECURSE "${dir}")
      endif()
    endif()
  endforeach()
  file(REMOVE "${record}")
endif()
]])
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/cmake_uninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)
