# Fails when an include of a host layer goes upward: a file in host/LAYER may include the
# headers of its own layer and of those below it in LAYERS (lowest first), nothing above. A
# folder of host/ that is not in LAYERS fails too, so a new layer is given its place first.
# The launcher (src/, config/) stands on the host but never on its web view backend: the
# engine is chosen when the program is linked, not named in its code.
#
#   cmake -DROOT=<source tree> -DLAYERS=<name,name,...> -P check_layer_order.cmake
#
# tests/ and bench/ drive the real system and are exempt.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT DEFINED LAYERS)
  message(FATAL_ERROR "ROOT (the source tree to check) and LAYERS (the order, lowest first) must be set")
endif()
string(REPLACE "," ";" LAYERS "${LAYERS}")
set(backend webview)

set(include_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"]host/[^>\"]*[>\"]")
set(problems 0)
set(checked 0)

# The rank of host/NAME in the order, or -1 when it has none.
function(rank_of name out)
  list(FIND LAYERS "${name}" at)
  set(${out} ${at} PARENT_SCOPE)
endfunction()

file(GLOB host_folders RELATIVE ${ROOT}/host LIST_DIRECTORIES true ${ROOT}/host/*)
foreach(folder ${host_folders})
  if(IS_DIRECTORY ${ROOT}/host/${folder})
    rank_of(${folder} rank)
    if(rank EQUAL -1)
      message("host/${folder}: a folder of the host that has no place in the order of the layers")
      math(EXPR problems "${problems} + 1")
    endif()
  endif()
endforeach()

set(sources)
foreach(top host src config)
  if(IS_DIRECTORY ${ROOT}/${top})
    file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${top}/*.cc ${ROOT}/${top}/*.hh ${ROOT}/${top}/*.h
         ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.c ${ROOT}/${top}/*.in)
    list(APPEND sources ${found})
  endif()
endforeach()
list(SORT sources)

foreach(source ${sources})
  math(EXPR checked "${checked} + 1")
  if(source MATCHES "^host/([^/]+)/")
    set(own ${CMAKE_MATCH_1})
    rank_of(${own} own_rank)
    if(own_rank EQUAL -1)
      continue()  # its folder is named above
    endif()
  else()
    set(own "")
  endif()
  file(STRINGS ${ROOT}/${source} lines REGEX "${include_pattern}")
  foreach(line ${lines})
    string(REGEX MATCH "host/([^/>\"]+)[^>\"]*" header "${line}")
    set(layer ${CMAKE_MATCH_1})
    rank_of(${layer} rank)
    if(rank EQUAL -1)
      message("${source}: ${header} is in host/${layer}, which has no place in the order of the layers")
      math(EXPR problems "${problems} + 1")
    elseif(own STREQUAL "" AND layer STREQUAL backend)
      message("${source}: ${header} is in the web view backend, which the launcher never names: the link chooses it")
      math(EXPR problems "${problems} + 1")
    elseif(NOT own STREQUAL "" AND rank GREATER own_rank)
      message("${source}: ${header} is in host/${layer}, above host/${own}; includes go only downward")
      math(EXPR problems "${problems} + 1")
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} problem(s) in ${checked} files")
endif()
message("${checked} files checked")
