/* The header as the Microsoft compiler reads it for its 32-bit target, which defines _M_IX86
 * and not __i386__: every operation is still callee-cleans. Compiled by clang in that dialect,
 * with the GNU target macros removed; a header that fell back to the caller-cleans convention
 * makes the two pointer types differ. */
#include "package/abi.h"

#if defined(__GNUC__) || defined(__i386__) || !defined(_M_IX86)
#error "compile in the Microsoft dialect for 32-bit x86, without the GNU target macros"
#endif

typedef void(QM_CALL* Declared)(HostServices*);
typedef void(__stdcall* CalleeCleans)(HostServices*);

static Declared declared;
CalleeCleans* same = &declared;
QmConnectPackageFn* entry = (uint32_t(__stdcall**)(HostServices*))0;
