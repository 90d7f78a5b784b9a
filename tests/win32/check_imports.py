#!/usr/bin/env python3
"""Reads the import table of each Windows library given and fails on any function that one
of the Windows versions the libraries are for lacks: Windows 98 (the ASPI path of the 95
family), NT 4 (the pass-through path), 2000 and XP.

Wine cannot show this: its kernel32 exports every function whatever version it is told to be.
The facts are Microsoft's: the Requirements of each function in the Platform SDK
documentation of the MSDN Library (April 2000), which names the first Windows NT and the
first Windows 95-family version of each ("Windows NT/2000: Requires Windows NT 3.1 or later.
Windows 95/98: Requires Windows 95 or later."); today's pages name no version before 2000 or
XP. A function that is not in the table fails too, until its facts are added.

    check_imports.py LIBRARY.dll...
"""
import struct
import sys

NT_3_1, NT_3_5, NT_4, WINDOWS_2000, WINDOWS_XP, VISTA = (3, 1), (3, 5), (4, 0), (5, 0), (5, 1), (6, 0)
WINDOWS_95, WINDOWS_98 = (4, 0), (4, 10)
NONE = None  # not in the 95 family (or only as a stub that fails)

# The targets: the oldest NT and the 95-family version the package runs on.
OLDEST_NT, OLDEST_95_FAMILY = NT_4, WINDOWS_98

# function: (first Windows NT, first Windows of the 95 family)
SYSTEM_FUNCTIONS = {
    "kernel32.dll": {
        "CloseHandle": (NT_3_1, WINDOWS_95),
        "CreateDirectoryA": (NT_3_1, WINDOWS_95),
        "CreateEventA": (NT_3_1, WINDOWS_95),
        "CreateFileA": (NT_3_1, WINDOWS_95),
        "CreateSemaphoreA": (NT_3_1, WINDOWS_95),
        "CreateThread": (NT_3_1, WINDOWS_95),
        "DeleteCriticalSection": (NT_3_1, WINDOWS_95),
        "DeleteFileA": (NT_3_1, WINDOWS_95),
        "DeviceIoControl": (NT_3_1, WINDOWS_95),
        "EnterCriticalSection": (NT_3_1, WINDOWS_95),
        "FileTimeToLocalFileTime": (NT_3_1, WINDOWS_95),
        "FileTimeToSystemTime": (NT_3_1, WINDOWS_95),
        "FindClose": (NT_3_1, WINDOWS_95),
        "FindFirstFileA": (NT_3_1, WINDOWS_95),
        "FindNextFileA": (NT_3_1, WINDOWS_95),
        "FreeLibrary": (NT_3_1, WINDOWS_95),
        "GetCurrentProcessId": (NT_3_1, WINDOWS_95),
        "GetCurrentThreadId": (NT_3_1, WINDOWS_95),
        "GetDriveTypeA": (NT_3_1, WINDOWS_95),
        "GetExitCodeThread": (NT_3_1, WINDOWS_95),
        "GetFileAttributesA": (NT_3_1, WINDOWS_95),
        "GetLastError": (NT_3_1, WINDOWS_95),
        "GetLocalTime": (NT_3_1, WINDOWS_95),
        "GetModuleFileNameA": (NT_3_1, WINDOWS_95),
        "GetModuleHandleA": (NT_3_1, WINDOWS_95),
        "GetProcAddress": (NT_3_1, WINDOWS_95),
        "GetSystemTimeAsFileTime": (NT_3_5, WINDOWS_95),
        "GetTempPathA": (NT_3_1, WINDOWS_95),
        "GetTickCount": (NT_3_1, WINDOWS_95),
        "GetTimeZoneInformation": (NT_3_1, WINDOWS_95),
        "GetVersionExA": (NT_3_5, WINDOWS_95),
        "InitializeCriticalSection": (NT_3_1, WINDOWS_95),
        "IsDBCSLeadByteEx": (NT_4, WINDOWS_95),
        "LeaveCriticalSection": (NT_3_1, WINDOWS_95),
        "LoadLibraryA": (NT_3_1, WINDOWS_95),
        "MoveFileA": (NT_3_1, WINDOWS_95),
        "MultiByteToWideChar": (NT_3_1, WINDOWS_95),
        "ReleaseSemaphore": (NT_3_1, WINDOWS_95),
        "RemoveDirectoryA": (NT_3_1, WINDOWS_95),
        "ResetEvent": (NT_3_1, WINDOWS_95),
        "SetEvent": (NT_3_1, WINDOWS_95),
        "SetLastError": (NT_3_1, WINDOWS_95),
        "Sleep": (NT_3_1, WINDOWS_95),
        "TlsAlloc": (NT_3_1, WINDOWS_95),
        "TlsFree": (NT_3_1, WINDOWS_95),
        "TlsGetValue": (NT_3_1, WINDOWS_95),
        "TlsSetValue": (NT_3_1, WINDOWS_95),
        "VirtualProtect": (NT_3_1, WINDOWS_95),
        "VirtualQuery": (NT_3_1, WINDOWS_95),
        "WaitForSingleObject": (NT_3_1, WINDOWS_95),
        "WideCharToMultiByte": (NT_3_1, WINDOWS_95),
        "lstrcmpiA": (NT_3_1, WINDOWS_95),
        # Present only on some: looked up at run time by the library, never imported.
        "MoveFileExA": (NT_3_1, NONE),
        "CreateHardLinkA": (WINDOWS_2000, NONE),
        "GetTickCount64": (VISTA, NONE),
        "AcquireSRWLockExclusive": (VISTA, NONE),
        "ReleaseSRWLockExclusive": (VISTA, NONE),
        # Wide-character calls the 95 family exports only as stubs that fail.
        "CreateSemaphoreW": (NT_3_1, NONE),
        "GetModuleHandleW": (NT_3_1, NONE),
        "LoadLibraryW": (NT_3_1, NONE),
    },
    "user32.dll": {
        "GetActiveWindow": (NT_3_1, WINDOWS_95),
        "MessageBoxA": (NT_3_1, WINDOWS_95),
        # One of the few wide-character calls the 95 family implements itself.
        "MessageBoxW": (NT_3_1, WINDOWS_95),
    },
}

