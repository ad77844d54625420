# SPDX-License-Identifier: MIT
# The package's copyright file and changelog in Debian's formats, written
# from LICENSE and CHANGELOG.md so that each says things in one place.

# Appends TEXT to the list named by LINES, wrapped into lines of at most 79
# columns: FIRST before the first line, REST before the others.
function(qel_wrap_text lines first rest text)
  set(result "${${lines}}")
  string(REGEX REPLACE "[ ]+" ";" words "${text}")
  set(line "${first}")
  set(line_empty TRUE)
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" width)
    if(NOT line_empty AND width GREATER 79)
      list(APPEND result "${line}")
      set(line "${rest}${word}")
    elseif(line_empty)
      set(line "${line}${word}")
    else()
      set(line "${line} ${word}")
    endif()
    set(line_empty FALSE)
  endforeach()
  list(APPEND result "${line}")
  set(${lines} "${result}" PARENT_SCOPE)
endfunction()

# Writes MARKDOWN (sections "## VERSION - YYYY-MM-DD" or "## VERSION -
# YYYY-MM-DD HH:MM UTC", newest first; groups "### Name"; items "- text" with
# two-space continuation lines) as a Debian changelog for PACKAGE signed by
# MAINTAINER. Sets VERSION_VAR and DATE_VAR to the newest entry's version and
# date.
function(qel_debian_changelog markdown output package maintainer version_var date_var)
  file(READ ${markdown} text)
  # List separators and brackets would split or join list items: one-byte
  # stand-ins until the text is written.
  string(ASCII 29 semicolon)
  string(ASCII 30 open)
  string(ASCII 31 close)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "`" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(APPEND lines "## end")

  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  set(out "")
  set(version "")
  set(item "")
  set(grouped FALSE)
  foreach(line IN LISTS lines)
    if(NOT item STREQUAL "" AND NOT line MATCHES "^  [^ ]")
      if(grouped)
        qel_wrap_text(out "    - " "      " "${item}")
      else()
        qel_wrap_text(out "  * " "    " "${item}")
      endif()
      set(item "")
    endif()
    if(line MATCHES "^## ")
      if(version)
        list(APPEND out "" " -- ${maintainer}  ${stamp}" "")
      endif()
      if(line STREQUAL "## end")
        break()
      endif()
      if(NOT line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])( ([0-2][0-9]:[0-5][0-9]) UTC)?$")
        message(FATAL_ERROR "${markdown}: \"${line}\" is not \"## VERSION - YYYY-MM-DD\" "
                            "or \"## VERSION - YYYY-MM-DD HH:MM UTC\"")
      endif()
      set(version ${CMAKE_MATCH_1})
      set(year_text ${CMAKE_MATCH_2})
      set(date "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
      set(time "00:00")
      if(CMAKE_MATCH_6)
        set(time "${CMAKE_MATCH_6}")
      endif()
      # Debian wants every entry dated after the one below it.
      if(DEFINED newer_moment AND NOT newer_moment STRGREATER "${date} ${time}")
        message(FATAL_ERROR "${markdown}: ${version} (${date} ${time}) is not older than the "
                            "version above it (${newer_moment}); give both a time if they share a day")
      endif()
      set(newer_moment "${date} ${time}")
      math(EXPR year "${CMAKE_MATCH_2}")
      math(EXPR month "${CMAKE_MATCH_3}")
      math(EXPR day "${CMAKE_MATCH_4}")
      if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
        message(FATAL_ERROR "${markdown}: \"${line}\": no such date")
      endif()
      if(NOT newest_version)
        set(newest_version ${version})
        set(newest_date ${date})
      endif()
      # Day of the week by Sakamoto's rule, 0 for Sunday.
      math(EXPR index "${month} - 1")
      list(GET month_offsets ${index} offset)
      list(GET months ${index} month_name)
      if(month LESS 3)
        math(EXPR year "${year} - 1")
      endif()
      math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
      list(GET weekdays ${weekday} weekday_name)
      string(LENGTH "${day}" day_digits)
      if(day_digits EQUAL 1)
        set(day "0${day}")
      endif()
      set(stamp "${weekday_name}, ${day} ${month_name} ${year_text} ${time}:00 +0000")
      list(APPEND out "${package} (${version}) unstable${semicolon} urgency=medium" "")
      set(grouped FALSE)
    elseif(NOT version)
      # The file's own heading and introduction.
    elseif(line MATCHES "^### (.+)$")
      list(APPEND out "  * ${CMAKE_MATCH_1}:")
      set(grouped TRUE)
    elseif(line MATCHES "^- (.+)$")
      set(item "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +([^ ].*)$" AND NOT item STREQUAL "")
      set(item "${item} ${CMAKE_MATCH_1}")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${markdown}: \"${line}\" is neither a heading nor an item")
    endif()
  endforeach()
  if(NOT newest_version)
    message(FATAL_ERROR "${markdown}: no \"## VERSION - YYYY-MM-DD\" section")
  endif()

  list(JOIN out "\n" text)
  string(REPLACE "${semicolon}" ";" text "${text}")
  string(REPLACE "${open}" "[" text "${text}")
  string(REPLACE "${close}" "]" text "${text}")
  file(WRITE ${output} "${text}\n")
  set(${version_var} ${newest_version} PARENT_SCOPE)
  set(${date_var} ${newest_date} PARENT_SCOPE)
endfunction()

# Writes LICENSE (MIT: a title, a copyright line, the permission text) as a
# machine-readable Debian copyright file for PACKAGE.
function(qel_debian_copyright license output package contact)
  file(READ ${license} text)
  if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "${license}: no \"Copyright (c) ...\" line followed by the licence text")
  endif()
  set(holders "${CMAKE_MATCH_1}")
  set(body "${CMAKE_MATCH_2}")
  string(STRIP "${body}" body)
  # Debian's form: every line indented by one space, an empty one as " .".
  string(REGEX REPLACE "\n\n" "\n.\n" body "${body}")
  string(REGEX REPLACE "\n" "\n " body "${body}")
  file(WRITE ${output}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${package}\n"
    "Upstream-Contact: ${contact}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holders}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    " ${body}\n")
endfunction()
