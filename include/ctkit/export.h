/* Symbol export and calling-convention markers shared by the public headers. */
#ifndef CTKIT_EXPORT_H
#define CTKIT_EXPORT_H

#if defined(_WIN32)
#  define CTKIT_EXPORT_SYMBOL __declspec(dllexport)
#  define CTKIT_IMPORT_SYMBOL __declspec(dllimport)
#else
#  define CTKIT_EXPORT_SYMBOL __attribute__((visibility("default")))
#  define CTKIT_IMPORT_SYMBOL __attribute__((visibility("default")))
#endif

/* The filter module (libctkit). */
#if defined(CTKIT_BUILDING_MODULE)
#  define CTKIT_API CTKIT_EXPORT_SYMBOL
#else
#  define CTKIT_API CTKIT_IMPORT_SYMBOL
#endif

/* The host kernel library (libctkit_host). */
#if defined(CTKIT_BUILDING_HOST)
#  define CTKIT_HOST_API CTKIT_EXPORT_SYMBOL
#else
#  define CTKIT_HOST_API CTKIT_IMPORT_SYMBOL
#endif

/* The calling convention the Windows loader uses for a DLL's entry point. */
#if defined(_WIN32) && defined(__i386__)
#  define CTKIT_ENTRY_CALL __stdcall
#else
#  define CTKIT_ENTRY_CALL
#endif

#ifdef __cplusplus
#  define CTKIT_EXTERN_C_BEGIN extern "C" {
#  define CTKIT_EXTERN_C_END }
#else
#  define CTKIT_EXTERN_C_BEGIN
#  define CTKIT_EXTERN_C_END
#endif

/* Entry points that never let a C++ exception out (nothing in C). */
#ifndef CTKIT_NOEXCEPT
#  ifdef __cplusplus
#    define CTKIT_NOEXCEPT noexcept
#  else
#    define CTKIT_NOEXCEPT
#  endif
#endif

#endif
