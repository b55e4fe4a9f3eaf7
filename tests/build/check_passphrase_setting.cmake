# SPDX-License-Identifier: MIT
# Configures the project with good and bad passphrase settings: bad ones fail
# with the rule stated and the value never echoed; with none, every build uses
# the one development passphrase of the machine, created once. Each configure
# prints the source in use and the key id, which must be what docs/packaging.md's
# openssl recipe gives. HOME and XDG_CONFIG_HOME point into WORK_DIR, so the
# real ones are never touched.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/home")
set(ENV{HOME} "${WORK_DIR}/home")
set(ENV{XDG_CONFIG_HOME} "${WORK_DIR}/config")

function(configure name expect_success)
  set(dir "${WORK_DIR}/${name}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${dir}"
            -DBUILD_TESTING=OFF -DVODBRIDGE_BUILD_BENCHMARKS=OFF ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(WRITE "${dir}.log" "${out}${err}")
  # CMake wraps messages: compare with runs of white space folded to one.
  string(REGEX REPLACE "[ \n]+" " " log "${out}${err}")
  if(expect_success AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure failed:\n${log}")
  endif()
  if(NOT expect_success AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure succeeded with a bad passphrase")
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

# The key id by the recipe of docs/packaging.md (test passphrases are no secret).
function(recipe_key_id passphrase outvar)
  execute_process(
    COMMAND sh -c [[
      key=$(printf %s "$1" | sha256sum | cut -c1-64)
      printf %s 'vodbridge key id probe' |
        openssl enc -aes-256-cbc -K "$key" -iv 00000000000000000000000000000000 -base64 -A |
        sha256sum | cut -c1-16]] sh "${passphrase}"
    OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT id MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "the openssl recipe printed \"${id}\"")
  endif()
  set(${outvar} "${id}" PARENT_SCOPE)
endfunction()

# expect_not_echoed(NAME PASSPHRASE): the log never shows the passphrase.
function(expect_not_echoed name passphrase)
  string(FIND "${log}" "${passphrase}" echoed)
  if(NOT echoed EQUAL -1)
    message(FATAL_ERROR "${name}: configure printed the passphrase")
  endif()
endfunction()

# expect_source(NAME SOURCE PASSPHRASE): the log names SOURCE and the key id
# of PASSPHRASE, and never the passphrase itself.
function(expect_source name source passphrase)
  recipe_key_id("${passphrase}" id)
  if(NOT log MATCHES "Cipher passphrase: ${source}; key id ${id}")
    message(FATAL_ERROR "${name}: no line naming ${source} and key id ${id}:\n${log}")
  endif()
  expect_not_echoed(${name} "${passphrase}")
endfunction()

function(read_passphrase file outvar)
  file(READ "${file}" value)
  string(STRIP "${value}" value)
  string(LENGTH "${value}" length)
  if(NOT value MATCHES "^[A-Za-z0-9]+$" OR NOT length EQUAL 32)
    message(FATAL_ERROR "${file}: the generated passphrase breaks the rule")
  endif()
  set(${outvar} "${value}" PARENT_SCOPE)
endfunction()

function(expect_mode path mode)
  execute_process(COMMAND stat -c %a "${path}" OUTPUT_VARIABLE actual OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT actual STREQUAL mode)
    message(FATAL_ERROR "${path} has mode ${actual}, expected ${mode}")
  endif()
endfunction()

# The key each build compiles in, to compare builds without reading the key.
function(key_source_digest name outvar)
  file(SHA256 "${WORK_DIR}/${name}/generated/product_key.cpp" digest)
  set(${outvar} "${digest}" PARENT_SCOPE)
endfunction()

set(bad_values
  "short0000000000000000000000000"         # 30 characters
  "tooLong0000000000000000000000000000"    # 35 characters
  "has-a-dash000000000000000000000000"
  "has space0000000000000000000000000")
set(i 0)
foreach(value IN LISTS bad_values)
  math(EXPR i "${i} + 1")
  configure(bad${i} FALSE "-DVODBRIDGE_SECRET=${value}")
  if(NOT log MATCHES "exactly 32 ASCII letters or digits")
    message(FATAL_ERROR "bad${i}: the message does not state the rule:\n${log}")
  endif()
  expect_not_echoed(bad${i} "${value}")
endforeach()

# A secret file must live outside the source tree (which holds WORK_DIR).
string(RANDOM LENGTH 12 suffix)
set(temp "$ENV{TMPDIR}")
if(temp STREQUAL "")
  set(temp "/tmp")
endif()
set(outside "${temp}/vodbridge-secret-test-${suffix}")
file(WRITE "${outside}/secret.txt" "FileSecret0000000000000000000000\n")
configure(from_file TRUE "-DVODBRIDGE_SECRET_FILE=${outside}/secret.txt")
file(REMOVE_RECURSE "${outside}")
expect_source(from_file "the file named by VODBRIDGE_SECRET_FILE \\(${outside}/secret.txt\\)"
  FileSecret0000000000000000000000)
# The place is refused before the file is looked for, so the named file
# need not exist (and nothing is written into the source tree).
configure(file_in_source FALSE "-DVODBRIDGE_SECRET_FILE=${SOURCE_DIR}/.secret-test-${suffix}")
if(NOT log MATCHES "outside the source tree")
  message(FATAL_ERROR "file_in_source: unclear message:\n${log}")
endif()

# An explicit passphrase: the passphrase file an older build generated into
# the build folder goes, and no development passphrase is made.
file(WRITE "${WORK_DIR}/from_value/vodbridge-passphrase.txt" "OldGenerated00000000000000000000\n")
configure(from_value TRUE "-DVODBRIDGE_SECRET=ValueSecret000000000000000000000")
expect_source(from_value "VODBRIDGE_SECRET" ValueSecret000000000000000000000)
if(EXISTS "${WORK_DIR}/from_value/vodbridge-passphrase.txt")
  message(FATAL_ERROR "from_value: the stale generated passphrase file is still in the build folder")
endif()
if(EXISTS "$ENV{XDG_CONFIG_HOME}/vodbridge")
  message(FATAL_ERROR "from_value: a development passphrase was made for a build that has its own")
endif()

# None at all: the first build generates the machine's development passphrase
# (private folder, private file), later builds use it as it is.
set(dev_file "$ENV{XDG_CONFIG_HOME}/vodbridge/dev-passphrase")
configure(dev_first TRUE)
if(NOT log MATCHES "generated the development passphrase of this machine into ${dev_file}")
  message(FATAL_ERROR "dev_first: no warning naming the generated passphrase file:\n${log}")
endif()
# scripts/build shows that warning whole, and the passphrase line.
execute_process(COMMAND "${SOURCE_DIR}/scripts/build-messages" "${WORK_DIR}/dev_first.log"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REGEX REPLACE "[ \n]+" " " shown "${err}")
if(NOT rc EQUAL 0 OR NOT shown MATCHES "^CMake Warning at [^ ]+ \\(message\\): No passphrase set .* so a product sets its own\\. $"
   OR NOT out MATCHES "^build: Cipher passphrase: the development passphrase of this machine")
  message(FATAL_ERROR "scripts/build-messages: exit ${rc}, the warning not shown whole:\n${err}\n${out}")
endif()
read_passphrase("${dev_file}" dev)
expect_mode("${dev_file}" 600)
expect_mode("$ENV{XDG_CONFIG_HOME}/vodbridge" 700)
expect_source(dev_first "the development passphrase of this machine \\(${dev_file}\\)" "${dev}")
file(GLOB_RECURSE build_files "${WORK_DIR}/dev_first/*")
foreach(path IN LISTS build_files)
  file(STRINGS "${path}" hits REGEX "${dev}")
  if(hits)
    message(FATAL_ERROR "dev_first: the passphrase is in the build folder: ${path}")
  endif()
endforeach()

# A package needs the product's passphrase: neither scripts/package nor cpack
# makes one from a tree with the development passphrase.
set(ENV{VODBRIDGE_PACKAGE_DIR} "${WORK_DIR}/dev_first")
execute_process(COMMAND "${SOURCE_DIR}/scripts/package"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 2 OR NOT err MATCHES "give the product's passphrase")
  message(FATAL_ERROR "scripts/package without a passphrase: exit ${rc}:\n${out}${err}")
endif()
unset(ENV{VODBRIDGE_PACKAGE_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB WORKING_DIRECTORY "${WORK_DIR}/dev_first"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REGEX REPLACE "[ \n]+" " " cpack_log "${out}${err}")
if(rc EQUAL 0 OR NOT cpack_log MATCHES "uses the development passphrase: a package needs the product's own")
  message(FATAL_ERROR "cpack of a development build: exit ${rc}:\n${cpack_log}")
endif()

configure(dev_second TRUE)
if(log MATCHES "generated the development passphrase")
  message(FATAL_ERROR "dev_second: generated a passphrase again:\n${log}")
endif()
read_passphrase("${dev_file}" again)
if(NOT again STREQUAL dev)
  message(FATAL_ERROR "dev_second: the development passphrase changed")
endif()
expect_source(dev_second "the development passphrase of this machine \\(${dev_file}\\)" "${dev}")
key_source_digest(dev_first first_key)
key_source_digest(dev_second second_key)
if(NOT first_key STREQUAL second_key)
  message(FATAL_ERROR "dev_second: compiled in another key than dev_first")
endif()

# Without XDG_CONFIG_HOME, under HOME/.config.
unset(ENV{XDG_CONFIG_HOME})
configure(dev_home TRUE)
read_passphrase("$ENV{HOME}/.config/vodbridge/dev-passphrase" home_dev)
# With neither, there is nowhere to keep it.
unset(ENV{HOME})
configure(dev_nowhere FALSE)
if(NOT log MATCHES "set VODBRIDGE_SECRET_FILE or VODBRIDGE_SECRET")
  message(FATAL_ERROR "dev_nowhere: unclear message:\n${log}")
endif()
set(ENV{HOME} "${WORK_DIR}/home")

# A development passphrase file that breaks the rule fails the configure.
set(ENV{XDG_CONFIG_HOME} "${WORK_DIR}/broken")
file(WRITE "${WORK_DIR}/broken/vodbridge/dev-passphrase" "tooShort000\n")
configure(dev_broken FALSE)
if(NOT log MATCHES "${WORK_DIR}/broken/vodbridge/dev-passphrase\\) must be exactly 32 ASCII letters")
  message(FATAL_ERROR "dev_broken: the message does not name the file and the rule:\n${log}")
endif()

# Configures that start at the same time, before any development passphrase
# exists, all get the same one. The passphrase step alone, run as a script,
# so that they meet it within milliseconds of each other; a few rounds.
file(WRITE "${WORK_DIR}/passphrase_step.cmake" "cmake_minimum_required(VERSION 3.25)
include(\"${SOURCE_DIR}/cmake/Secret.cmake\")
vodbridge_passphrase(value)
")
foreach(round RANGE 1 3)
  set(ENV{XDG_CONFIG_HOME} "${WORK_DIR}/parallel${round}")
  execute_process(COMMAND sh -c [[
      for i in 1 2 3 4 5 6 7 8 9 10 11 12; do "$1" -P "$2" & done
      wait]] sh "${CMAKE_COMMAND}" "${WORK_DIR}/passphrase_step.cmake"
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "key id [0-9a-f]+" ids "${out}")
  list(LENGTH ids count)
  list(REMOVE_DUPLICATES ids)
  list(LENGTH ids distinct)
  if(NOT count EQUAL 12 OR NOT distinct EQUAL 1)
    message(FATAL_ERROR "parallel configures (round ${round}) got ${distinct} key ids in ${count}:\n${out}${err}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "passphrase setting checks passed")
