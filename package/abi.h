/* The binary interface between a host and the package: the host-services table, the class
 * records, the message records and the class identifiers. C-compatible, so that a host
 * written in C can use it. On 32-bit x86 every size and offset is the documented one
 * (tests/abi/layout32.cpp proves it); elsewhere the same fields have their natural layout. */
#ifndef QM_PACKAGE_ABI_H
#define QM_PACKAGE_ABI_H

#include <stdint.h>

#if defined(__i386__) && defined(__GNUC__)
#define QM_CALL __attribute__((stdcall))
#elif defined(_M_IX86)
#define QM_CALL __stdcall
#else
#define QM_CALL
#endif

#if defined(__GNUC__)
#define QM_EXPORT __attribute__((visibility("default")))
#else
#define QM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t QmBool; /* booleans are 8-bit */

typedef struct ClassRecord ClassRecord;
typedef struct MessageString MessageString;

/* The host's table. The package uses the entries at positions 0, 1 and 4. */
typedef struct HostServices {
  void(QM_CALL* RegisterClassRecord)(ClassRecord* record);
  void*(QM_CALL* CreateObject)(uint32_t classId);
  void* unused2;
  void* unused3;
  uint32_t(QM_CALL* RegisterMessages)(MessageString* first);
} HostServices;

/* One component class. The hooks and the factory use the plain C convention. */
struct ClassRecord {
  ClassRecord* next;
  QmBool (*attach)(void);
  void (*detach)(void);
  void* (*factory)(void);
  uint32_t flags;
  uint32_t classId;
  int32_t reserved;
};

typedef struct MessageStringOps {
  /* Sets the replacement text; returns the length of `text`. */
  uint32_t(QM_CALL* SetText)(MessageString* record, const char* text);
  /* Copies the key with its terminator into `buffer` (at least 11 bytes). */
  void(QM_CALL* GetKey)(MessageString* record, char* buffer);
  /* The effective text: the replacement when there is one, else the built-in text. */
  const char*(QM_CALL* GetText)(MessageString* record);
} MessageStringOps;

/* One localizable message. Texts are code page 936 (GBK) bytes. */
struct MessageString {
  const MessageStringOps* operations;
  MessageString* next;
  const char* defaultText;
  char* replacementText;
  char key[12]; /* "STR_" + 2 + 4 hexadecimal digits + terminator */
};

typedef uint32_t(QM_CALL* QmConnectPackageFn)(HostServices* host);
typedef void**(QM_CALL* QmConnectProxyFn)(void** out);

/* Class identifiers. */
#define QM_CLASS_SCSI_TRANSPORT 0x02816C3Fu
#define QM_CLASS_RECORDER_DEVICE 0x028ADF15u
#define QM_CLASS_CD_BURN_JOB 0x02854AFCu
#define QM_CLASS_VCD_IMAGE_BUILDER 0xFED4380Du
#define QM_CLASS_DVD_IMAGE_BUILDER 0x02996214u
#define QM_CLASS_DRIVE_MANAGER 0x028ADF2Fu
#define QM_CLASS_DVD_BURN_JOB 0x03C30B69u
#define QM_CLASS_UDF_WRITER 0x04E67B37u

/* Class flags as the host receives them. */
#define QM_CLASS_FLAGS_COMPONENT 0x80000000u
#define QM_CLASS_FLAGS_DEVICE 0x70000000u

#ifdef __cplusplus
}
#endif

#endif
