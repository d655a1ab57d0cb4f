// Views of the MWEB state: unspent outputs, the output MMR, the leaf set and
// the best MWEB header. A database view sits at the bottom; caches layer on it.
#ifndef VORN_MW_NODE_COINSVIEW_H
#define VORN_MW_NODE_COINSVIEW_H

#include <mw/db/DBWrapper.h>
#include <mw/file/FilePath.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/MMR.h>
#include <mw/mmr/PMMR.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/BlockUndo.h>
#include <mw/models/block/Header.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/tx/UTXO.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class UtxoTable;

namespace mw {

/** One recorded change of an output: an add (non-null record) or a spend (null). */
struct CoinAction {
    UTXO::CPtr pUTXO;
};

/** Pending adds and spends per output id, in recording order. */
class CoinsViewUpdates
{
public:
    using Ptr = std::shared_ptr<CoinsViewUpdates>;

    void AddUTXO(const UTXO::CPtr& pUTXO) { AddAction(pUTXO->GetOutputID(), CoinAction{pUTXO}); }
    void SpendUTXO(const mw::Hash& output_id) { AddAction(output_id, CoinAction{nullptr}); }
    void AddAction(const mw::Hash& output_id, CoinAction action) { m_actions[output_id].push_back(std::move(action)); }
    std::vector<CoinAction> GetActions(const mw::Hash& output_id) const;
    const std::unordered_map<mw::Hash, std::vector<CoinAction>>& GetActionsMap() const noexcept { return m_actions; }
    bool IsEmpty() const noexcept { return m_actions.empty(); }
    void Clear() { m_actions.clear(); }

private:
    std::unordered_map<mw::Hash, std::vector<CoinAction>> m_actions;
};

/** Abstract view of the MWEB state. */
class ICoinsView : public std::enable_shared_from_this<ICoinsView>
{
public:
    using Ptr = std::shared_ptr<ICoinsView>;
    using CPtr = std::shared_ptr<const ICoinsView>;

    ICoinsView(const mw::Header::CPtr& pBestHeader, const mw::DBWrapper::Ptr& pDBWrapper)
        : m_pBestHeader(pBestHeader), m_pDatabase(pDBWrapper) {}
    virtual ~ICoinsView() = default;

    virtual bool IsCache() const noexcept = 0;
    /** The unspent output with this id, or null. */
    virtual UTXO::CPtr GetUTXO(const mw::Hash& output_id) const = 0;
    virtual void WriteBatch(const std::unique_ptr<mw::DBBatch>& batch, const CoinsViewUpdates& updates, const mw::Header::CPtr& pHeader) = 0;
    virtual ILeafSet::Ptr GetLeafSet() const noexcept = 0;
    virtual mmr::IMMR::Ptr GetOutputPMMR() const noexcept = 0;
    virtual bool HasUTXO(const mw::Hash& output_id) const = 0;
    /** Deletes files older than the committed state (database views only). */
    virtual void RemoveOldFiles() const = 0;

    mw::Header::CPtr GetBestHeader() const noexcept { return m_pBestHeader; }
    void SetBestHeader(const mw::Header::CPtr& pHeader) noexcept { m_pBestHeader = pHeader; }
    const mw::DBWrapper::Ptr& GetDatabase() const noexcept { return m_pDatabase; }

private:
    mw::Header::CPtr m_pBestHeader;
    mw::DBWrapper::Ptr m_pDatabase;
};

/** In-memory layer that collects adds and spends over a base view. */
class CoinsViewCache : public ICoinsView
{
public:
    using Ptr = std::shared_ptr<CoinsViewCache>;

    explicit CoinsViewCache(const ICoinsView::Ptr& pBase);

    bool IsCache() const noexcept final { return true; }
    UTXO::CPtr GetUTXO(const mw::Hash& output_id) const final;
    void WriteBatch(const std::unique_ptr<mw::DBBatch>& batch, const CoinsViewUpdates& updates, const mw::Header::CPtr& pHeader) final;
    ILeafSet::Ptr GetLeafSet() const noexcept final { return m_pLeafSet; }
    mmr::IMMR::Ptr GetOutputPMMR() const noexcept final { return m_pOutputPMMR; }
    /** The newest pending action for the id is an add (the base is not asked). */
    bool HasUTXO(const mw::Hash& output_id) const final;
    /** The newest pending action for the id is a spend (the base is not asked). */
    bool HasSpendInCache(const mw::Hash& output_id) const;
    void RemoveOldFiles() const final { m_pBase->RemoveOldFiles(); }

    /** Adds an output at a height; throws ValidationException (DUPLICATES) when present. */
    void AddUTXO(uint64_t header_height, const Output& output);
    /** Spends an output; throws ValidationException (UTXO_MISSING) when absent. */
    UTXO SpendUTXO(const mw::Hash& output_id);
    /** Adds a transaction's outputs, then spends its inputs. */
    void ApplyUnconfirmedTx(const mw::Transaction::CPtr& pTx);

