# Warnings for our own targets; third-party headers come in as system includes and stay quiet.
function(tavrinel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wnon-virtual-dtor)
  if(TAVRINEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
