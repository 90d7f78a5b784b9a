# What an install gives a host: the three shared libraries with SONAME versions, the host
# framework and the virtual recorder as static libraries, the public headers under
# include/qmburn, a CMake package (find_package(qmburn)) and a pkg-config file (qmburn.pc).
# Each file belongs to one install component, one Debian package each (cmake/debian.cmake):
# runtime (the shared libraries by their SONAME), development (headers, the link names,
# the static libraries, the CMake and pkg-config files) and tools (qmburn and qmvr).
include(CMakePackageConfigHelpers)

set_target_properties(core QMFrameProxy qmplatform PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(core PROPERTIES EXPORT_NAME core)
set_target_properties(QMFrameProxy PROPERTIES EXPORT_NAME proxy)
set_target_properties(qmplatform PROPERTIES EXPORT_NAME platform)
set_target_properties(qmhost PROPERTIES EXPORT_NAME host)
set_target_properties(qmrecorder PROPERTIES EXPORT_NAME recorder)
set_target_properties(qm_interfaces PROPERTIES EXPORT_NAME interfaces)

# The package is built as C++20, but what a host includes is C++17 (and package/abi.h,
# platform/control.h and platform/device.h are C as well): the installed targets ask for
# C++17 and no more.
foreach(target core QMFrameProxy qmplatform qmhost qmrecorder qm_interfaces)
  target_compile_features(${target} INTERFACE cxx_std_17)
endforeach()

set(QM_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qmburn)
install(TARGETS core QMFrameProxy qmplatform qmhost qmrecorder qm_interfaces EXPORT qmburnTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT qmburnTargets NAMESPACE qmburn:: DESTINATION ${QM_CMAKE_PACKAGE_DIR} COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qmburnConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qmburnConfig.cmake INSTALL_DESTINATION ${QM_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qmburnConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qmburnConfig.cmake ${CMAKE_BINARY_DIR}/qmburnConfigVersion.cmake
  DESTINATION ${QM_CMAKE_PACKAGE_DIR} COMPONENT development)

# qmburn.pc finds the prefix from its own place, so that the install can be moved.
file(RELATIVE_PATH QM_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/qmburn.pc.in ${CMAKE_BINARY_DIR}/qmburn.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qmburn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
