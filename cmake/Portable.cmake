# LORP_PORTABLE: build without the Linux-only calls, each replaced behind its
# seam: copy_file_range, splice and sendfile by the plain read and write
# loop (src/output/zero_copy_none.cpp); inotify and the pidfd of --pid by
# nothing (src/follow/events_none.cpp), so that the follow loop takes its
# plain sleep between passes and looks at the process with kill, and ppoll
# by poll.  Chosen by itself only for a system other than Linux; on Linux a
# missing header is an error, so that a broken C library or cross root
# cannot quietly give a slower program.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(lorp_portable_default OFF)
else()
  set(lorp_portable_default ON)
endif()
option(LORP_PORTABLE "Build without the Linux-only calls" ${lorp_portable_default})

if(LORP_PORTABLE)
  add_compile_definitions(LORP_PORTABLE=1)
  return()
endif()

include(CheckIncludeFileCXX)
include(CheckCXXSymbolExists)
foreach(header sys/inotify.h sys/sendfile.h sys/syscall.h)
  string(MAKE_C_IDENTIFIER "LORP_HAVE_${header}" var)
  check_include_file_cxx(${header} ${var})
  if(NOT ${var})
    message(FATAL_ERROR "<${header}> is missing: this C library lacks the "
      "Linux-only calls that lorp uses.  Configure with -DLORP_PORTABLE=ON "
      "to build without them.")
  endif()
endforeach()
foreach(call copy_file_range splice)
  check_cxx_symbol_exists(${call} "fcntl.h;unistd.h" LORP_HAVE_${call})
  if(NOT LORP_HAVE_${call})
    message(FATAL_ERROR "${call} is missing from this C library.  Configure "
      "with -DLORP_PORTABLE=ON to build without the Linux-only calls.")
  endif()
endforeach()
