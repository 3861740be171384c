# The layer check fails on forbidden includes and names each: plants a small tree with one
# of each kind and runs the check on it.
#   cmake -DCHECK=<CheckLayers.cmake> -DWORK=<folder> -P check-layers-catches.cmake
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/engine/Planted.h "#include \"net/SocketClient.h\"\n#include \"engine/Log.h\"\n")
file(WRITE ${WORK}/util/Sibling.cpp "#include \"sdk/AdManager.h\"\n#include \"engine/Log.h\"\n")
file(WRITE ${WORK}/net/NoLua.h "#include <lua.h>\n")
file(WRITE ${WORK}/net/lua/Glue.cpp "#include <lua.h>\n#include \"script/lua/Bind.h\"\n#include \"net/NoLua.h\"\n")
file(WRITE ${WORK}/platform/Shared.cpp "#include \"platform/android/Variant.h\"\n")
file(WRITE ${WORK}/script/lua/Pure.cpp "#include \"Local.h\"\n#include \"engine/ErrorKinds.h\"\n#include \"engine/Log.h\"\n")
file(WRITE ${WORK}/script/Host.cpp "#include \"boot/Main.h\"\n")
file(WRITE ${WORK}/app/Root.cpp "#include \"boot/Main.h\"\n#include \"platform/android/Variant.h\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a planted tree:\n${all}")
endif()
foreach(expected
    "engine/Planted.h: includes net/SocketClient.h"
    "util/Sibling.cpp: includes sdk/AdManager.h"
    "net/NoLua.h: includes lua.h"
    "platform/Shared.cpp: includes platform/android/Variant.h"
    "script/lua/Pure.cpp: includes engine/Log.h"
    "script/Host.cpp: includes boot/Main.h"
    "6 include(s) break the layers")
  string(FIND "${all}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not reported: '${expected}'\n${all}")
  endif()
endforeach()
message(STATUS "every planted include reported")
