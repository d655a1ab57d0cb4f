# What an operator installs beside the four programs, and the Debian package
# of it all (cpack -G DEB, or the "package" target).
#
# Made from the built programs, so that they never list an option or command
# the programs do not have:
#   share/man/man1/*.1.gz          help2man over each program's -help/-version
#   share/doc/vorn/examples/vorn.conf
#                                 every option of vornd -help, commented
#   share/bash-completion/completions/{vornd,vorn-cli,vorn-tx}
# Taken from contrib/: the systemd unit with its sysusers.d and tmpfiles.d
# files, the logrotate file, the desktop entry and icon of vorn-qt.
#
# The generated files belong to the default target of a native, unsanitized
# build; ./run.sh builds only the programs and never waits for them.

include(GNUInstallDirs)
# share/doc/vorn, after the package's name.
set(VORN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vorn)

set(VORN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/contrib/packaging)
set(VORN_INIT_DIR ${PROJECT_SOURCE_DIR}/contrib/init)
set(VORN_OPERATOR_DIR ${PROJECT_BINARY_DIR}/operator)

set(VORN_OPERATOR_FILES_DEFAULT ON)
if(CMAKE_CROSSCOMPILING OR VORN_FUZZ OR NOT VORN_SANITIZE STREQUAL "")
  set(VORN_OPERATOR_FILES_DEFAULT OFF)
endif()
option(VORN_OPERATOR_FILES "Generate man pages, completion and the example configuration" ${VORN_OPERATOR_FILES_DEFAULT})

find_package(Python3 COMPONENTS Interpreter)
find_program(HELP2MAN help2man)

set(VORN_PROGRAM_SUMMARY_vornd "Vorn Core node daemon")
set(VORN_PROGRAM_SUMMARY_vorn-qt "Vorn Core node with a graphical wallet")
set(VORN_PROGRAM_SUMMARY_vorn-cli "command-line client of the Vorn Core JSON-RPC interface")
set(VORN_PROGRAM_SUMMARY_vorn-tx "Vorn Core offline transaction editor")

if(VORN_OPERATOR_FILES AND NOT Python3_Interpreter_FOUND)
  message(STATUS "python3 not found: no example configuration or completion")
endif()
if(VORN_OPERATOR_FILES AND NOT HELP2MAN)
  message(STATUS "help2man not found: no man pages (contrib/install-deps.sh test installs it)")
endif()

