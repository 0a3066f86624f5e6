# Install layout and Debian packages.
#   cmake --install build [--prefix <dir>]        program, data, menu entry, icon, metainfo,
#                                                  manual pages, copyright and changelog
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

set(CPACK_PACKAGE_CONTACT "The Tolvane developers <maintainers@tolvane.example.org>")
find_program(GZIP_EXECUTABLE gzip REQUIRED)

# The audio module calls no C library function itself (only the C++ runtime and Qt do), so
# the linker's --as-needed, on by default in Debian's compiler, would leave libc out of its
# needed libraries; a shared object is to name every library whose symbols it binds,
# libc's __cxa_finalize among them. The -lc goes inside the linker option: g++ moves a
# -lc of its own command line behind the C++ runtime, out of the --no-as-needed.
target_link_options(tolvane_audio PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")

# The Debian changelog of the one version (a native package: changelog.gz), dated with the
# release, and the copyright, the same for both packages.
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" release_date_parts ${TOLVANE_RELEASE_DATE})
math(EXPR release_year "${CMAKE_MATCH_1}")
math(EXPR release_month "${CMAKE_MATCH_2}")
math(EXPR release_day "${CMAKE_MATCH_3}")
# The day of the week (Sakamoto's method; 0 is Sunday).
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR month_index "${release_month} - 1")
list(GET month_offsets ${month_index} month_offset)
set(weekday_year ${release_year})
if(release_month LESS 3)
    math(EXPR weekday_year "${release_year} - 1")
endif()
math(EXPR weekday "(${weekday_year} + ${weekday_year} / 4 - ${weekday_year} / 100 + \
${weekday_year} / 400 + ${month_offset} + ${release_day}) % 7")
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekday_names ${weekday} weekday_name)
list(GET month_names ${month_index} month_name)
set(TOLVANE_RELEASE_DATE_RFC2822
    "${weekday_name}, ${release_day} ${month_name} ${release_year} 00:00:00 +0000")
set(TOLVANE_DOC_DIR ${CMAKE_BINARY_DIR}/packaging/doc)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${TOLVANE_DOC_DIR}/changelog
               @ONLY)
# Compressed as Debian wants it (best compression, no name or time stamp inside).
function(tolvane_gzip source target)
    execute_process(COMMAND ${GZIP_EXECUTABLE} -9nc ${source} OUTPUT_FILE ${target}
                    RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip ${source} failed")
    endif()
endfunction()
tolvane_gzip(${TOLVANE_DOC_DIR}/changelog ${TOLVANE_DOC_DIR}/changelog.gz)

# The manual pages: the program's written by hand, the server's from its own --help at
# build time, so a new option or operator command appears in the page by itself.
set(TOLVANE_MAN_DIR ${CMAKE_BINARY_DIR}/packaging/man)
configure_file(${CMAKE_SOURCE_DIR}/packaging/man/tolvane.1.in ${TOLVANE_MAN_DIR}/tolvane.1 @ONLY)
tolvane_gzip(${TOLVANE_MAN_DIR}/tolvane.1 ${TOLVANE_MAN_DIR}/tolvane.1.gz)
if(TARGET tolvane-server)
    add_custom_command(
        OUTPUT ${TOLVANE_MAN_DIR}/tolvane-server.1.gz ${TOLVANE_MAN_DIR}/tolvane-server.1
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tolvane-server> -DNAME=tolvane-server
                -DVERSION=${PROJECT_VERSION} -DDATE=${TOLVANE_RELEASE_DATE}
                -DSEE_ALSO=tolvane\(1\) -DOUTPUT=${TOLVANE_MAN_DIR}/tolvane-server.1.gz
                -P ${CMAKE_SOURCE_DIR}/packaging/man/help-to-man.cmake
        DEPENDS tolvane-server ${CMAKE_SOURCE_DIR}/packaging/man/help-to-man.cmake
        COMMENT "Writing the manual page tolvane-server(1) from tolvane-server --help"
        VERBATIM)
    add_custom_target(tolvane_server_manpage ALL
                      DEPENDS ${TOLVANE_MAN_DIR}/tolvane-server.1.gz)
    # The install test installs the page.
    if(TARGET tst_install)
        add_dependencies(tst_install tolvane_server_manpage)
    endif()
endif()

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
install(FILES ${TOLVANE_MAN_DIR}/tolvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT client)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${TOLVANE_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvane COMPONENT client)
set(TOLVANE_PACKAGE_COMPONENTS client)

# The companion server, where it is built. Its unit names the server by the prefix of the
# install actually made (a package's /usr, or a --prefix given to cmake --install), so the
# unit is written at install time.
if(TARGET tolvane-server)
    install(TARGETS tolvane-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
    install(FILES ${TOLVANE_MAN_DIR}/tolvane-server.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
                  ${TOLVANE_DOC_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvane-server COMPONENT server)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/tolvane-server.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tolvane-server
            COMPONENT server)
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
# The build keeps its debugging information; the packages get copies stripped the Debian
# way (packaging/debian/strip.cmake), and no ldconfig calls for the private module
# (packaging/debian/drop-ldconfig.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR "The Tolvane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_TOLVANE_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/debian/strip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/debian/drop-ldconfig.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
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
# Qt's Wayland platform plugin, loaded at run time (so no library need shows it): without it
# the program runs through XWayland on a Wayland desktop. OpenSSL's libraries, loaded at the
# first encrypted connection, likewise. Merged with the library needs.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-wayland, libssl3")
# The first line of each description is the package's summary; an empty line starts a
# paragraph. The lines are kept within 80 columns as they are shown.
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "Desktop client for a small chat server
Tolvane joins the one chat room of a small chat server. Pick a server from the
list the system server hands out, or type a host and a port, choose a nick,
and talk in public or in private with the users online.

It shows public and private messages with emoticons, the users online, typing
notices, server notices and bans; sound cues and desktop pop-ups tell what
happens, and the public conversation is kept per nick. The interface is in
Russian. The companion server is in the package tolvane-server.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tolvane-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Chat server for the Tolvane client
tolvane-server runs the chat room that Tolvane clients join, and a small HTTP
server that hands out the server list and the news line. It needs Qt's core
and network libraries only. Operators type commands on its standard input to
send messages and warnings, ban, redirect or disconnect users.

A systemd unit, tolvane-server.service, runs the server as an unprivileged
dynamic user in a sandbox. The unit is not enabled on installation.")

include(CPack)
