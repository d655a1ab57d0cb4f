// Constants shared by many components: currency texts, wallet flag names,
// the RPC server's worker count and the default interface style of the
// graphical program.
#ifndef VORN_UTIL_CONSTANTS_H
#define VORN_UTIL_CONSTANTS_H

#include <cstdint>
#include <map>
#include <string>

extern const std::string CURRENCY_TICKER;
extern const std::string CURRENCY_SMALLEST_UNIT;

/** Public names of the wallet flag bits, in byte-wise name order. */
extern const std::map<std::string, uint64_t> WALLET_FLAG_NAMES;

/** Warnings shown when a wallet flag of this table is set by command. */
extern const std::map<uint64_t, std::string> WALLET_FLAG_WARNINGS;

/** Default of -rpcthreads: the RPC server's workers (the wallet leaves one of them to other calls). */
inline constexpr int DEFAULT_HTTP_THREADS = 4;

/** Default of -uiplatform. */
extern const std::string UI_PLATFORM_DEFAULT;

#endif // VORN_UTIL_CONSTANTS_H
