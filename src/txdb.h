// The chainstate database (coins and MWEB tables) and the block tree database.
// Record layouts: doc/files.md.
#ifndef VORN_TXDB_H
#define VORN_TXDB_H

#include <chain.h>
#include <coins.h>
#include <dbwrapper.h>
#include <fs.h>
#include <node/fatal_error.h>
#include <uint256.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Consensus {
struct Params;
} // namespace Consensus

namespace mw {
class CoinsViewDB;
} // namespace mw

//! -dbbatchsize default: bytes of coin records per partial flush batch.
static constexpr int64_t DEFAULT_DB_BATCH_SIZE = 16 << 20;
//! -dbcrashratio default: never simulate a crash.
static constexpr int64_t DEFAULT_DB_CRASH_RATIO = 0;

/** How the coins database writes a flush, read from the options at start-up. */
struct CoinsDBOptions {
    //! -dbbatchsize: bytes of coin records per partial batch of a flush.
    int64_t batch_size{DEFAULT_DB_BATCH_SIZE};
    //! -dbcrashratio: after a partial batch, end the process with a chance of 1 in this many (0: never).
    int64_t crash_ratio{DEFAULT_DB_CRASH_RATIO};
};

/** Asked between records by the long loops over a database: stop when it answers true. */
using InterruptCheck = std::function<bool()>;
/** Progress report of a long database operation: title, percent, whether it can resume. */
using ProgressReport = std::function<void(const std::string& title, int percent, bool resume_possible)>;

/** The coins view that reads and writes the chainstate database. */
class CCoinsViewDB final : public CCoinsView
{
public:
    CCoinsViewDB(fs::path ldb_path, size_t cache_size_bytes, bool in_memory, bool wipe);

    /** How the following flushes write. */
    void SetWriteOptions(const CoinsDBOptions& options) { m_write_options = options; }

    /** The MWEB database view over this database, installed by the chainstate after opening. */
    void SetMWEBView(const std::shared_ptr<mw::CoinsViewDB>& mweb_view) { m_mweb_view = mweb_view; }

    bool ReadCoin(const COutPoint& outpoint, Coin& coin) const override;
    bool HaveCoin(const OutputIndex& index) const override;
    /** Whether any coin of txid is stored: one seek to the first key it could have. */
    bool HoldsCoinOfTx(const uint256& txid) const;
    uint256 GetBestBlock() const override;
    std::vector<uint256> HeadBlockHashes() const override;
    /**
     * Writes the dirty coins and the MWEB cache's pending state, and empties
     * the map. Coins beyond -dbbatchsize go out in partial batches marked by
     * the head-blocks record; the MWEB state and the best block go in the
     * final, synced batch, after which superseded MWEB files are removed.
     */
    // REQUIRES: hashBlock is not null; derived_mweb is given when this view has an MWEB view.
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const std::shared_ptr<mw::CoinsViewCache>& derived_mweb) override;
    std::unique_ptr<CCoinsViewCursor> OpenCursor() const override;
    size_t EstimateDiskSize() const override;
    std::shared_ptr<mw::ICoinsView> MWEBView() const override;
    bool GetMWEBCoin(const mw::Hash& output_id, Output& output) const override;

    /**
     * Converts legacy per-transaction records into per-output coin records.
     * False when a record does not decode or when interrupted.
     */
    bool Upgrade(const InterruptCheck& interrupted = {}, const ProgressReport& progress = {});

    /** The underlying store (the MWEB adapters are made over it). */
    CDBStore& Store() { return *m_db; }

    /** The most coin-record bytes (size estimates) the batches of the last BatchWrite held at once. */
    size_t PeakBatchBytes() const { return m_peak_batch_bytes; }

    /**
     * Moves on at the start and at the end of every BatchWrite, so it is odd
     * while one runs: coins read on any thread between two equal even values
     * are what the database holds for as long as the value stays the same.
     */
    uint64_t WriteGeneration() const { return m_write_generation.load(); }

    /** Refuses every write once failure (its owner's storage failure) is set; without one none is refused. */
    void WatchStorageFailure(const StorageFailure* failure) { m_storage_failure = failure; }

private:
    const StorageFailure* m_storage_failure{nullptr};
    CoinsDBOptions m_write_options;
    std::atomic<uint64_t> m_write_generation{0};
    std::unique_ptr<CDBStore> m_db;
    size_t m_peak_batch_bytes{0};
    std::shared_ptr<mw::CoinsViewDB> m_mweb_view;
    fs::path m_ldb_path;
};

/** The block index database: index entries, block-file statistics, flags. */
class CBlockTreeDB : public CDBStore
{
public:
    /** The database in "blocks/index" of the network's data directory; not obfuscated. */
    explicit CBlockTreeDB(size_t cache_size, bool in_memory = false, bool wipe = false);
    virtual ~CBlockTreeDB() = default;

    /** Writes file statistics, the last file number and the entries in one synced batch. Virtual: a seam for failure tests. */
    virtual bool WriteBlockIndexBatch(const std::vector<std::pair<int, const CBlockFileInfo*>>& fileInfo, int nLastFile,
                              const std::vector<const CBlockIndex*>& blockinfo);
    bool ReadFileInfo(int nFile, CBlockFileInfo& info) const;
    bool LastBlockFile(int& nFile) const;
    bool SetReindexFlag(bool fReindexing);
    void IsReindexing(bool& fReindexing) const;
    bool WriteFlag(const std::string& name, bool fValue);
    bool ReadFlag(const std::string& name, bool& fValue) const;

    /** Refuses every write once failure (its owner's storage failure) is set; without one none is refused. */
    void WatchStorageFailure(const StorageFailure* failure) { m_storage_failure = failure; }

    /**
     * Loads every block index record. insertBlockIndex returns the entry of a
     * hash (creating it), null for the null hash. Stops at the first key that
     * is not a block index key; false on an undecodable record or when interrupted.
     */
    bool LoadBlockIndexGuts(const Consensus::Params& consensusParams,
                            const std::function<CBlockIndex*(const uint256&)>& insertBlockIndex,
                            const InterruptCheck& interrupted = {});

private:
    bool Refused() const { return m_storage_failure != nullptr && m_storage_failure->Failed(); }
    const StorageFailure* m_storage_failure{nullptr};
};

#endif // VORN_TXDB_H
