# SPDX-License-Identifier: MIT
# CHANGELOG.md has an entry for the version the build (and so every package
# and the version macros) carries, dated, and nothing released after it.
file(READ "${CHANGELOG}" changelog)
string(REGEX MATCHALL "\n## \\[[^]\n]*\\][^\n]*" releases "${changelog}")
if(NOT releases)
  message(FATAL_ERROR "${CHANGELOG} lists no release")
endif()
set(found "")
foreach(release IN LISTS releases)
  string(STRIP "${release}" release)
  if(release MATCHES "^## \\[Unreleased\\]$")
    continue()
  endif()
  if(NOT release MATCHES "^## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    message(FATAL_ERROR "${CHANGELOG}: \"${release}\" is not \"## [X.Y.Z] - YYYY-MM-DD\"")
  endif()
  set(found "${CMAKE_MATCH_1}")
  break()  # the newest release comes first
endforeach()
if(NOT found STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG}: the newest release is \"${found}\", the build's version ${VERSION}")
endif()
message(STATUS "changelog: ${VERSION} is its newest release")
