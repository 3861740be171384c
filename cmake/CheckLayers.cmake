# Holds the tree to its layers: reads every include line of the product's sources and fails
# on one the rules below forbid, naming the file, the include and the rule.
#
#   cmake -DROOT=<tree> -P cmake/CheckLayers.cmake
#
# A room is a folder of the tree; a file belongs to the deepest room its path starts with.
# Each rule lists what a room may include besides itself: rooms, single headers (a path
# ending in .h), and "<lua>" for Lua's own headers. docs/architecture.md explains the
# layers; this table is the one the build enforces.
#
# Includes are root-based ("engine/Log.h"); one without a folder is a file beside the
# includer. Includes of other trees (the generated emberhost/Version.h, third-party
# headers) are not ruled.

cmake_minimum_required(VERSION 3.25)

set(EH_ENGINE_ROOMS engine engine/platform engine/ui)
set(EH_SUBSYSTEMS util net platform sdk ui)

# The engine: the core, the phone's interfaces over it, the UI layer over both, and the
# engine's script glue over all three.
set(rule_engine "")
set(rule_engine/platform engine)
set(rule_engine/ui engine engine/platform)
set(rule_engine/lua ${EH_ENGINE_ROOMS} script/lua <lua>)
# The binding library: Lua, and Lua-free value headers of the ground.
set(rule_script/lua <lua> engine/Bytes.h engine/Creator.h engine/ErrorKinds.h engine/HostDictionary.h)
# protobuf.c: a Lua module that depends on nothing of ours.
set(rule_script/pbc <lua>)
# The script host: environments, loaders, the packer. No subsystem, no boot.
set(rule_script ${EH_ENGINE_ROOMS} engine/lua script/lua script/pbc <lua>)
# The Java bridge.
set(rule_java engine)
# The subsystems: siblings, none including another. Lua only in their glue (lua/).
set(rule_util ${EH_ENGINE_ROOMS})
set(rule_net ${EH_ENGINE_ROOMS})
set(rule_ui ${EH_ENGINE_ROOMS})
set(rule_sdk ${EH_ENGINE_ROOMS} java)
set(rule_platform ${EH_ENGINE_ROOMS} java)
# Platform variants implement the shared platform headers; the shared side never names a
# variant.
set(rule_platform/desktop platform ${EH_ENGINE_ROOMS})
set(rule_platform/android platform ${EH_ENGINE_ROOMS} java)
set(rule_platform/simulator platform ${EH_ENGINE_ROOMS} java)
# The start-up chain, over the script host and the subsystems.
set(rule_boot ${EH_ENGINE_ROOMS} engine/lua script script/lua script/pbc java ${EH_SUBSYSTEMS})

# Glue rooms: their subsystem's, plus the binding and the engine's glue.
set(EH_GLUE_GLUE engine/lua script/lua <lua>)
foreach(sub util net ui sdk platform boot)
  set(rule_${sub}/lua ${sub} ${rule_${sub}} ${EH_GLUE_GLUE})
endforeach()
set(rule_platform/desktop/lua platform/desktop platform/lua ${rule_platform/desktop} ${EH_GLUE_GLUE})
set(rule_platform/android/lua platform/android platform/lua ${rule_platform/android}
    ${EH_GLUE_GLUE})

# The executable is the composition root: it may name everything.
set(EH_ALL_ROOMS ${EH_ENGINE_ROOMS} engine/lua script script/lua script/pbc java util util/lua
    net net/lua ui ui/lua sdk sdk/lua platform platform/lua platform/desktop
    platform/desktop/lua platform/android platform/android/lua platform/simulator boot boot/lua)
set(rule_app ${EH_ALL_ROOMS} <lua>)
list(APPEND EH_ALL_ROOMS app)

# The deepest room a root-based path lies in ("" for none).
function(eh_room path out)
  set(best "")
  set(bestlen 0)
  foreach(room ${EH_ALL_ROOMS})
    string(LENGTH "${room}/" len)
    string(SUBSTRING "${path}" 0 ${len} head)
    if(head STREQUAL "${room}/" AND len GREATER bestlen)
      set(best ${room})
      set(bestlen ${len})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -P CheckLayers.cmake")
endif()

set(tops "")
foreach(room ${EH_ALL_ROOMS})
  string(REGEX REPLACE "/.*" "" top ${room})
  list(APPEND tops ${top})
endforeach()
list(REMOVE_DUPLICATES tops)

set(sources "")
foreach(top ${tops})
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${top}/*.h ${ROOT}/${top}/*.cpp
       ${ROOT}/${top}/*.c ${ROOT}/${top}/*.hpp)
  list(APPEND sources ${found})
endforeach()

set(faults 0)
foreach(file ${sources})
  eh_room(${file} room)
  if(room STREQUAL "")
    continue()
  endif()
  set(allowed ${rule_${room}})
  get_filename_component(dir ${file} DIRECTORY)
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    set(what "")
    if(target MATCHES "^(lua\\.h|lauxlib\\.h|lualib\\.h|lua\\.hpp|luaconf\\.h)$")
      set(what <lua>)
    elseif(quote STREQUAL "\"")
      if(NOT target MATCHES "/")
        set(target ${dir}/${target})
      endif()
      eh_room(${target} what)
      if(what STREQUAL "" OR what STREQUAL room)
        continue()
      endif()
    else()
      continue()
    endif()
    if(what IN_LIST allowed OR target IN_LIST allowed)
      continue()
    endif()
    if(allowed)
      string(REPLACE ";" ", " shown "${allowed}")
    else()
      set(shown "nothing outside itself")
    endif()
    message("${file}: includes ${target} (${what}); ${room}/ may include ${shown}")
    math(EXPR faults "${faults} + 1")
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) break the layers (docs/architecture.md)")
endif()
list(LENGTH sources count)
message(STATUS "layers: ${count} files, every include allowed")
