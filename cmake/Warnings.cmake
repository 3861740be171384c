# eh_warnings(target): our own code builds with warnings on, as errors.
function(eh_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
    -Wno-missing-field-initializers)
  if(EH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
