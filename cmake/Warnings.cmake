# eh_warnings(target): our own code builds with warnings on, as errors with EH_WERROR.
function(eh_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  else()
    target_compile_options(${target} PRIVATE -Wshadow-uncaptured-local)
  endif()
  if(EH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
