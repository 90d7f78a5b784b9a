# The 32-bit Windows libraries. Exports come from .def files (on PE, ld takes a version
# script and silently exports nothing), the C and C++ run-time support is linked in, so
# that each library depends on Windows system DLLs alone, and the names have no prefix.
set(QM_WIN32_STATIC_RUNTIME -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)

# core.dll enters through the platform's library entry, which gives back at unload what the
# statically linked run-time support keeps (library_entry.cpp).
add_library(core SHARED package/dllmain.cpp platform/win32/library_entry.cpp package/core.def)
target_link_libraries(core PRIVATE ${QM_PACKAGE_PARTS})
target_include_directories(core PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(core PRIVATE -Wl,--entry=_QmLibraryEntry@12)

add_library(QMFrameProxy SHARED proxy/proxy.cpp proxy/QMFrameProxy.def)
target_include_directories(QMFrameProxy PRIVATE ${CMAKE_SOURCE_DIR})

# The import libraries serve the names a module declares (QM_ConnectProxy@4 through
# __imp__QM_ConnectProxy@4) for the decorated exports: ld's own would serve the export names
# as symbols (_QM_ConnectProxy@4), so dlltool makes them anew from a .def of aliases. Hosts
# built with Microsoft's tools make theirs with lib from the installed .def.
find_program(QM_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool i686-w64-mingw32-dlltool dlltool REQUIRED)
set(QM_core_IMPORT_DEFS package/core)
set(QM_QMFrameProxy_IMPORT_DEFS proxy/QMFrameProxy)
foreach(library core QMFrameProxy)
  target_link_options(${library} PRIVATE ${QM_WIN32_STATIC_RUNTIME})
  set_target_properties(${library} PROPERTIES PREFIX "" IMPORT_PREFIX "")
  set(defs ${CMAKE_SOURCE_DIR}/${QM_${library}_IMPORT_DEFS})
  add_custom_command(TARGET ${library} POST_BUILD
    COMMAND ${QM_DLLTOOL} -d ${defs}.mingw.def -D ${library}.dll -l $<TARGET_LINKER_FILE:${library}>
    VERBATIM)
  set_property(TARGET ${library} APPEND PROPERTY LINK_DEPENDS ${defs}.mingw.def)
  install(FILES ${defs}.msvc.def DESTINATION lib RENAME ${library}.def)
endforeach()

install(TARGETS core QMFrameProxy RUNTIME DESTINATION bin LIBRARY DESTINATION bin ARCHIVE DESTINATION lib)

set(QM_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "googletest's sources, built for the target")
if(QM_TESTS)
  enable_testing()
  add_subdirectory(tests/win32)
endif()
