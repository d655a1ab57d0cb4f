// Wallet commands: descriptor imports, pruned funds and rescan control.
#ifndef VORN_WALLET_RPC_DESCIMPORT_H
#define VORN_WALLET_RPC_DESCIMPORT_H

#include <span.h>

#include <cstdint>

class CRPCCommand;
class UniValue;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> DescriptorImportRPCCommands();

/**
 * The "timestamp" of an import request: a whole JSON number as it is, or now
 * for the string "now"; RPC error -3 when the key is missing or of another kind.
 */
int64_t ImportTimestampFromRequest(const UniValue& request, int64_t now);

/** Positions a ranged descriptor import covers: [range_start, range_end). */
struct DescriptorImportRange {
    int64_t range_start{0};
    int64_t range_end{1};
    //! Set when the range came from -keypool.
    bool from_keypool{false};
};

/**
 * The positions of a ranged descriptor import: the request's "range" (its end
 * inclusive), else [0, keypool_size) (the wallet's -keypool). RPC error -8 "End
 * of range is too high" when the exclusive end does not fit a descriptor's
 * 32-bit range.
 */
DescriptorImportRange RangeOfRangedImport(const UniValue& request, int64_t keypool_size);

} // namespace wallet

#endif // VORN_WALLET_RPC_DESCIMPORT_H
