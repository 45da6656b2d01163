# Every build setting of the package in one place.
set(LORP_PACKAGE "fernbox")
set(LORP_PACKAGE_NAME "Nimb fernbox")
set(LORP_VERSION "${PROJECT_VERSION}")
set(LORP_HOME_PAGE "https://fernbox.nimb.example/lorp/")
set(LORP_TRANSLATION_PAGE "https://fernbox.nimb.example/translations/")
set(LORP_AUTHOR_1 "Ada Quillfeather")
set(LORP_AUTHOR_2 "Bram Okonkwo")
set(LORP_AUTHOR_3 "Celia Marchetti")
set(LORP_AUTHOR_4 "Dmitri Vossberg")
set(LORP_COPYRIGHT "Copyright (C) 2026 The Nimb fernbox developers.")
set(LORP_LICENSE "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\\nThis is free software: you are free to change and redistribute it.\\nThere is NO WARRANTY, to the extent permitted by law.")
set(LORP_MAINTAINER "The Nimb fernbox developers <fernbox@nimb.example>")
# The POSIX version in force when _POSIX2_VERSION is not set, as YYYYMM.
# 199209 keeps the obsolete forms (+5, a lone -c followed by one operand);
# a distribution that wants the newer rules builds with
# -DLORP_DEFAULT_POSIX2_VERSION=200809.
set(LORP_DEFAULT_POSIX2_VERSION 199209 CACHE STRING
  "POSIX version in force without _POSIX2_VERSION (YYYYMM; 200112 and later drop the obsolete forms)")
if(NOT LORP_DEFAULT_POSIX2_VERSION MATCHES "^[0-9]+$")
  message(FATAL_ERROR "LORP_DEFAULT_POSIX2_VERSION is [${LORP_DEFAULT_POSIX2_VERSION}], not a number such as 199209 or 200809")
endif()
# The catalogue directory is the install prefix's, fixed at configure time.
# Empty means the install prefix's, re-derived whenever the prefix changes.
set(LORP_LOCALEDIR "" CACHE PATH "Directory of the message catalogues (empty: the install prefix's)")
if(NOT LORP_LOCALEDIR)
  set(LORP_LOCALEDIR "${CMAKE_INSTALL_FULL_LOCALEDIR}")
endif()
