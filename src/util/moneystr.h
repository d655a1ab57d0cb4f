#ifndef VORN_UTIL_MONEYSTR_H
#define VORN_UTIL_MONEYSTR_H

#include <amount.h>

#include <string>

/** An amount as coins with a decimal point and at least two decimals, e.g. "1.50", "-0.00000001". */
std::string FormatCoinAmount(const CAmount n);

/** Parse the unsigned text form of an amount (up to 10 whole digits and 8 decimals); out is written only on success. */
[[nodiscard]] bool ParseCoinAmount(const std::string& str, CAmount& nRet);

#endif // VORN_UTIL_MONEYSTR_H
