# The component folders as CMake targets. There is no include path over the whole tree:
# each folder has an include root of its own in the build tree, where "<folder>/" leads to
# the folder, and a target reaches "<folder>/x.h" only through a component it links. So the
# links say what a component may use, and an include across a line not linked fails to
# build.
#
#   add_library(qm_drives OBJECT ...)
#   qm_component(qm_drives drives)                   # its own headers, and to those linking it
#   target_link_libraries(qm_drives PUBLIC qm_device)  # what it may use

set(QM_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)
set(QM_PUBLIC_INCLUDE ${CMAKE_BINARY_DIR}/include-public)

# qm_component(<target> <folder>)
function(qm_component target folder)
  set(root ${QM_INCLUDE_ROOTS}/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()

# The headers a host builds against: the binary interface, the platform's control and the
# component interfaces it calls through the tables. qm_interfaces reaches only these (in the
# build tree as installed), and they are installed under include/qmburn.
add_library(qm_interfaces INTERFACE)
target_include_directories(qm_interfaces INTERFACE
  $<BUILD_INTERFACE:${QM_PUBLIC_INCLUDE}> $<INSTALL_INTERFACE:include/qmburn>)

# qm_public_headers(<folder> <header>...), called in the folder.
function(qm_public_headers folder)
  foreach(header IN LISTS ARGN)
    file(MAKE_DIRECTORY ${QM_PUBLIC_INCLUDE}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${QM_PUBLIC_INCLUDE}/${folder}/${header} SYMBOLIC)
    install(FILES ${header} DESTINATION include/qmburn/${folder} COMPONENT development)
  endforeach()
endfunction()
