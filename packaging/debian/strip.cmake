# Run by CPack on the staged files before it packs them (CPACK_PRE_BUILD_SCRIPTS).
#
# Strips the programs and the module as Debian's dh_strip does: no symbol table or debugging
# information, and without the .comment and .note sections (compiler versions) that plain
# strip keeps; a shared object keeps only the symbols others bind to. The build itself keeps
# its debugging information for the tests.
cmake_minimum_required(VERSION 3.25)

if(NOT CPACK_TOLVANE_STRIP)
    message(FATAL_ERROR "strip.cmake: no strip program (CPACK_TOLVANE_STRIP)")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    set(arguments --remove-section=.comment --remove-section=.note)
    if(file MATCHES "\\.so(\\.[0-9.]+)?$")
        list(APPEND arguments --strip-unneeded)
    endif()
    execute_process(COMMAND "${CPACK_TOLVANE_STRIP}" ${arguments} "${file}"
                    RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "strip ${file}: ${errors}")
    endif()
endforeach()
