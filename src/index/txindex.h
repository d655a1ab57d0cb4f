// The transaction index: txid -> where the transaction lies in the block files.
#ifndef VORN_INDEX_TXINDEX_H
#define VORN_INDEX_TXINDEX_H

#include <flatfile.h>
#include <index/base.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <uint256.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CBlockTreeDB;

/** A transaction's place: its block's data position and the bytes from the header's end to the transaction. */
struct TxDiskPosition : public FlatFilePos {
    unsigned int nOffsetInBlock{0};

    TxDiskPosition() = default;
    TxDiskPosition(const FlatFilePos& blockIn, unsigned int nOffsetIn) : FlatFilePos(blockIn), nOffsetInBlock(nOffsetIn) {}

    SERIALIZE_METHODS(TxDiskPosition, obj)
    {
        READWRITEAS(FlatFilePos, obj);
        READWRITE(VARINT(obj.nOffsetInBlock));
    }
};

/** indexes/txindex: 't' + txid -> TxDiskPosition, and the best-block locator. */
class TxIndexStore : public IndexDatabase
{
public:
    explicit TxIndexStore(size_t n_cache_size, bool f_memory = false, bool f_wipe = false);

    /** False when the record is absent or does not decode. */
    bool ReadTxPosition(const uint256& txid, TxDiskPosition& pos) const;
    /** One batch, not synced. */
    bool WriteTxPositions(const std::vector<std::pair<uint256, TxDiskPosition>>& v_pos);

    /**
     * Moves the 't' records that older versions kept in the block tree
     * database into this one; the locator is where the block tree's "txindex"
     * flag says they are complete. Resumable; false when interrupted or on a
     * bad record.
     */
    bool MigrateData(CBlockTreeDB& block_tree_db, const CBlockLocator& best_locator);
};

class TxIndex final : public BaseIndex
{
public:
    TxIndex(size_t n_cache_size, bool f_memory = false, bool f_wipe = false);
    ~TxIndex() override;

    /** The transaction and the hash of the block holding it; false when not indexed or unreadable. */
    bool FindTx(const uint256& tx_hash, uint256& block_hash, CTransactionRef& tx) const;

protected:
    bool Init() override;
    bool WriteBlock(const CBlock& block, const CBlockIndex* pindex) override;
    IndexDatabase& Database() const override;
    const char* IndexName() const override { return "txindex"; }

private:
    const std::unique_ptr<TxIndexStore> m_db;
};

/** The process-wide transaction index, when -txindex is set. */
extern std::unique_ptr<TxIndex> g_txindex;

#endif // VORN_INDEX_TXINDEX_H
