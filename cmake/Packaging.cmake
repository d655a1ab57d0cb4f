# What an operator installs beside the four programs, and the two Debian
# packages of it (cpack -G DEB, or the "package" target): "vornd", the node
# with vorn-cli, vorn-tx and the service, and "vorn-qt", the GUI. Each file
# belongs to the install component of its package (vornd or vorn-qt).
#
# Made from the built programs, so that they never list an option or command
# the programs do not have:
#   share/man/man1/*.1.gz          help2man over each program's -help/-version
#   share/doc/vornd/examples/vorn.conf
#                                 every option of vornd -help, commented
#   share/bash-completion/completions/{vornd,vorn-cli,vorn-tx}
# Taken from the tree: the operator's manual (VORN_OPERATOR_PAGES of doc/)
# and the rpcauth line maker in share/doc/vornd; the systemd unit with its
# sysusers.d and tmpfiles.d files, the logrotate file; the desktop entry and
# icon of vorn-qt.
#
# The generated files belong to the default target of a native, unsanitized
# build; ./run.sh builds only the programs and never waits for them.

include(GNUInstallDirs)
# share/doc/vornd, after the node's package (the GUI's has share/doc/vorn-qt).
set(VORN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vornd)

set(VORN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/contrib/packaging)
set(VORN_INIT_DIR ${PROJECT_SOURCE_DIR}/contrib/init)
set(VORN_OPERATOR_DIR ${PROJECT_BINARY_DIR}/operator)

# The operator's manual (doc/ also holds the developers' design notes).
set(VORN_OPERATOR_PAGES
    ${PROJECT_SOURCE_DIR}/doc/json-rpc.md ${PROJECT_SOURCE_DIR}/doc/rest.md
    ${PROJECT_SOURCE_DIR}/doc/zmq.md ${PROJECT_SOURCE_DIR}/doc/tor.md ${PROJECT_SOURCE_DIR}/doc/reduce-resources.md
    ${PROJECT_SOURCE_DIR}/doc/service.md)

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
    set(component vornd)
    if(program STREQUAL "vorn-qt")
      set(component vorn-qt)
    endif()
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VORN_OPERATOR_DIR}/man
      COMMAND ${Python3_EXECUTABLE} ${generator} man ${HELP2MAN} $<TARGET_FILE:${program}>
              ${VORN_PROGRAM_SUMMARY_${program}} ${page}
      DEPENDS ${program} ${generator}
      COMMENT "Generating man page ${program}.1.gz"
      VERBATIM)
    list(APPEND operator_outputs ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL COMPONENT ${component})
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
  install(FILES ${conf} DESTINATION ${VORN_DOC_DIR}/examples OPTIONAL COMPONENT vornd)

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
            OPTIONAL COMPONENT vornd)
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
install(FILES ${unit} DESTINATION lib/systemd/system COMPONENT vornd)
install(FILES ${VORN_INIT_DIR}/vornd.sysusers DESTINATION lib/sysusers.d RENAME vornd.conf COMPONENT vornd)
install(FILES ${VORN_INIT_DIR}/vornd.tmpfiles DESTINATION lib/tmpfiles.d RENAME vornd.conf COMPONENT vornd)
install(FILES ${VORN_INIT_DIR}/vornd.logrotate DESTINATION ${VORN_DOC_DIR}/examples RENAME logrotate-vornd
        COMPONENT vornd)

# The operator's manual, and the maker of -rpcauth lines it describes.
install(FILES ${VORN_OPERATOR_PAGES} DESTINATION ${VORN_DOC_DIR} COMPONENT vornd)
install(FILES ${PROJECT_SOURCE_DIR}/share/rpcauth/rpcauth.py DESTINATION ${VORN_DOC_DIR}/examples COMPONENT vornd)

# vorn-qt in the desktop's menus, and as the handler of vorn: links.
install(FILES ${VORN_PACKAGING_DIR}/vorn-qt.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT vorn-qt)
install(FILES ${PROJECT_SOURCE_DIR}/src/qt/res/icons/vorn.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME vorn-qt.svg COMPONENT vorn-qt)

