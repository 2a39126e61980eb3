# Writes one example program of a Markdown file to a source file, so that a
# test can build the text a reader copies:
#   cmake -DREADME=<file.md> -DNAME=<name> -DOUT=<file.cpp> -P readme_example.cmake
# The example is the one fenced code block between the comment lines
# "<!-- example: NAME -->" and "<!-- end example -->". A missing, repeated or
# unterminated marker, or anything but exactly one code block between the
# two, fails with the reason.
cmake_minimum_required(VERSION 3.25)

foreach(var README NAME OUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "readme_example.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${README}")
  message(FATAL_ERROR "readme_example.cmake: ${README} does not exist")
endif()

file(READ "${README}" text)
set(begin "<!-- example: ${NAME} -->")
set(end "<!-- end example -->")
string(FIND "${text}" "${begin}" at)
string(FIND "${text}" "${begin}" last REVERSE)
if(at EQUAL -1)
  message(FATAL_ERROR "${README}: no line \"${begin}\"")
endif()
if(NOT at EQUAL last)
  message(FATAL_ERROR "${README}: \"${begin}\" appears more than once")
endif()
string(LENGTH "${begin}" begin_length)
math(EXPR from "${at} + ${begin_length}")
string(SUBSTRING "${text}" ${from} -1 rest)
string(FIND "${rest}" "${end}" stop)
if(stop EQUAL -1)
  message(FATAL_ERROR "${README}: \"${begin}\" has no \"${end}\" after it")
endif()
string(SUBSTRING "${rest}" 0 ${stop} block)

# Exactly one fence pair: the opening line (with its language) and the
# closing line, nothing but blank lines outside them.
string(REGEX MATCHALL "(^|\n)```[^\n]*" fences "${block}")
list(LENGTH fences fence_count)
if(NOT fence_count EQUAL 2)
  message(FATAL_ERROR "${README}: the example \"${NAME}\" must be one fenced code block (found ${fence_count} fence lines)")
endif()
if(NOT block MATCHES "^[ \t\n]*```[^\n]*\n(.*)\n```[ \t]*\n[ \t\n]*$")
  message(FATAL_ERROR "${README}: text outside the code block of the example \"${NAME}\"")
endif()
set(code "${CMAKE_MATCH_1}")

get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(WRITE "${OUT}" "${code}\n")
string(REGEX MATCHALL "\n" newlines "${code}\n")
list(LENGTH newlines lines)
message("${OUT}: the example \"${NAME}\" of ${README}, ${lines} lines")