# The C run-time library: msvcrt.dll of Windows 98 and NT 4 is that of Visual C++ 6.0, whose
# Run-Time Library Reference documents these (the underscored start-up entries _amsg_exit,
# _initterm, _lock and _unlock are exported by every msvcrt.dll since Visual C++ 4.2). Later
# additions, such as _fstat64 and the other 64-bit time forms of Visual C++ .NET, are absent.
MSVCRT_OF_VISUAL_CPP_6 = set("""
    __mb_cur_max _amsg_exit _close _errno _fdopen _get_osfhandle _initterm _iob _lock _open_osfhandle
    _read _unlock _write abort atoi calloc fclose ferror fflush fgetc fopen fputc fputs fread free fseek
    ftell fwrite getc gmtime islower isspace isupper isxdigit localeconv localtime malloc memchr memcmp
    memcpy memmove memset realloc remove rename setlocale setvbuf strchr strcmp strcpy strerror strlen
    strncmp strncpy strtol strtoul time tolower ungetc vfprintf wcslen
""".split())
# Added with Visual C++ .NET (msvcrt.dll of XP has them; 98, NT 4 and 2000 do not).
MSVCRT_LATER = set("_fstat64 _stat64 _wstat64 _time64 _ctime64 _gmtime64 _localtime64 _mktime64 _ftime64".split())


def imports(path):
    """(dll, function) for each import of the PE image at `path`; function is None when it is
    imported by ordinal."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path}: not a PE image")
    sections, optional_size = struct.unpack_from("<2xH12xH", data, pe + 4)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise ValueError(f"{path}: not a 32-bit image")
    import_rva = struct.unpack_from("<I", data, optional + 96 + 8)[0]
    table = []
    for i in range(sections):
        at = optional + optional_size + 40 * i
        size, rva, raw_size, raw = struct.unpack_from("<4xIIII", data, at + 4)
        table.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in table:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"{path}: address {rva:#x} lies in no section")

    def text(rva):
        at = offset(rva)
        return data[at:data.index(b"\0", at)].decode("ascii")

    found = []
    descriptor = offset(import_rva)
    while True:
        lookup, _, _, name, first = struct.unpack_from("<5I", data, descriptor)
        if name == 0:
            return found
        dll = text(name).lower()
        entry = offset(lookup or first)
        while (value := struct.unpack_from("<I", data, entry)[0]) != 0:
            found.append((dll, None if value & 0x80000000 else text(value + 2)))
            entry += 4
        descriptor += 20


def problems(path):
    for dll, function in imports(path):
        if function is None:
            yield f"{dll}: a function imported by ordinal"
        elif dll == "msvcrt.dll":
            if function in MSVCRT_LATER:
                yield f"msvcrt.dll {function}: not in the C run-time library of Windows 98, NT 4 and 2000"
            elif function not in MSVCRT_OF_VISUAL_CPP_6:
                yield f"msvcrt.dll {function}: not in the table (add it from Visual C++ 6.0's run-time reference)"
        elif dll not in SYSTEM_FUNCTIONS:
            yield f"{dll} {function}: a DLL outside the table"
        elif function not in SYSTEM_FUNCTIONS[dll]:
            yield f"{dll} {function}: not in the table (add its documented requirements)"
        else:
            nt, family95 = SYSTEM_FUNCTIONS[dll][function]
            if nt > OLDEST_NT:
                yield f"{dll} {function}: requires Windows NT {nt[0]}.{nt[1]}, not NT 4"
            if family95 is None or family95 > OLDEST_95_FAMILY:
                yield f"{dll} {function}: not in Windows 98"


def main(paths):
    failed = False
    for path in paths:
        for problem in problems(path):
            print(f"{path}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
