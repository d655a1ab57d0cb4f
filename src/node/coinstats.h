// Statistics over the unspent transparent outputs of a coins database.
#ifndef VORN_NODE_COINSTATS_H
#define VORN_NODE_COINSTATS_H

#include <amount.h>
#include <uint256.h>

#include <cstdint>
#include <functional>

class CCoinsView;

enum class CoinStatsHashType {
    //! "hash_serialized_2": the double SHA-256 of the set's serialization.
    HASH_SERIALIZED = 0,
    //! "none": no hash.
    NONE = 1,
};

struct CCoinsStats {
    int nHeight{0};
    uint256 hashBlock{};
    //! Transactions with at least one unspent output.
    uint64_t nTransactions{0};
    uint64_t nTransactionOutputs{0};
    //! Sum over the outputs of 50 + the script length.
    uint64_t nBogoSize{0};
    //! Zero with CoinStatsHashType::NONE.
    uint256 hashSerialized{};
    uint64_t nDiskSize{0};
    CAmount nTotalAmount{0};
    //! Coins read from the cursor.
    uint64_t coins_count{0};
};

/**
 * Walks the view's coin records (MWEB outputs take no part). interruption_point
 * runs before each coin is read and may throw to abandon the walk. False when
 * a record cannot be read; stats then hold what was gathered.
 */
bool GetUTXOStats(CCoinsView* view, CCoinsStats& stats, CoinStatsHashType hash_type, const std::function<void()>& interruption_point = {});

#endif // VORN_NODE_COINSTATS_H
