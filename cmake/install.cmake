# What an install gives a host: the three shared libraries with SONAME versions, the host
# framework and the virtual recorder as static libraries, the public headers under
# include/qmburn, a CMake package (find_package(qmburn)) and a pkg-config file (qmburn.pc).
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

install(TARGETS core QMFrameProxy qmplatform qmhost qmrecorder qm_interfaces EXPORT qmburnTargets
  LIBRARY DESTINATION lib ARCHIVE DESTINATION lib)
install(EXPORT qmburnTargets NAMESPACE qmburn:: DESTINATION lib/cmake/qmburn)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qmburnConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qmburnConfig.cmake INSTALL_DESTINATION lib/cmake/qmburn)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qmburnConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qmburnConfig.cmake ${CMAKE_BINARY_DIR}/qmburnConfigVersion.cmake
  DESTINATION lib/cmake/qmburn)

configure_file(${CMAKE_CURRENT_LIST_DIR}/qmburn.pc.in ${CMAKE_BINARY_DIR}/qmburn.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qmburn.pc DESTINATION lib/pkgconfig)
