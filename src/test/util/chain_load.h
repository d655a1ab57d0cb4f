// The node's start-up chain load and block import, run on the test's thread.
//
// StartupChain opens the data directory's chain the way start-up will: the
// chain-load attempt (chainstate created, block index state unloaded, the
// block tree database opened anew, the block index loaded, the genesis block
// stored unless reindexing, the coins database opened, legacy coins upgraded,
// an interrupted flush replayed, the coins cache created and the chain tip
// loaded; then the block index rewound and the last blocks verified), and
// the import thread's work (the reindex loop over blk00000.dat, blk00001.dat,
// ... until one is missing, then -loadblock files, then activation).
//
// Regtest is selected, -datadir names the directory and the key contexts are
// started for the process. Everything is unloaded when the object goes away
// (after a full flush when a chain is loaded). One at a time, and not beside a
// RegtestHarness.
//
// BuildBusyChain stores a regtest chain whose blocks create many coins and,
// past MWEB activation, MWEB outputs; Summarize describes the coins and MWEB
// state of the active chainstate so that two nodes can be compared.
#ifndef VORN_TEST_UTIL_CHAIN_LOAD_H
#define VORN_TEST_UTIL_CHAIN_LOAD_H

#include <fs.h>
#include <mw/models/crypto/Hash.h>
#include <uint256.h>
#include <test/util/chain_guards.h>
#include <test/util/state_guards.h>
#include <validation.h>

#include <cstddef>
#include <string>
#include <vector>

class CTxMemPool;

namespace chain_load {

struct LoadOptions {
    //! -reindex: wipe the block tree and the coins and rebuild them from the blk files.
    bool reindex{false};
    //! -reindex-chainstate: wipe the coins only and connect the stored blocks again.
    bool reindex_chainstate{false};
    //! -checklevel and -checkblocks of the start-up verification.
    int check_level{DEFAULT_CHECKLEVEL};
    int check_blocks{DEFAULT_CHECKBLOCKS};
    size_t block_tree_cache{size_t{1} << 20};
    size_t coins_db_cache{size_t{4} << 20};
    size_t coins_tip_cache{size_t{8} << 20};
    CTxMemPool* mempool{nullptr};
};

/** The tip, the coins and the MWEB state of a chainstate as flushed. */
struct ChainSummary {
    int height{-1};
    uint256 tip;
    uint256 coins_hash;
    mw::Hash mweb_header;
    mw::Hash output_root;
    mw::Hash leafset_root;
    uint64_t mweb_leaves{0};

    bool operator==(const ChainSummary& other) const;
    std::string ToString() const;
};

/** Flushes the active chainstate and describes it. */
ChainSummary Summarize();

/**
 * Stores a regtest chain up to the height in the (empty) directory: from height
 * 101 each block spends a mature coinbase into 100 outputs, or, past MWEB
 * activation in every tenth block, pegs it in. The flushed chain's summary.
 */
ChainSummary BuildBusyChain(const fs::path& datadir, int height);

class StartupChain
{
public:
    explicit StartupChain(const fs::path& datadir, const std::string& chain = "regtest");
    ~StartupChain();
    StartupChain(const StartupChain&) = delete;
    StartupChain& operator=(const StartupChain&) = delete;

    /** The chain-load attempt; empty on success, else start-up's user error. */
    std::string Load(const LoadOptions& options = {});
    /** The import thread's work: the reindex loop when reindexing, the files, then activation. */
    void Import(const std::vector<fs::path>& loadblock_files = {});
    /** Load, then Import; empty on success, else the load's user error. */
    std::string Start(const LoadOptions& options = {});

    CChainState& Chainstate() const;
    CBlockIndex* Tip() const;

    /** Flushes everything and forgets the chain, as shutdown does. */
    void Unload();

private:
    OptionManagerGuard m_options;
    ChainParamsGuard m_chain;
    bool m_loaded{false};
};

} // namespace chain_load

#endif // VORN_TEST_UTIL_CHAIN_LOAD_H
