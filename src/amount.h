#ifndef VORN_AMOUNT_H
#define VORN_AMOUNT_H

#include <cstdint>

/** An amount in tovranis (signed 64-bit). */
typedef int64_t CAmount;

/** Tovranis per coin. */
static constexpr CAmount COIN = 100000000;

/** The largest amount anywhere in the system: 120,000,000 coins. */
static constexpr CAmount MAX_MONEY = 120000000 * COIN;

/** True for amounts from 0 to MAX_MONEY inclusive. */
inline bool MoneyRange(const CAmount& nValue) { return (nValue >= 0 && nValue <= MAX_MONEY); }

#endif // VORN_AMOUNT_H
