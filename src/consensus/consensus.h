// Consensus limits shared by the transaction and block checks.
#ifndef VORN_CONSENSUS_CONSENSUS_H
#define VORN_CONSENSUS_CONSENSUS_H

#include <cstdint>
#include <cstdlib>

/** Largest block weight. */
static const unsigned int MAX_BLOCK_WEIGHT = 4000000;
/** Largest signature-operation cost of a block. */
static const int64_t MAX_BLOCK_SIGOPS_COST = 80000;
/** A coinbase output needs this many confirmations before it is spent. */
static const int COINBASE_MATURITY = 100;
/** A HogEx peg-out output needs this many confirmations before it is spent. */
static const int PEGOUT_MATURITY = 6;

static const int WITNESS_SCALE_FACTOR = 4;

/** Smallest transaction weight: an empty transaction with one empty input and output. */
static const size_t MIN_TRANSACTION_WEIGHT = WITNESS_SCALE_FACTOR * 60;
static const size_t MIN_SERIALIZABLE_TRANSACTION_WEIGHT = WITNESS_SCALE_FACTOR * 10;

/** Lock-time flags: enforce relative lock times (BIP68). */
static constexpr unsigned int LOCKTIME_VERIFY_SEQUENCE = (1 << 0);
/** Lock-time flags: measure time locks against the median time past, not the adjusted time. */
static constexpr unsigned int LOCKTIME_MEDIAN_TIME_PAST = (1 << 1);

#endif // VORN_CONSENSUS_CONSENSUS_H
