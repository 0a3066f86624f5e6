# Writes a program's manual page from its --help, so the page and the help cannot drift: a
# new option or operator command in the help is in the page at the next build.
#
#   cmake -DPROGRAM=<executable> -DNAME=<name> -DVERSION=<version> -DDATE=<yyyy-mm-dd>
#         [-DSEE_ALSO=<page(section)>,...] -DOUTPUT=<file.1.gz> -P help-to-man.cmake
#
# The help is laid out as a manual page in plain text:
#   - a line at the left margin is a section heading (NAME, OPTIONS, ...; "Options:" works
#     too);
#   - in a section, a line at the section's indentation is text, or an entry: a term (an
#     option, or a lower-case command, each with its upper-case arguments) and its
#     description after a run of blanks; lines indented further continue the entry or the
#     text above them;
#   - an empty line ends a paragraph.
# The page is written as <OUTPUT> compressed (gzip -9n, as Debian installs manual pages) and
# uncompressed beside it without the .gz.
cmake_minimum_required(VERSION 3.25)

foreach(required PROGRAM NAME VERSION DATE OUTPUT)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "help-to-man.cmake: -D${required}=... is missing")
    endif()
endforeach()

execute_process(COMMAND "${PROGRAM}" --help
                OUTPUT_VARIABLE help
                ERROR_VARIABLE help_errors
                RESULT_VARIABLE help_result)
