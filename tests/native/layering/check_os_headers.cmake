# Fails when a source file outside host/platform and host/webview includes a header of the OS
# (POSIX), of GTK, GLib, WebKit and their companions, or of libcurl (the platform's HTTP and
# TLS): the rest of the code reaches those only through the neutral headers of host/platform
# and host/webview, so that another platform is a matter of new backend files there.
#
#   cmake -DROOT=<source tree> [-DEXCEPTIONS=<path,path>] -P check_os_headers.cmake
#
# tests/ and bench/ drive the real system and are exempt. Every exception must still need its
# exception: one whose file is clean (or gone) fails the check too, so the list only shrinks.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "ROOT (the source tree to check) is not set")
endif()

string(REPLACE "," ";" EXCEPTIONS "${EXCEPTIONS}")
set(allowed_prefixes "host/platform/" "host/webview/" "tests/" "bench/")
set(header_pattern
  "^[ \t]*#[ \t]*include[ \t]*[<\"](sys/[^>\"]*|unistd\\.h|fcntl\\.h|pthread\\.h|dirent\\.h|spawn\\.h|signal\\.h|poll\\.h|pwd\\.h|glib[^>\"]*|gtk/[^>\"]*|gdk/[^>\"]*|gio/[^>\"]*|webkit2/[^>\"]*|libsoup/[^>\"]*|libsecret/[^>\"]*|curl/[^>\"]*)[>\"]")

# The folders of code at the top of the tree; the build, the interface's packages and git's
# own files hold no sources of ours.
file(GLOB tops RELATIVE ${ROOT} LIST_DIRECTORIES true ${ROOT}/*)
set(sources)
foreach(top ${tops})
  if(NOT IS_DIRECTORY ${ROOT}/${top} OR top MATCHES "^(build.*|ui|node_modules|\\..*)$")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${top}/*.cc ${ROOT}/${top}/*.hh ${ROOT}/${top}/*.h
       ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.c ${ROOT}/${top}/*.in)
  list(APPEND sources ${found})
endforeach()
file(GLOB top_files RELATIVE ${ROOT} ${ROOT}/*.cc ${ROOT}/*.hh ${ROOT}/*.h)
list(APPEND sources ${top_files})
list(SORT sources)

set(problems 0)
set(needed_exceptions)
foreach(source ${sources})
  set(allowed FALSE)
  foreach(prefix ${allowed_prefixes})
    string(FIND "${source}" "${prefix}" at)
    if(at EQUAL 0)
      set(allowed TRUE)
    endif()
  endforeach()
  if(allowed)
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} lines REGEX "${header_pattern}")
  if(NOT lines)
    continue()
  endif()
  if(source IN_LIST EXCEPTIONS)
    list(APPEND needed_exceptions ${source})
    continue()
  endif()
  foreach(line ${lines})
    string(REGEX MATCH "[<\"][^>\"]*[>\"]" header "${line}")
    message("${source}: ${header} is included outside host/platform and host/webview")
    math(EXPR problems "${problems} + 1")
  endforeach()
endforeach()

foreach(exception ${EXCEPTIONS})
  if(NOT exception IN_LIST needed_exceptions)
    message("${exception}: listed as an exception but includes no such header (any more): drop it from the list")
    math(EXPR problems "${problems} + 1")
  endif()
endforeach()

list(LENGTH sources checked)
if(problems GREATER 0)
  message(FATAL_ERROR "${problems} problem(s) in ${checked} files")
endif()
message("${checked} files checked")
