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
# The platform: the services the package calls and the control hosts and qmburn use; no
# test double, no internal piece.
dynamic_symbols(${PLATFORM} platform_names)
set(platform_expected
  qm_attach_device qm_attach_device_with_access qm_clock_now_ms qm_detach_device qm_device_at
  qm_first_free_letter qm_install_aspi qm_reset_drives qm_set_active_window qm_set_clock_instant
  qm_set_message_sink qm_set_os_family qm_set_sense qm_set_work_folder
  win::CloseHandle win::CreateEventA win::CreateFileA win::CreateThread win::DeviceIoControl
  win::FileTimeToLocalFileTime win::FileTimeToSystemTime win::FindClose win::FindFirstFileA
  win::GetActiveWindow win::GetDriveTypeA win::GetExitCodeThread win::GetLocalTime win::GetModuleFileNameA
  win::GetProcAddress win::GetTempPathA win::GetTickCount win::GetVersionExA win::LoadLibraryA
  win::MessageBoxA win::MultiByteToWideChar win::ResetEvent win::SetEvent win::Sleep win::WaitForSingleObject
  # The jobs' working folders (platform/job_folder.h); the destructor under both its names.
  qm::platform::JobFolder::Make qm::platform::JobFolder::NewFile[abi:cxx11]
  qm::platform::JobFolder::NewLink qm::platform::JobFolder::Remove qm::platform::JobFolder::RemoveFile
  qm::platform::JobFolder::~JobFolder qm::platform::JobFolder::~JobFolder)
list(SORT platform_expected)
if(NOT platform_names STREQUAL platform_expected)
  message(FATAL_ERROR "libqmplatform.so exports: ${platform_names}")
endif()
