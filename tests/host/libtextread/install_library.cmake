# Installs the build into a fresh prefix and builds the examples against it
# as an application would: embed.c with pkg-config, embed.cpp with
# find_package(textreader); both run on every sample document and find the
# module beside the installed library.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DSOURCE_DIR=... -DC_COMPILER=... -P install_library.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../run_command.cmake)

file(REMOVE_RECURSE ${PREFIX})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
run(pkg-config --cflags --libs textread)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${SOURCE_DIR}/examples/embed.c ${flags}
    -o ${PREFIX}/embed)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/host/libtextread/consumer -B ${PREFIX}/consumer-build
    -DCMAKE_PREFIX_PATH=${PREFIX} -DEXAMPLES_DIR=${SOURCE_DIR}/examples)
run(${CMAKE_COMMAND} --build ${PREFIX}/consumer-build)

# The installed tree stands alone: no variable points at the build.
unset(ENV{TEXTREADER_MODULE})
unset(ENV{LD_LIBRARY_PATH})
file(GLOB documents ${SOURCE_DIR}/examples/*.txt)
foreach(document IN LISTS documents)
  run(${PREFIX}/embed ${document})
  set(text "${output}")
  run(${BUILD_DIR}/bin/textread ${document})
  if(NOT text STREQUAL output)
    message(FATAL_ERROR "embed built from the installed tree differs from textread on ${document}")
  endif()
  run(${PREFIX}/consumer-build/embed_cpp ${document})
endforeach()
list(LENGTH documents count)
message(STATUS "embed and embed_cpp from the installed tree read ${count} documents")
