# Installs the build into a fresh prefix and uses it as a user and a host
# author would: the installed textread reads the sample, pkg-config and
# find_package(textreader) lead to the headers and the module.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DSOURCE_DIR=... -P install_textread.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../run_command.cmake)

file(REMOVE_RECURSE ${PREFIX})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

run(${PREFIX}/bin/textread ${SOURCE_DIR}/examples/cafe-windows-1252.txt)
if(NOT output MATCHES "^Café crème")
  message(FATAL_ERROR "installed textread: ${output}")
endif()

foreach(installed share/man/man1/textread.1 share/bash-completion/completions/textread)
  if(NOT EXISTS ${PREFIX}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(READ ${PREFIX}/share/man/man1/textread.1 man_page)
if(NOT man_page MATCHES "\\.TH TEXTREAD \"1\"" OR NOT man_page MATCHES "fileBytes")
  message(FATAL_ERROR "the manual page lacks its title or its sections")
endif()

set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
run(pkg-config --variable=module textreader)
string(STRIP "${output}" module)
if(NOT EXISTS "${module}")
  message(FATAL_ERROR "pkg-config names a module that is not there: ${module}")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/host/consumer -B ${PREFIX}/consumer-build
    -DCMAKE_PREFIX_PATH=${PREFIX})
run(${CMAKE_COMMAND} --build ${PREFIX}/consumer-build)
run(${PREFIX}/consumer-build/consumer)
message(STATUS "installed textread, pkg-config file and package config work")