set(operator_outputs "")
set(generator ${VORN_PACKAGING_DIR}/operator_files.py)
if(VORN_OPERATOR_FILES AND HELP2MAN AND Python3_Interpreter_FOUND)
  foreach(program vornd vorn-qt vorn-cli vorn-tx)
    set(page ${VORN_OPERATOR_DIR}/man/${program}.1.gz)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VORN_OPERATOR_DIR}/man
      COMMAND ${Python3_EXECUTABLE} ${generator} man ${HELP2MAN} $<TARGET_FILE:${program}>
              ${VORN_PROGRAM_SUMMARY_${program}} ${page}
      DEPENDS ${program} ${generator}
      COMMENT "Generating man page ${program}.1.gz"
      VERBATIM)
    list(APPEND operator_outputs ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
  endforeach()
endif()

if(VORN_OPERATOR_FILES AND Python3_Interpreter_FOUND)
  set(conf ${VORN_OPERATOR_DIR}/vorn.conf)
  add_custom_command(
    OUTPUT ${conf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VORN_OPERATOR_DIR}
    COMMAND ${Python3_EXECUTABLE} ${generator} conf $<TARGET_FILE:vornd> ${conf}
    DEPENDS vornd ${generator}
    COMMENT "Generating the example vorn.conf"
    VERBATIM)
  list(APPEND operator_outputs ${conf})
  install(FILES ${conf} DESTINATION ${VORN_DOC_DIR}/examples OPTIONAL)

  set(completion_dir ${VORN_OPERATOR_DIR}/completions)
  foreach(program vornd vorn-cli vorn-tx)
    set(rpc_args "")
    set(rpc_depends "")
    if(program STREQUAL "vorn-cli")
      # The RPC command names: "help" of a throw-away regtest node.
      set(rpc_args --rpc-from $<TARGET_FILE:vornd> $<TARGET_FILE:vorn-cli>)
      set(rpc_depends vornd)
    endif()
    add_custom_command(
      OUTPUT ${completion_dir}/${program}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${completion_dir}
      COMMAND ${Python3_EXECUTABLE} ${generator} completion ${program} $<TARGET_FILE:${program}>
              ${completion_dir}/${program} ${rpc_args}
      DEPENDS ${program} ${rpc_depends} ${generator}
      COMMENT "Generating the bash completion of ${program}"
      VERBATIM)
    list(APPEND operator_outputs ${completion_dir}/${program})
    install(FILES ${completion_dir}/${program} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            OPTIONAL)
  endforeach()
endif()

# The generated files are installed when they were built (./run.sh builds
# only the programs); the package refuses to go without them.
if(operator_outputs)
  add_custom_target(operator-files ALL DEPENDS ${operator_outputs})
endif()

# The service: unit, user, directories, log rotation. A node built without
# libsystemd never reports that it is ready, so its unit is a simple one.
set(unit ${VORN_OPERATOR_DIR}/vornd.service)
file(READ ${VORN_INIT_DIR}/vornd.service unit_text)
if(NOT SYSTEMD_FOUND)
  string(REPLACE "Type=notify\nNotifyAccess=main\n" "Type=exec\n" unit_text "${unit_text}")
endif()
file(CONFIGURE OUTPUT ${unit} CONTENT "${unit_text}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORN_INIT_DIR}/vornd.service)
install(FILES ${unit} DESTINATION lib/systemd/system)
install(FILES ${VORN_INIT_DIR}/vornd.sysusers DESTINATION lib/sysusers.d RENAME vornd.conf)
install(FILES ${VORN_INIT_DIR}/vornd.tmpfiles DESTINATION lib/tmpfiles.d RENAME vornd.conf)
install(FILES ${VORN_INIT_DIR}/vornd.logrotate DESTINATION ${VORN_DOC_DIR}/examples RENAME logrotate-vornd)

# vorn-qt in the desktop's menus, and as the handler of vorn: links.
install(FILES ${VORN_PACKAGING_DIR}/vorn-qt.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/src/qt/res/icons/vorn.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME vorn-qt.svg)

# --- The Debian package ------------------------------------------------------
# Its own files: the copyright, the changelog (compressed as Debian wants),
# the logrotate file as a conffile, and the scripts that make the user and
# directories at installation.
set(VORN_DEB_DIR ${PROJECT_BINARY_DIR}/deb)
# Dated by the version's file: a new configure leaves the changelog as it was.
file(TIMESTAMP ${PROJECT_SOURCE_DIR}/src/clientversion.h deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${VORN_PACKAGING_DIR}/changelog.in ${VORN_DEB_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${VORN_DEB_DIR}/changelog.Debian.gz
  COMMAND gzip -9 -n -c ${VORN_DEB_DIR}/changelog > ${VORN_DEB_DIR}/changelog.Debian.gz
  DEPENDS ${VORN_DEB_DIR}/changelog
  VERBATIM)
add_custom_target(deb-changelog ALL DEPENDS ${VORN_DEB_DIR}/changelog.Debian.gz)
install(FILES ${VORN_DEB_DIR}/changelog.Debian.gz ${VORN_PACKAGING_DIR}/copyright
        DESTINATION ${VORN_DOC_DIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${VORN_INIT_DIR}/vornd.logrotate DESTINATION /etc/logrotate.d RENAME vornd
        COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vorn Core developers <developers@vorn.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full node of the Vorn cryptocurrency, with wallet and tools")
set(CPACK_PACKAGE_DESCRIPTION
    "A full node of the Vorn cryptocurrency, with its confidential extension
block (MWEB). The package holds vornd, the node as a system service;
vorn-qt, the node with a graphical wallet; vorn-cli, the command-line
client of its JSON-RPC interface; and vorn-tx, the offline transaction
editor.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One package of both components: the programs' files and the package's own.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
configure_file(${VORN_PACKAGING_DIR}/postinst ${VORN_DEB_DIR}/control/postinst COPYONLY)
configure_file(${VORN_PACKAGING_DIR}/postrm ${VORN_DEB_DIR}/control/postrm COPYONLY)
configure_file(${VORN_PACKAGING_DIR}/conffiles ${VORN_DEB_DIR}/control/conffiles COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${VORN_DEB_DIR}/control/postinst ${VORN_DEB_DIR}/control/postrm ${VORN_DEB_DIR}/control/conffiles)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageCheck.cmake)
include(CPack)
