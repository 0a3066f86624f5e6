# Install layout and Debian packages.
#   cmake --install build [--prefix <dir>]        program, data, menu entry, icon, metainfo
#   cpack --config build/CPackConfig.cmake -B <dir>  tolvane_<version>_<arch>.deb (and
#                                                  tolvane-server_... when the server is built)
# Components: "client" (the program and its data) and "server" (the companion chat server
# and its systemd unit), each a package of its own, so a server machine needs no GUI
# libraries.

include(GNUInstallDirs)

set(TOLVANE_APP_ID org.example.tolvane)
set(TOLVANE_RELEASE_DATE 2026-12-22)

# Generated headers: the version and where an installed program finds its data.
set(TOLVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/packaging/version.h.in
               ${TOLVANE_GENERATED_DIR}/core/version.h @ONLY)
# Relative to bin/, so an install moved to another prefix (or staged by a package build)
# still finds its data.
file(RELATIVE_PATH TOLVANE_DATA_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/tolvane)
file(RELATIVE_PATH TOLVANE_MODULES_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/tolvane)
configure_file(${CMAKE_SOURCE_DIR}/packaging/installlayout.h.in
               ${TOLVANE_GENERATED_DIR}/platform/installlayout.h @ONLY)
target_include_directories(tolvane_core PUBLIC ${TOLVANE_GENERATED_DIR})

configure_file(${CMAKE_SOURCE_DIR}/packaging/${TOLVANE_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${TOLVANE_APP_ID}.metainfo.xml @ONLY)

# The client.
install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(TARGETS tolvane_audio LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tolvane COMPONENT client)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/sounds/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvane/Data/Sounds
        COMPONENT client FILES_MATCHING PATTERN "*.wav")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${TOLVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${TOLVANE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${TOLVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)
set(TOLVANE_PACKAGE_COMPONENTS client)

# The companion server, where it is built. Its unit names the server by the prefix of the
# install actually made (a package's /usr, or a --prefix given to cmake --install), so the
# unit is written at install time.
if(TARGET tolvane-server)
    install(TARGETS tolvane-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
    set(unit_template ${CMAKE_SOURCE_DIR}/packaging/tolvane-server.service)
    set(unit_staged ${CMAKE_BINARY_DIR}/packaging/unit/tolvane-server.service)
    install(CODE "
        if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
            set(TOLVANE_SERVER_PATH \"${CMAKE_INSTALL_BINDIR}/tolvane-server\")
        else()
            set(TOLVANE_SERVER_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tolvane-server\")
        endif()
        configure_file(\"${unit_template}\" \"${unit_staged}\" @ONLY)
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\"
             TYPE FILE FILES \"${unit_staged}\")
        " COMPONENT server)
    list(APPEND TOLVANE_PACKAGE_COMPONENTS server)
endif()

# Debian packages, one per component, named the Debian way (tolvane_1.6_amd64.deb). Their
# dependencies come from dpkg-shlibdeps; on Debian 12 the plug-ins Qt loads at run time
# (the X11 platform, SVG, multimedia) ship in the same packages as the libraries linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR "The Tolvane developers")
set(CPACK_PACKAGE_CONTACT "The Tolvane developers <maintainers@tolvane.example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL ${TOLVANE_PACKAGE_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tolvane.example.org/)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME tolvane)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
# The first line of each description is the package's summary.
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "Desktop client for a small chat server
Tolvane joins the one chat room of a small chat server: public and private messages with \
emoticons, the users online, typing notices, sound cues and desktop pop-ups, and a history \
of the public conversation per nick.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tolvane-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Chat server for the Tolvane client
The companion chat server of Tolvane, with a systemd unit (tolvane-server.service) that \
runs it as an unprivileged dynamic user. The unit is not enabled on installation.")

include(CPack)
