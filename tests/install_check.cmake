# Installs the build into a fresh prefix and checks what a host needs there:
# both libraries in one directory, the module loadable from it, and the
# public headers usable from C.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DLIBDIR=... -DINCLUDEDIR=... -DLOADER=...
#         -DC_COMPILER=... -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
  ${LIBDIR}/libtextreader.so
  ${LIBDIR}/libtexthost.so
  ${LIBDIR}/libtexthost.so.1
  ${INCLUDEDIR}/textreader/textreader.h
  ${INCLUDEDIR}/textreader/host_services.h
  ${INCLUDEDIR}/textreader/texthost.h)
foreach(path IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The installed module finds the installed host library through $ORIGIN.
execute_process(COMMAND ${LOADER} ${PREFIX}/${LIBDIR}/libtextreader.so
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed module does not load: ${result}")
endif()

# The public headers compile on their own, as C, from the installed tree.
file(WRITE ${PREFIX}/consumer.c
  "#include <textreader/textreader.h>\n#include <textreader/host_services.h>\n"
  "int main(void) { return (int)sizeof(ProcBlock) == 1272 ? 0 : 1; }\n")
execute_process(COMMAND ${C_COMPILER} -std=c11 -Wall -Wextra -Werror -fsyntax-only
                        -I${PREFIX}/${INCLUDEDIR} ${PREFIX}/consumer.c
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed headers do not compile as C")
endif()
message(STATUS "installed into ${PREFIX}")
