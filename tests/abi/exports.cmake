# The names a library exports, sorted; C++ names demangled, without their parameter lists.
function(dynamic_symbols library out)
  execute_process(COMMAND nm -D -C --defined-only ${library} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${library}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    string(REGEX REPLACE "\\(.*$" "" name "${name}")
    list(APPEND names "${name}")
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

dynamic_symbols(${CORE} core_names)
if(NOT core_names STREQUAL "QM_ConnectPackage")
  message(FATAL_ERROR "libcore.so exports: ${core_names}")
endif()
dynamic_symbols(${PROXY} proxy_names)
if(NOT proxy_names STREQUAL "QM_ConnectPackage;QM_ConnectProxy")
  message(FATAL_ERROR "libQMFrameProxy.so exports: ${proxy_names}")
endif()
# The platform exports exactly what its interface headers declare: the control (QM_PLATFORM_API
# in control.h and device.h) and the services the package calls (QM_PLATFORM_EXPORT in the
# win*.h headers, namespace win); no test double, no internal piece.
function(declared_names macro prefix out)
  set(names "")
  foreach(header IN LISTS ARGN)
    file(STRINGS ${header} lines REGEX "^${macro} ")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "([A-Za-z_0-9]+)\\(" name "${line}")
      list(APPEND names "${prefix}${CMAKE_MATCH_1}")
    endforeach()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
declared_names(QM_PLATFORM_API "" control_names ${PLATFORM_HEADERS}/control.h ${PLATFORM_HEADERS}/device.h)
file(GLOB service_headers ${PLATFORM_HEADERS}/win*.h)
declared_names(QM_PLATFORM_EXPORT "win::" service_names ${service_headers})
set(platform_expected ${control_names} ${service_names})
# The jobs' working folders (platform/job_folder.h); the destructors under both their names.
list(APPEND platform_expected
  qm::platform::HeldFolder::Make qm::platform::HeldFolder::Remove
  qm::platform::HeldFolder::~HeldFolder qm::platform::HeldFolder::~HeldFolder
  qm::platform::JobFolder::Make qm::platform::JobFolder::NewFile[abi:cxx11]
  qm::platform::JobFolder::NewLink qm::platform::JobFolder::Remove qm::platform::JobFolder::RemoveFile
  qm::platform::JobFolder::~JobFolder qm::platform::JobFolder::~JobFolder)
list(SORT platform_expected)
dynamic_symbols(${PLATFORM} platform_names)
if(NOT platform_names STREQUAL platform_expected)
  message(FATAL_ERROR "libqmplatform.so exports: ${platform_names}\nits headers declare: ${platform_expected}")
endif()
