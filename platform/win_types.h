// The few Win32 types and constants that the package's code is written against.
#ifndef QM_PLATFORM_WIN_TYPES_H
#define QM_PLATFORM_WIN_TYPES_H

#include <cstdint>

#if defined(__GNUC__)
#define QM_PLATFORM_EXPORT __attribute__((visibility("default")))
#else
#define QM_PLATFORM_EXPORT
#endif

namespace win {

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using HANDLE = void*;
using HWND = void*;
using HMODULE = void*;
using LPVOID = void*;
using FARPROC = void (*)();

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// MessageBoxA flags and answers.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr int IDOK = 1;

}  // namespace win

#endif