# --- The Debian packages ------------------------------------------------------
# Their own files: the copyright and the changelog (compressed as Debian
# wants) of each, the logrotate file as a conffile, and the scripts that make
# the user and directories at installation of vornd.
set(VORN_DEB_DIR ${PROJECT_BINARY_DIR}/deb)
# Dated by the version's file: a new configure leaves the changelog as it was.
file(TIMESTAMP ${PROJECT_SOURCE_DIR}/src/clientversion.h deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(deb_changelogs "")
foreach(package vornd vorn-qt)
  set(deb_package ${package})
  configure_file(${VORN_PACKAGING_DIR}/changelog.in ${VORN_DEB_DIR}/${package}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${VORN_DEB_DIR}/${package}/changelog.Debian.gz
    COMMAND gzip -9 -n -c ${VORN_DEB_DIR}/${package}/changelog > ${VORN_DEB_DIR}/${package}/changelog.Debian.gz
    DEPENDS ${VORN_DEB_DIR}/${package}/changelog
    VERBATIM)
  list(APPEND deb_changelogs ${VORN_DEB_DIR}/${package}/changelog.Debian.gz)
  install(FILES ${VORN_DEB_DIR}/${package}/changelog.Debian.gz ${VORN_PACKAGING_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package}-deb EXCLUDE_FROM_ALL)
endforeach()
add_custom_target(deb-changelog ALL DEPENDS ${deb_changelogs})
install(FILES ${VORN_INIT_DIR}/vornd.logrotate DESTINATION /etc/logrotate.d RENAME vornd
        COMPONENT vornd-deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vorn Core developers <developers@vorn.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One package per group: the node ("node": vornd and vornd-deb) and the GUI
# ("gui": vorn-qt and vorn-qt-deb).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL vornd vornd-deb vorn-qt vorn-qt-deb)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_NODE_PACKAGE_NAME vornd)
set(CPACK_DEBIAN_NODE_DESCRIPTION
    "full node of the Vorn cryptocurrency, with wallet and tools
A full node of the Vorn cryptocurrency, with its confidential extension
block (MWEB), for servers: it needs no graphical desktop. The package holds
vornd, the node with its wallet, as a system service; vorn-cli, the
command-line client of its JSON-RPC interface; vorn-tx, the offline
transaction editor; and the operator's manual.")
set(CPACK_DEBIAN_GUI_PACKAGE_NAME vorn-qt)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "full node of the Vorn cryptocurrency with a graphical wallet
A full node of the Vorn cryptocurrency, with its confidential extension
block (MWEB), for the desktop: vorn-qt runs the node with a graphical
wallet. It needs nothing of the package vornd, whose vorn-cli can talk to
it.")
# Both replace the single package of earlier versions.
set(CPACK_DEBIAN_NODE_PACKAGE_CONFLICTS vorn)
set(CPACK_DEBIAN_NODE_PACKAGE_REPLACES vorn)
set(CPACK_DEBIAN_GUI_PACKAGE_CONFLICTS vorn)
set(CPACK_DEBIAN_GUI_PACKAGE_REPLACES vorn)

configure_file(${VORN_PACKAGING_DIR}/postinst ${VORN_DEB_DIR}/control/postinst COPYONLY)
configure_file(${VORN_PACKAGING_DIR}/postrm ${VORN_DEB_DIR}/control/postrm COPYONLY)
configure_file(${VORN_PACKAGING_DIR}/conffiles ${VORN_DEB_DIR}/control/conffiles COPYONLY)
set(CPACK_DEBIAN_NODE_PACKAGE_CONTROL_EXTRA
    ${VORN_DEB_DIR}/control/postinst ${VORN_DEB_DIR}/control/postrm ${VORN_DEB_DIR}/control/conffiles)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageCheck.cmake)
include(CPack)
cpack_add_component_group(node)
cpack_add_component_group(gui)
cpack_add_component(vornd GROUP node)
cpack_add_component(vornd-deb GROUP node)
cpack_add_component(vorn-qt GROUP gui)
cpack_add_component(vorn-qt-deb GROUP gui)
