#include <node/coinstats.h>

#include <coins.h>
#include <hash.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <span.h>
#include <validation.h>
#include <version.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using TxOutputs = std::vector<std::pair<uint32_t, Coin>>;

/** Adds one transaction's unspent outputs to the statistics and, when given, the hash (outputs taken in index order). */
void ApplyStats(CCoinsStats& stats, CHashWriter* ss, const uint256& hash, Span<TxOutputs::value_type> outputs)
{
    Assert(!outputs.empty());
    // Stored key order is not index order once indexes need more than one varint byte.
    const auto by_index = [](const TxOutputs::value_type& a, const TxOutputs::value_type& b) { return a.first < b.first; };
    if (!std::is_sorted(outputs.begin(), outputs.end(), by_index)) std::sort(outputs.begin(), outputs.end(), by_index);
    stats.nTransactions++;
    if (ss != nullptr) {
        const Coin& first = outputs.begin()->second;
        // Only whether height * 2 + coinbase is non-zero, not the height itself.
        const uint32_t height_mark = (first.nHeight != 0 || first.fCoinBase) ? 1 : 0;
        *ss << hash << VARINT(height_mark);
    }
    for (const auto& [index, coin] : outputs) {
        stats.nTransactionOutputs++;
        stats.nTotalAmount += coin.out.nValue;
        stats.nBogoSize += 50 + coin.out.scriptPubKey.size();
        if (ss != nullptr) {
            const uint32_t index_mark = index + 1;
            *ss << VARINT(index_mark) << coin.out.scriptPubKey << VARINT_MODE(coin.out.nValue, VarIntMode::NONNEGATIVE_SIGNED);
        }
    }
    if (ss != nullptr) {
        const uint32_t end_mark = 0;
        *ss << VARINT(end_mark);
    }
}

} // namespace

bool GetUTXOStats(CCoinsView* view, CCoinsStats& stats, CoinStatsHashType hash_type, const std::function<void()>& interruption_point)
{
    stats = CCoinsStats();
    std::unique_ptr<CCoinsViewCursor> pcursor(view->OpenCursor());
    Assert(pcursor);

    stats.hashBlock = pcursor->BestBlock();
    {
        // Callers flush first, so the best block is known; otherwise the height stays 0.
        LOCK(g_chain_mutex);
        if (const CBlockIndex* pindex = FindBlockIndex(stats.hashBlock)) stats.nHeight = pindex->nHeight;
    }

    std::optional<CHashWriter> ss;
    if (hash_type == CoinStatsHashType::HASH_SERIALIZED) {
        ss.emplace(STREAM_TYPE_HASH, PROTOCOL_VERSION);
        *ss << stats.hashBlock;
    }
    CHashWriter* writer = ss ? &*ss : nullptr;

    uint256 prevkey;
    // Outputs of the transaction being collected; entries are reused across transactions.
    TxOutputs outputs;
    size_t used = 0;
    COutPoint key;
    while (pcursor->IsValid()) {
        if (interruption_point) interruption_point();
        if (!pcursor->ReadKey(key)) return ReportError("%s: unable to read value", "GetUTXOStats");
        if (used != 0 && key.hash != prevkey) {
            ApplyStats(stats, writer, prevkey, Span<TxOutputs::value_type>(outputs.data(), used));
            used = 0;
        }
        if (used == outputs.size()) outputs.emplace_back();
        auto& [index, coin] = outputs[used];
        if (!pcursor->ReadValue(coin)) return ReportError("%s: unable to read value", "GetUTXOStats");
        index = key.n;
        ++used;
        prevkey = key.hash;
        stats.coins_count++;
        pcursor->Advance();
    }
    if (used != 0) {
        ApplyStats(stats, writer, prevkey, Span<TxOutputs::value_type>(outputs.data(), used));
    }

    if (ss) stats.hashSerialized = ss->GetHash();
    stats.nDiskSize = view->EstimateDiskSize();
    return true;
}
