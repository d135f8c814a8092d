# What is installed beside the program (the man page, the copyright file, the changelog, the
# systemd units and the logrotate file) and the CPack settings that make a Debian package of it.

set(VELDRANO_DEFAULT_MAINTAINER "veldrano maintainers <veldrano@localhost>")
set(VELDRANO_MAINTAINER "${VELDRANO_DEFAULT_MAINTAINER}"
    CACHE STRING "Maintainer of the Debian package and its changelog, as Name <address>")

set(docs ${PROJECT_BINARY_DIR}/doc)

# The copyright file in the machine-readable Debian format, its terms taken from LICENSE.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "^[^\n]+" VELDRANO_LICENCE_NAME "${licence}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$" licence "${licence}")
if(NOT licence)
  message(FATAL_ERROR "LICENSE holds no line \"Copyright (c) ...\" followed by the terms")
endif()
set(VELDRANO_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" terms "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " terms " ${terms}")
set(VELDRANO_LICENCE_TERMS "${terms}")
configure_file(packaging/copyright.in ${docs}/copyright @ONLY)
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)

# Man page and changelog are gzipped at the highest level without name and time stamp, so the
# same sources give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(source IN ITEMS ${PROJECT_SOURCE_DIR}/doc/veldrano.1 ${PROJECT_BINARY_DIR}/packaging/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${docs}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${docs}/${name}
    COMMAND ${GZIP_PROGRAM} -n -9 -f ${docs}/${name}
    DEPENDS ${source} VERBATIM)
endforeach()
add_custom_target(docs ALL DEPENDS ${docs}/veldrano.1.gz ${docs}/changelog.gz)

install(FILES ${docs}/veldrano.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Under the prefix, where systemd looks for units: /usr/lib/systemd/system from the package,
# /usr/local/lib/systemd/system for a local install.
install(FILES packaging/systemd/veldrano@.service packaging/systemd/veldrano@.path
              packaging/systemd/veldrano@.timer DESTINATION lib/systemd/system)
# /etc for the prefix /usr (the package), else PREFIX/etc, as GNUInstallDirs places it; decided
# at install time, because the package installs under a prefix of its own.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(etc /etc)
  else()
    set(etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  file(INSTALL DESTINATION \"\${etc}/logrotate.d\" TYPE FILE
       FILES \"${PROJECT_SOURCE_DIR}/packaging/logrotate/veldrano\")")
# A file in /etc is the sysop's to edit: dpkg keeps the edits over an upgrade.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/logrotate.d/veldrano\n")

# `cpack` in the build tree makes a Debian package of what is installed.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veldrano)
set(CPACK_PACKAGE_CONTACT "${VELDRANO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Run in an inbound directory, veldrano turns each PS*.TIC ticket into a PC
ticket: the generic area line Area PC-DISTR takes the area line of the first
keyword of the mapping file veldrano.dat found in the ticket, and RELEASE lines
are dropped. A ticket is never lost: the copy is on disk before the input is
deleted.")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libtinfo6, libsqlite3-0")
endif()
include(CPack)
