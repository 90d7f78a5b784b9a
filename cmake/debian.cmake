# Debian packages with CPack (cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr, as packaging/test-debs.sh does):
#   libqmburn1      the shared libraries by their SONAME (runtime)
#   libqmburn-dev   headers, link names, static libraries, CMake package, qmburn.pc (development)
#   qmburn          qmburn and qmvr with their man pages and qmburn's bash completion (tools)
# Every package carries /usr/share/doc/<package>/copyright and changelog.Debian.gz (the
# packages only: a plain install leaves them out); the others depend on libqmburn1 of
# exactly their own version, and dpkg-shlibdeps gives what each binary needs of the system.
set(QM_DEB_REVISION 1 CACHE STRING "The Debian revision of the packages")
set(QM_DEB_MAINTAINER "qmburn maintainers <maintainers@users.noreply.c-seed-0659ddaa.example>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(QM_DEB_VERSION ${PROJECT_VERSION}-${QM_DEB_REVISION})

set(QM_DEB_PACKAGE_runtime libqmburn${PROJECT_VERSION_MAJOR})
set(QM_DEB_PACKAGE_development libqmburn-dev)
set(QM_DEB_PACKAGE_tools qmburn)

# The changelog is Debian's format with the package's version; compressed like the man pages.
set(QM_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${QM_DEB_CHANGELOG} @ONLY)
execute_process(COMMAND ${QM_GZIP} -9nf ${QM_DEB_CHANGELOG} COMMAND_ERROR_IS_FATAL ANY)
foreach(component runtime development tools)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${QM_DEB_CHANGELOG}.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QM_DEB_PACKAGE_${component}} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_PACKAGE_NAME qmburn)
set(CPACK_PACKAGE_VENDOR "qmburn")
set(CPACK_PACKAGE_CONTACT "${QM_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QM_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qmburn and qmvr link libqmplatform.so.1 of the runtime package, which dpkg-shlibdeps finds
# in the build tree; the exact dependency on libqmburn1 is given below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/platform)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QM_DEB_PACKAGE_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file for libqmburn1 (the policy "=": a program built against it wants its version).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The libraries are in the linker's folders: ldconfig runs through dpkg's trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "disc-recording component package (shared libraries)
The component package that records Video-CDs and Super Video-CDs from MPEG
program streams and DVD-Videos from a VIDEO_TS folder through MMC recorders
(libcore), its proxy library (libQMFrameProxy) and its platform layer
(libqmplatform).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${QM_DEB_PACKAGE_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${QM_DEB_PACKAGE_runtime} (= ${QM_DEB_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "disc-recording component package (development files)
The headers of the component package's binary interface, its component
interfaces and its platform layer, the host framework and the virtual
recorder as static libraries, the CMake package (find_package(qmburn)) and
the pkg-config file qmburn.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${QM_DEB_PACKAGE_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${QM_DEB_PACKAGE_runtime} (= ${QM_DEB_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "records Video-CDs and DVD-Videos onto optical discs
qmburn records Video-CDs and Super Video-CDs from MPEG files (converting any
other video with FFmpeg's libraries) and DVD-Videos from a VIDEO_TS folder,
through an MMC recorder or onto a virtual recorder that writes a disc image.

qmvr makes the virtual recorder a drive for any Linux burning program.")

include(CPack)