if(NOT help_result EQUAL 0 OR help STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help failed (${help_result}): ${help_errors}")
endif()

# CMake lists split at ';' and treat '[' and ']' specially: those characters travel as
# placeholders until the page is written.
string(ASCII 1 semicolon_mark)
string(ASCII 2 open_mark)
string(ASCII 3 close_mark)
string(REPLACE ";" "${semicolon_mark}" help "${help}")
string(REPLACE "[" "${open_mark}" help "${help}")
string(REPLACE "]" "${close_mark}" help "${help}")
string(REPLACE "\t" "        " help "${help}")
string(REPLACE "\n" ";" help_lines "${help}")

# Text as roff input: a backslash printed as itself, '-' as a minus (options copy and paste
# as typed), and a line that starts with a control character kept as text.
function(roff_text text out)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    if(text MATCHES "^[.']")
        string(PREPEND text "\\&")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A term: an option ("-h, --help", "--port N") or a lower-case command ("tban NICK MS"), each
# word after the first an option or an upper-case argument.
function(is_term text out)
    set(result FALSE)
    if(text MATCHES "^(-|[a-z])")
        set(result TRUE)
        string(REPLACE " " ";" words "${text}")
        list(POP_FRONT words)
        foreach(word IN LISTS words)
            if(NOT word MATCHES "^(-[^ ]*|[A-Z][A-Z0-9_.|=]*,?)$")
                set(result FALSE)
            endif()
        endforeach()
    endif()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# A term in bold, its arguments in italics.
function(roff_term text out)
    string(REPLACE " " ";" words "${text}")
    set(parts)
    set(first TRUE)
    foreach(word IN LISTS words)
        roff_text("${word}" word)
        if(first OR word MATCHES "^\\\\-")
            list(APPEND parts "\\fB${word}\\fR")
        else()
            list(APPEND parts "\\fI${word}\\fR")
        endif()
        set(first FALSE)
    endforeach()
    list(JOIN parts " " joined)
    set(${out} "${joined}" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" title)
roff_text("${title}" title)
roff_text("${DATE}" date)
set(page ".\\\" Written from \"${NAME} \\-\\-help\" at build time; do not edit.\n")
string(APPEND page ".TH ${title} 1 \"${date}\" \"Tolvane ${VERSION}\" \"User Commands\"\n")
# Options and file names are not hyphenated, nor lines stretched to the right margin.
string(APPEND page ".nh\n.ad l\n")

set(section "")
set(base_indent -1)
set(description_column -1)
set(in_entry FALSE)
set(in_text FALSE)
set(need_paragraph FALSE)
foreach(line IN LISTS help_lines)
    string(REGEX REPLACE " +$" "" line "${line}")
    if(line STREQUAL "")
        if(in_text OR in_entry)
            set(need_paragraph TRUE)
        endif()
        set(in_text FALSE)
        set(in_entry FALSE)
        continue()
    endif()
    string(REGEX REPLACE "^ +" "" stripped "${line}")
    string(LENGTH "${line}" line_length)
    string(LENGTH "${stripped}" stripped_length)
    math(EXPR indent "${line_length} - ${stripped_length}")
    if(indent EQUAL 0)
        string(REGEX REPLACE ":$" "" section "${line}")
        string(TOUPPER "${section}" section)
        roff_text("${section}" heading)
        string(APPEND page ".SH \"${heading}\"\n")
        set(base_indent -1)
        set(description_column -1)
        set(in_entry FALSE)
        set(in_text FALSE)
        set(need_paragraph FALSE)
        continue()
    endif()
    if(base_indent LESS 0)
        set(base_indent ${indent})
    endif()
    string(SUBSTRING "${line}" ${indent} -1 text)

    if(indent GREATER base_indent AND (in_entry OR in_text))
        # Continues the entry's description or the text above.
        roff_text("${text}" text)
        string(APPEND page "${text}\n")
        continue()
    endif()

    # An entry: a term, then its description after two blanks or more, or after one blank
    # where the term reaches the description column of the entries above.
    set(term "")
    string(FIND "${text}" "  " gap_at)
    if(gap_at GREATER 0)
        string(SUBSTRING "${text}" 0 ${gap_at} term)
        string(SUBSTRING "${text}" ${gap_at} -1 description)
        string(REGEX REPLACE "^ +" "" description "${description}")
        string(LENGTH "${line}" line_length)
        string(LENGTH "${description}" description_length)
        math(EXPR candidate_column "${line_length} - ${description_length}")
    elseif(description_column GREATER 0)
        math(EXPR term_length "${description_column} - ${indent} - 1")
        string(LENGTH "${text}" text_length)
        if(term_length GREATER 0 AND text_length GREATER term_length)
            string(SUBSTRING "${text}" 0 ${term_length} candidate)
            string(SUBSTRING "${text}" ${term_length} 2 gap)
            if(gap MATCHES "^ [^ ]$" AND candidate MATCHES "[^ ]$")
                set(term "${candidate}")
                math(EXPR after "${term_length} + 1")
                string(SUBSTRING "${text}" ${after} -1 description)
                set(candidate_column ${description_column})
            endif()
        endif()
    endif()
    if(NOT term STREQUAL "")
        is_term("${term}" term_ok)
        if(NOT term_ok)
            set(term "")
        endif()
    endif()

    if(NOT term STREQUAL "")
        set(description_column ${candidate_column})
        roff_term("${term}" term)
        roff_text("${description}" description)
        string(APPEND page ".TP\n${term}\n${description}\n")
        set(in_entry TRUE)
        set(in_text FALSE)
        set(need_paragraph FALSE)
    else()
        if(in_entry OR need_paragraph)
            string(APPEND page ".PP\n")
        endif()
        # The program's name opens a synopsis line in bold.
        if(section STREQUAL "SYNOPSIS" AND text MATCHES "^${NAME}( |$)")
            string(LENGTH "${NAME}" name_length)
            string(SUBSTRING "${text}" ${name_length} -1 rest)
            string(STRIP "${rest}" rest)
            roff_text("${NAME}" name_text)
            string(APPEND page ".B ${name_text}\n")
            set(text "${rest}")
        endif()
        if(NOT text STREQUAL "")
            roff_text("${text}" text)
            string(APPEND page "${text}\n")
        endif()
        set(in_entry FALSE)
        set(in_text TRUE)
        set(need_paragraph FALSE)
    endif()
endforeach()

if(DEFINED SEE_ALSO AND NOT SEE_ALSO STREQUAL "")
    string(APPEND page ".SH \"SEE ALSO\"\n")
    string(REPLACE "," ";" references "${SEE_ALSO}")
    set(count 0)
    list(LENGTH references total)
    foreach(reference IN LISTS references)
        math(EXPR count "${count} + 1")
        if(reference MATCHES "^(.+)\\(([0-9a-z]+)\\)$")
            roff_text("${CMAKE_MATCH_1}" reference_name)
            set(separator "")
            if(count LESS total)
                set(separator ",")
            endif()
            string(APPEND page ".BR ${reference_name} (${CMAKE_MATCH_2})${separator}\n")
        endif()
    endforeach()
endif()

string(REPLACE "${semicolon_mark}" ";" page "${page}")
string(REPLACE "${open_mark}" "[" page "${page}")
string(REPLACE "${close_mark}" "]" page "${page}")

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
find_program(GZIP_EXECUTABLE gzip REQUIRED)
execute_process(COMMAND "${GZIP_EXECUTABLE}" -9nc "${plain}"
                OUTPUT_FILE "${OUTPUT}"
                RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of ${plain} failed")
endif()
