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
# option lists) stays as it is laid out, any other is filled. The exit
# statuses, which every command repeats, are on the page once already.
function(roff_help out text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REGEX REPLACE "\n\n+" "\n<paragraph>\n" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(roff "")
  set(paragraph "")
  list(APPEND lines "<paragraph>")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    elseif(NOT line STREQUAL "<paragraph>")
      roff_line(line "${line}")
      string(APPEND paragraph "${line}\n")
      continue()
    endif()
    set(break ".PP\n")
    if(roff STREQUAL "")
      set(break "")  # the section heading starts the first paragraph
    endif()
    if(paragraph MATCHES "^usage: ")
      string(REGEX REPLACE "^usage: " "" paragraph "${paragraph}")
      string(APPEND roff "${break}.nf\n.B ${paragraph}.fi\n")
    elseif(paragraph MATCHES "(^|\n) " )
      string(APPEND roff "${break}.nf\n${paragraph}.fi\n")
    elseif(paragraph AND NOT paragraph MATCHES "^exit status:")
      string(APPEND roff "${break}${paragraph}")
    endif()
    set(paragraph "")
  endforeach()
  string(REPLACE "<semicolon>" ";" roff "${roff}")
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

run_cli(usage --help)
string(REGEX MATCH "\ncommands:\n(( [^\n]*\n)+)" listing "${usage}")
if(NOT listing)
  message(FATAL_ERROR "no \"commands:\" list in `${CLI} --help`")
endif()
string(REGEX MATCHALL "\n  [a-z][a-z-]*" names "\n${CMAKE_MATCH_1}")

set(commands "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  run_cli(help ${name} --help)
  roff_help(help "${help}")
  string(APPEND commands ".SS \"vodbridge ${name}\"\n${help}")
endforeach()
file(READ "${INCLUDE}" sections)
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(WRITE "${dir}/vodbridge.h2m" "${commands}\n${sections}")

# help2man reads a synopsis from GNU-style "Usage:" and "or:" lines; the
# host writes "usage:" with its other forms aligned below. A wrapper named
# like the host hands help2man the --help output in that form.
file(WRITE "${dir}/help2man/vodbridge"
  "#!/bin/sh\n\"${CLI}\" \"$@\" | sed -e '1s/^usage:/Usage:/' -e 's/^       vodbridge /  or:  vodbridge /'\n")
file(CHMOD "${dir}/help2man/vodbridge" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 --version-string=${VERSION}
    "--name=call the vodbridge library from the command line"
    "--include=${dir}/vodbridge.h2m" "--output=${OUTPUT}" "${dir}/help2man/vodbridge"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man exited ${rc}")
endif()
# help2man writes "Month YYYY"; man(7) wants a date that parses.
file(READ "${OUTPUT}" page)
string(REGEX REPLACE "\n\\.TH VODBRIDGE \"1\" \"[^\"]*\"" "\n.TH VODBRIDGE \"1\" \"${DATE}\"" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