    /**
     * Connects a block: checks its kernel sums, adds its outputs, spends its
     * inputs and checks the roots and output count against its header.
     * Throws ValidationException; the cache is then part-way and must be dropped.
     */
    // REQUIRES: pBlock is not null.
    mw::BlockUndo::CPtr ApplyBlock(const mw::Block::CPtr& pBlock);
    /**
     * Takes the best block off again with the undo data ApplyBlock returned.
     * Throws ValidationException: DUPLICATES when a restored output is still
     * unspent, UTXO_MISSING when an output to remove is absent, MMR_MISMATCH
     * when the state does not match the previous header; the cache is then
     * part-way and must be dropped.
     */
    // REQUIRES: pUndo is not null.
    void UndoBlock(const mw::BlockUndo::CPtr& pUndo);
    /**
     * Assembles the block that follows the best header from the transactions,
     * applying them to this cache (whose best header stays). Use a throw-away cache.
     */
    std::shared_ptr<mw::Block> BuildNextBlock(uint64_t height, const std::vector<mw::Transaction::CPtr>& transactions);

    /** Writes everything pending into the base, with the batch when the base is the database. */
    void FlushToBase(const std::unique_ptr<mw::DBBatch>& batch);

    /** Something is waiting to be flushed (also a rewind that left the header null). */
    bool HasPendingChanges() const noexcept { return m_pending; }
    void MarkPending() noexcept { m_pending = true; }

    const ICoinsView::Ptr& GetBase() const noexcept { return m_pBase; }

private:
    ICoinsView::Ptr m_pBase;
    LeafSetCache::Ptr m_pLeafSet;
    mmr::PMMRCache::Ptr m_pOutputPMMR;
    CoinsViewUpdates::Ptr m_pUpdates;
    bool m_pending{false};
};

/** The MWEB state stored on disk: the bottom layer of every view stack. */
class CoinsViewDB : public ICoinsView
{
public:
    using Ptr = std::shared_ptr<CoinsViewDB>;

    /**
     * Opens the leaf set and output MMR files named by the latest MMR state
     * record and checks them against the best header (when there is one).
     * Throws FileException when they do not match it.
     */
    static CoinsViewDB::Ptr Load(const FilePath& datadir, const mw::Header::CPtr& pBestHeader, const mw::DBWrapper::Ptr& pDBWrapper);

    bool IsCache() const noexcept final { return false; }
    UTXO::CPtr GetUTXO(const mw::Hash& output_id) const final;
    /** Queues the unspent-output puts and deletes into the batch (required). */
    // REQUIRES: pBatch is not null.
    void WriteBatch(const std::unique_ptr<mw::DBBatch>& pBatch, const CoinsViewUpdates& updates, const mw::Header::CPtr& pHeader) final;
    ILeafSet::Ptr GetLeafSet() const noexcept final { return m_pLeafSet; }
    mmr::IMMR::Ptr GetOutputPMMR() const noexcept final { return m_pOutputPMMR; }
    bool HasUTXO(const mw::Hash&) const final { return false; }
    /** Deletes the leaf-set and hash files older than the committed state record. */
    void RemoveOldFiles() const final;

private:
    CoinsViewDB(const mw::Header::CPtr& pBestHeader, const mw::DBWrapper::Ptr& pDBWrapper,
                const LeafSet::Ptr& pLeafSet, const mmr::PMMR::Ptr& pOutputPMMR)
        : ICoinsView(pBestHeader, pDBWrapper), m_pLeafSet(pLeafSet), m_pOutputPMMR(pOutputPMMR) {}

    static UTXO::CPtr GetUtxoFromTable(const UtxoTable& table, const mw::Hash& output_id);
    static void PutUtxo(UtxoTable& table, const UTXO::CPtr& pUTXO);
    static void RemoveUtxo(UtxoTable& table, const mw::Hash& output_id);

    LeafSet::Ptr m_pLeafSet;
    mmr::PMMR::Ptr m_pOutputPMMR;
};

/** One transaction holding the inputs, outputs and kernels of all (sorted when more than one). */
mw::Transaction::CPtr AggregateTransactions(const std::vector<mw::Transaction::CPtr>& transactions);

/**
 * Checks the kernel sums of a block body. The block's own kernel offset is the
 * header's minus the previous header's. Throws ValidationException (BLOCK_SUMS).
 */
void CheckBlockSums(const TxBody& body, const BlindingFactor& header_offset, const BlindingFactor& prev_offset);

} // namespace mw

#endif // VORN_MW_NODE_COINSVIEW_H
