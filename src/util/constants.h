// Constants shared by many components: currency texts, wallet flag names, the
// default fee-rate ceiling of raw transactions and the default interface style
// of the graphical program.
#ifndef VORN_UTIL_CONSTANTS_H
#define VORN_UTIL_CONSTANTS_H

#include <cstdint>
#include <map>
#include <string>

extern const std::string CURRENCY_TICKER;
extern const std::string CURRENCY_SMALLEST_UNIT;

/** Public names of the wallet flag bits, in byte-wise name order. */
extern const std::map<std::string, uint64_t> WALLET_FLAG_NAMES;

class CFeeRate;

/** Default ceiling on the fee rate of submitted or tested raw transactions (0.1 coin per 1000 bytes). */
extern const CFeeRate RAW_TX_MAX_FEE_RATE;

/** Default of -uiplatform. */
extern const std::string UI_PLATFORM_DEFAULT;

#endif // VORN_UTIL_CONSTANTS_H
