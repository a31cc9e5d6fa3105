# Writes help2man's include file for the man page of corvaline: a COMMANDS
# section with the --help text of every command, so that the page carries each
# command's options from the one place they are declared (tools/corvaline/app.cpp).
#   cmake -DCORVALINE=path/to/corvaline -DOUT=commands.h2m -P man_commands.cmake
if(NOT CORVALINE OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DCORVALINE=... -DOUT=... -P man_commands.cmake")
endif()

# The help text of "corvaline ARGS... --help".
function(help_of out)
  execute_process(COMMAND ${CORVALINE} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " words "${ARGN}")
    message(FATAL_ERROR "corvaline ${words} --help failed (${status})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names listed under "Subcommands:" in a help text.
function(subcommands_of out text)
  set(names)
  set(listing OFF)
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "Subcommands:")
      set(listing ON)
    elseif(listing AND line MATCHES "^  ([a-z0-9][a-z0-9-]*) ")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(listing AND NOT line MATCHES "^ ")
      set(listing OFF)
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Roff that shows the text as it stands: backslashes escaped, no line read as a request.
function(as_roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(section "[COMMANDS]\nEach command's own help, as \\fBcorvaline\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR prints it.\n")
# Commands with subcommands are walked depth first; the leaves get a subsection each.
function(walk)
  help_of(text ${ARGN})
  subcommands_of(children "${text}")
  if(children)
    foreach(child IN LISTS children)
      walk(${ARGN} ${child})
    endforeach()
  elseif(ARGN)
    string(REPLACE ";" " " name "${ARGN}")
    as_roff(body "${text}")
    set(section "${section}.SS \"corvaline ${name}\"\n.nf\n${body}.fi\n" PARENT_SCOPE)
    return()
  endif()
  set(section "${section}" PARENT_SCOPE)
endfunction()
walk()
file(WRITE ${OUT} "${section}")
