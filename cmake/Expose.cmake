# eh_expose(TARGET FOLDER [EXCEPT ENTRY...] [ONLY ENTRY...]): the target's public include folder shows
# the folders the target owns and nothing else, so a file can name only headers of the
# targets it links: #include "net/SocketClient.h" compiles where eh_net is linked and
# nowhere else. Headers stay root-based; the include folder (build/include/<target>)
# holds links into the tree. Subfolders other targets own are left out (EXCEPT), or only
# the entries named are shown (ONLY: a header-only target of a few headers); the
# folder's entries are listed again at every build, so a new header needs no step.
function(eh_expose target folder)
  cmake_parse_arguments(X "" "" "EXCEPT;ONLY" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/include/${target})
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${EH_ROOT}/${folder}
       ${EH_ROOT}/${folder}/*)
  file(MAKE_DIRECTORY ${dir}/${folder})
  foreach(entry ${entries})
    if(X_ONLY AND NOT entry IN_LIST X_ONLY)
      continue()
    endif()
    if(entry IN_LIST X_EXCEPT OR entry MATCHES "^(CMakeLists.txt|.*\\.cpp|.*\\.c|.*\\.java)$")
      continue()
    endif()
    if(NOT EXISTS ${dir}/${folder}/${entry})
      file(CREATE_LINK ${EH_ROOT}/${folder}/${entry} ${dir}/${folder}/${entry} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${dir}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
  endif()
endfunction()
