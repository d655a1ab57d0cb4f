#include <node/coinstats.h>

#include <coins.h>
#include <hash.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <version.h>

#include <map>
#include <memory>
#include <optional>

namespace {

/** Adds one transaction's unspent outputs (outputs in index order) to the statistics and, when given, the hash. */
void ApplyStats(CCoinsStats& stats, CHashWriter* ss, const uint256& hash, const std::map<uint32_t, Coin>& outputs)
{
    Assert(!outputs.empty());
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
    std::map<uint32_t, Coin> outputs;
    while (pcursor->IsValid()) {
        if (interruption_point) interruption_point();
        COutPoint key;
        Coin coin;
        if (!pcursor->ReadKey(key) || !pcursor->ReadValue(coin)) return ReportError("%s: unable to read value", "GetUTXOStats");
        if (!outputs.empty() && key.hash != prevkey) {
            ApplyStats(stats, writer, prevkey, outputs);
            outputs.clear();
        }
        prevkey = key.hash;
        outputs[key.n] = std::move(coin);
        stats.coins_count++;
        pcursor->Advance();
    }
    if (!outputs.empty()) ApplyStats(stats, writer, prevkey, outputs);

    if (ss) stats.hashSerialized = ss->GetHash();
    stats.nDiskSize = view->EstimateDiskSize();
    return true;
}
