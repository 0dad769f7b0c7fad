# qn_sanitizer_runtime(<var>) sets <var> to the shared sanitizer runtime that a program of this
# tree needs first in LD_PRELOAD when the simulator's shim (or another library) is preloaded
# into it, or to "" when it needs none.
#
# g++ links a program against the shared libasan or libtsan, and that runtime refuses to start
# unless it is the first library loaded: before a preloaded shim it must be preloaded itself.
# clang 14 links its runtime statically into every executable (a shared object built with
# -fsanitize gets none; -shared-libsan would change that, and this project does not use it), so
# nothing is preloaded: a preloaded shared runtime would be a second, incompatible one.
function(qn_sanitizer_runtime var)
  set(runtime "")
  if(QN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    if(QN_SANITIZE STREQUAL "address")
      set(name libasan.so)
    else()
      set(name libtsan.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The compiler prints the bare name when it has no such file.
    if(NOT IS_ABSOLUTE "${runtime}" OR NOT EXISTS "${runtime}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${name}: the QN_SANITIZE=${QN_SANITIZE} "
                          "tree cannot preload the simulator into its programs")
    endif()
  elseif(QN_SANITIZE AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QN_SANITIZE=${QN_SANITIZE}: no known sanitizer runtime for "
                        "${CMAKE_CXX_COMPILER_ID}")
  endif()
  set(${var} "${runtime}" PARENT_SCOPE)
endfunction()
