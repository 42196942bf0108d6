# Fails when a file in one service's folder (host/services/NAME/) includes a header from the
# folder of another service: services depend only downward, on host/app and below, and what
# several of them share lives there. The files directly in host/services (the registration of
# the host's own services) may include every service.
#
#   cmake -DROOT=<source tree> -P check_service_includes.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "ROOT (the source tree to check) is not set")
endif()

file(GLOB_RECURSE sources RELATIVE ${ROOT}/host/services
     ${ROOT}/host/services/*.cc ${ROOT}/host/services/*.hh ${ROOT}/host/services/*.h)
list(SORT sources)

set(include_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"]host/services/[^/>\"]+/[^>\"]*[>\"]")
set(problems 0)
set(checked 0)
foreach(source ${sources})
  if(NOT source MATCHES "^([^/]+)/")
    continue()
  endif()
  set(own ${CMAKE_MATCH_1})
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${ROOT}/host/services/${source} lines REGEX "${include_pattern}")
  foreach(line ${lines})
    string(REGEX MATCH "host/services/([^/>\"]+)/[^>\"]*" header "${line}")
    if(NOT CMAKE_MATCH_1 STREQUAL own)
      message("host/services/${source}: ${header} is in the folder of another service (${CMAKE_MATCH_1}); what services share belongs in host/app")
      math(EXPR problems "${problems} + 1")
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} problem(s) in ${checked} files")
endif()
message("${checked} files checked")
