// Utility and node control commands: memory, logging, indexes, mock time,
// echo, address and descriptor tools, message signing.
#ifndef VORN_RPC_MISC_H
#define VORN_RPC_MISC_H

#include <string>

#ifdef __GLIBC__
inline constexpr bool HAVE_HEAP_REPORT = true;
#else
inline constexpr bool HAVE_HEAP_REPORT = false;
#endif

/**
 * The C library's XML heap report ("mallocinfo" of getmemoryinfo); empty when
 * it cannot be produced. Without the report it throws -8; the default
 * follows the build's C library.
 */
template <bool with_report = HAVE_HEAP_REPORT>
std::string HeapReportText();
template <>
std::string HeapReportText<false>();
#ifdef __GLIBC__
template <>
std::string HeapReportText<true>();
#endif

#endif // VORN_RPC_MISC_H
