# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package postinst and postrm scripts that call ldconfig whenever a shared
# object lies anywhere under usr/lib/, with no option to turn that off. The audio module in
# usr/lib/tolvane/ is a private plug-in that nothing links, so the dynamic linker's cache
# has nothing to learn from it, and dpkg's ldconfig trigger replaced such calls long ago.
# The scripts are taken out of the packages again, but only when they are exactly CPack's
# ldconfig call; any other script stays.
cmake_minimum_required(VERSION 3.25)

set(cpack_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(cpack_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

find_program(DPKG_DEB_EXECUTABLE dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    get_filename_component(name "${package}" NAME_WE)
    set(tree "${CPACK_TOPLEVEL_DIRECTORY}/repack/${name}")
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/repack")
    execute_process(COMMAND "${DPKG_DEB_EXECUTABLE}" --raw-extract "${package}" "${tree}"
                    RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --raw-extract ${package}: ${errors}")
    endif()
    set(changed FALSE)
    foreach(script postinst postrm)
        set(file "${tree}/DEBIAN/${script}")
        if(EXISTS "${file}")
            file(READ "${file}" text)
            if(text STREQUAL "${cpack_${script}}")
                file(REMOVE "${file}")
                set(changed TRUE)
            endif()
        endif()
    endforeach()
    if(changed)
        execute_process(COMMAND "${DPKG_DEB_EXECUTABLE}" --root-owner-group -Zxz --build
                                "${tree}" "${package}"
                        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "dpkg-deb --build ${package}: ${errors}")
        endif()
    endif()
    file(REMOVE_RECURSE "${tree}")
endforeach()
file(REMOVE_RECURSE "${CPACK_TOPLEVEL_DIRECTORY}/repack")
