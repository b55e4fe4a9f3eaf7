# SPDX-License-Identifier: MIT
# cmake -DCLI=... -DHELP2MAN=... -DINCLUDE=... -DOUTPUT=... -DVERSION=... -DDATE=...
#       -P ManPage.cmake
# Writes the man page vodbridge(1) from what the command-line host prints:
# help2man turns `CLI --help` into the page, a COMMANDS section holds each
# command's own --help, and INCLUDE adds the hand-written sections.
function(run_cli out)
  execute_process(COMMAND "${CLI}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CLI} ${ARGN} exited ${rc}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# `line` as roff text: backslashes escaped, and a line that starts with a
# control character made plain text.
function(roff_line out line)
  string(REPLACE "\\" "\\e" line "${line}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# One command's --help as roff: a paragraph with indented lines (usage,
# option lists) stays as it is laid out, any other is filled. Lines that the
# main --help has too (common options, the exit statuses) are on the page
# already and left out; a heading such as "Options:" stays if anything is
# left under it.
function(roff_help out text main)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REGEX REPLACE "\n\n+" "\n<paragraph>\n" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  string(REPLACE ";" "<semicolon>" main "\n${main}")
  set(roff "")
  set(heading "")
  set(paragraph "")
  list(APPEND lines "<paragraph>")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    elseif(NOT line STREQUAL "<paragraph>")
      string(FIND "${main}" "\n${line}\n" shared)
      if(paragraph STREQUAL "" AND heading STREQUAL "" AND line MATCHES ":$")
        roff_line(heading "${line}")
      elseif(shared EQUAL -1)
        roff_line(line "${line}")
        string(APPEND paragraph "${line}\n")
      endif()
      continue()
    endif()
    set(break ".PP\n")
    if(roff STREQUAL "")
      set(break "")  # the section heading starts the first paragraph
    endif()
    if(paragraph STREQUAL "")
    elseif(paragraph MATCHES "^[Uu]sage: ")
      string(REGEX REPLACE "^[Uu]sage: " "" paragraph "${paragraph}")
      string(APPEND roff "${break}.nf\n.B ${paragraph}.fi\n")
    elseif(paragraph MATCHES "(^|\n) ")
      if(heading)
        string(APPEND roff "${break}${heading}\n")
        set(break ".br\n")
      endif()
      string(APPEND roff "${break}.nf\n${paragraph}.fi\n")
    else()
      string(APPEND roff "${break}${heading}${paragraph}")
    endif()
    set(heading "")
    set(paragraph "")
  endforeach()
  string(REPLACE "<semicolon>" ";" roff "${roff}")
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

run_cli(usage --help)
string(REGEX MATCH "\n[Cc]ommands:\n(( [^\n]*\n)+)" listing "${usage}")
if(NOT listing)
  message(FATAL_ERROR "no \"Commands:\" list in `${CLI} --help`")
endif()
string(REGEX MATCHALL "\n  [a-z][a-z-]*" names "\n${CMAKE_MATCH_1}")

set(commands "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  run_cli(help ${name} --help)
  roff_help(help "${help}" "${usage}")
  string(APPEND commands ".SS \"vodbridge ${name}\"\n${help}")
endforeach()
file(READ "${INCLUDE}" sections)
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(WRITE "${dir}/vodbridge.h2m" "${commands}\n${sections}")

execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 --version-string=${VERSION}
    "--name=call the vodbridge library from the command line"
    "--include=${dir}/vodbridge.h2m" "--output=${OUTPUT}" "${CLI}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man exited ${rc}")
endif()
# help2man writes "Month YYYY"; man(7) wants a date that parses.
file(READ "${OUTPUT}" page)
string(REGEX REPLACE "\n\\.TH VODBRIDGE \"1\" \"[^\"]*\"" "\n.TH VODBRIDGE \"1\" \"${DATE}\"" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
