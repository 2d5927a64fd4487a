# What hosts find after `cmake --install`: a pkg-config file and a CMake
# package config. Both give the public headers and the path of the installed
# module; the reference host services are there for hosts that use them.
#
#   pkg-config --cflags textreader; pkg-config --variable=module textreader
#   pkg-config --cflags --libs textread (the embedding library)
#   find_package(textreader) -> textreader::headers, textreader::texthost,
#                               textreader::textread, TEXTREADER_MODULE
include(CMakePackageConfigHelpers)

add_library(textreader_headers INTERFACE)
target_include_directories(textreader_headers INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(textreader_headers INTERFACE ${CMAKE_DL_LIBS})
set_target_properties(textreader_headers PROPERTIES EXPORT_NAME headers)
install(TARGETS textreader_headers EXPORT textreaderTargets)

set(TEXTREADER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/textreader)
install(EXPORT textreaderTargets NAMESPACE textreader:: DESTINATION ${TEXTREADER_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/textreaderConfig.cmake.in
  ${CMAKE_BINARY_DIR}/textreaderConfig.cmake
  INSTALL_DESTINATION ${TEXTREADER_CMAKE_DIR}
  PATH_VARS TEXTREADER_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/textreaderConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/textreaderConfig.cmake
              ${CMAKE_BINARY_DIR}/textreaderConfigVersion.cmake
        DESTINATION ${TEXTREADER_CMAKE_DIR})

# The prefix is found from the file's own place, so the installed tree can
# be moved (and installed with --prefix).
file(RELATIVE_PATH TEXTREADER_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TEXTREADER_PC_TO_PREFIX "${TEXTREADER_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/textreader.pc.in ${CMAKE_BINARY_DIR}/textreader.pc
  @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/textread.pc.in ${CMAKE_BINARY_DIR}/textread.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/textreader.pc ${CMAKE_BINARY_DIR}/textread.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
