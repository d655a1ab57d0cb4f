// The shared regtest chain harness of the node tests.
//
// RegtestHarness gives a test a complete node storage stack in a fresh
// temporary data directory: the regtest parameters selected, the block tree
// database and the chainstate database on real LevelDB, the MWEB database
// view over the chainstate database, one active chainstate in g_chainman and
// the genesis block stored in blk00000.dat and connected by best-chain
// activation.
//
// It mines blocks against the regtest target (scrypt proof of work, bits
// 0x207fffff) and connects them:
//   - MineBlock()/Mine(n): a coinbase-only block paying the harness key
//     (P2WPKH) with the subsidy plus fees; a coinbase height push, a witness
//     commitment and version bit 4, so MWEB locks in at 288 and is active from
//     height 432 (the regtest deployment window of 144 blocks);
//   - blocks carry extra transactions handed in (SpendCoinbase builds a signed
//     P2WPKH spend of a mature coinbase output);
//   - from MWEB activation on every block carries an extension block made by
//     the MWEB library's BlockBuilder (empty, or with the MWEB transactions
//     and peg-ins handed in) and a HogEx built here: input 0 spends the
//     previous HogEx, then the peg-in outputs of the block; output 0 pays the
//     new MWEB amount to the extension block's hog address, further outputs
//     are the extension block's peg-outs. Unless told otherwise, the first
//     MWEB block gets a peg-in (AddPegIn) when it has none: a mature
//     coinbase pays a peg-in output claimed by an MWEB transaction of the
//     harness's MWEB wallet (the MWEB library tests' TestWallet).
//
// MakeBlock() only builds (for tests that feed or mutate blocks);
// ProcessBlock() checks the block and stores it (CChainState::AcceptBlock, as
// a requested block), then activates the best chain with it, which connects
// it (scripts, undo record and all) and makes it the tip. The chainstate has
// no mempool unless a test sets CChainState::m_tx_pool.
// Flush() writes the block index and the coins to disk; Reload() drops the
// in-memory state and loads it back from the databases.
//
// The key contexts are started for the process (test/util/ecc.h).
// Process-wide state (chain selection, options, g_chainman, the block files
// table, g_block_tree_db, the pruning and consistency-check switches) is
// restored or emptied when the harness goes away. One harness at a time.
#ifndef VORN_TEST_UTIL_REGTEST_HARNESS_H
#define VORN_TEST_UTIL_REGTEST_HARNESS_H

#include <amount.h>
#include <chain.h>
#include <consensus/validation.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/Transaction.h>
#include <node/blockmanager.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/util/chain_guards.h>
#include <test/util/script_signer.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <undo.h>
#include <validation.h>
#include <zurer/test/node_test_wallet.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

class CBlockIndex;
class CChainParams;
class CChainState;
class ChainstateManager;

namespace regtest {

//! Blocks signal this version bit; MWEB (deployment 2) uses bit 4 on regtest.
static constexpr int32_t MWEB_SIGNAL_BIT = 4;
//! First height at which MWEB is active on regtest when every block signals.
static constexpr int MWEB_ACTIVATION_HEIGHT = 432;
//! Coinbase outputs can be spent this many blocks later.
static constexpr int COINBASE_MATURITY = 100;

/** What goes into one block besides the coinbase (and the HogEx, which is made here). */
struct BlockContents {
    //! Transactions between the coinbase and the HogEx, in order.
    std::vector<CMutableTransaction> txs;
    //! Fees those transactions pay (added to the coinbase output).
    CAmount fees{0};
    //! MWEB transactions for the extension block, with the peg-ins each claims.
    std::vector<std::pair<mw::Transaction::CPtr, std::vector<PegInCoin>>> mweb_txs;
    //! Block time; 0 = the parent's time + 1.
    uint32_t time{0};
    //! The first MWEB block without MWEB transactions gets a peg-in; false leaves its HogEx without inputs.
    bool first_hogex_pegin{true};
};

/** Block contents holding txs: each one's canonical part as a block transaction (when it has inputs or outputs), its
 *  MWEB part in the extension block with the peg-ins its kernels claim. */
BlockContents ContentsOf(const std::vector<CTransactionRef>& txs, CAmount fees);

/** A spendable transparent output of the harness key. */
struct SpendableOutput {
    COutPoint outpoint;
    CAmount amount{0};
    int height{0};
};

class RegtestHarness
{
public:
    /** A new chain in a fresh temporary data directory. */
    RegtestHarness();
    /**
     * The chain stored in datadir (kept when the harness goes away): loaded
     * when the directory has one (a cut coins flush replayed, the tip at the
     * coins' best block, then stored blocks beyond it connected), else started.
     */
    explicit RegtestHarness(const fs::path& datadir);
    ~RegtestHarness();
    RegtestHarness(const RegtestHarness&) = delete;
    RegtestHarness& operator=(const RegtestHarness&) = delete;

    const CChainParams& Params() const;
    /** The chain manager the chain is kept in; a node context under test is given this one. */
    ChainstateManager& Chainman() const;
    CChainState& Chainstate() const;
    CBlockIndex* Tip() const;
    /** The active chain's block at height, or null. */
    CBlockIndex* BlockAt(int height) const;
    const fs::path& DataDir() const { return m_datadir; }

    /** The harness key and its P2WPKH output script. */
    const test_signer::Key& Key() const { return m_key; }
    const CScript& KeyScript() const { return m_key_script; }

    /** A block on top of prev (the tip by default), mined; not processed. */
    CBlock MakeBlock(const BlockContents& contents = {}, const CBlockIndex* prev = nullptr);
    /** Re-mines the header after a change of the block (recomputing the merkle root unless told not to). */
    void Remine(CBlock& block, bool update_merkle_root = true) const;

    /**
     * Stores the block and activates the best chain; the block's entry when it became the tip, else null with the state set.
     * Activation takes its own lock before the main chain lock: never call these with the main chain lock held.
     */
    CBlockIndex* ProcessBlock(const CBlock& block, BlockValidationState& state) LOCKS_EXCLUDED(g_chain_mutex);
    /** MakeBlock + ProcessBlock; asserts success. */
    CBlockIndex* MineBlock(const BlockContents& contents = {}) LOCKS_EXCLUDED(g_chain_mutex);
    /** Mines n coinbase-only blocks; returns the new tip. */
    CBlockIndex* Mine(int n) LOCKS_EXCLUDED(g_chain_mutex);
    /** Mines until the tip has the given height. */
    CBlockIndex* MineTo(int height) LOCKS_EXCLUDED(g_chain_mutex);

    /** Unspent coinbase outputs of the harness key mature at the next block, oldest first. */
    std::vector<SpendableOutput> MatureCoinbases() const;
    /** The oldest of them, marked as used; throws when there is none. */
    SpendableOutput TakeMatureCoinbase();
    /**
     * Adds a peg-in to the contents: a spend of a mature coinbase to a peg-in
     * output (transparent fee 1000) and the MWEB transaction claiming it,
     * paying the wallet an MWEB output of the peg-in amount minus mweb_fee.
     * Both fees go to the coinbase. Returns the peg-in amount.
     */
    CAmount AddPegIn(BlockContents& contents, CAmount mweb_fee = 1000);
    /** The MWEB outputs the harness wallet received. */
    const std::vector<nodetest::WalletCoin>& MwebCoins() const { return m_mweb_coins; }
    nodetest::TestWallet& MwebWallet() { return m_mweb_wallet; }
    /** A signed P2WPKH spend of the output paying value (minus nothing) to each script in turn. */
    CMutableTransaction Spend(const SpendableOutput& out, const std::vector<CTxOut>& outputs) const;

    /** Books the header in the block index (BlockManager::AddHeaderToIndex, no checks); the entry. */
    CBlockIndex* AddHeader(const CBlock& block);
    /** Writes the block to its blk file and records its transactions (no connection); the entry. */
    CBlockIndex* StoreBlock(const CBlock& block);

    /** The undo payload last written by ProcessBlock. */
    const BlockUndoData& LastUndo() const { return m_last_undo; }

    /** Writes the dirty block index entries, the file statistics, the coins and the MWEB state (FLUSH_ALWAYS). */
    void Flush();
    /** Flush, forget all in-memory state, then load the block index and the chain tip back. */
    void Reload() LOCKS_EXCLUDED(g_chain_mutex);

private:
    /** Stores and connects the genesis block. */
    void StartChain() LOCKS_EXCLUDED(g_chain_mutex);
    /** Loads the block index and the chain (coins' best block, then activation); false when there is no stored chain. */
    bool LoadChain() LOCKS_EXCLUDED(g_chain_mutex);
    /** Finds the harness key's unspent coinbase outputs on the active chain. */
    void RecoverCoinbases();

    OptionManagerGuard m_options;
    ChainParamsGuard m_chain{"regtest"};
    std::optional<TempDir> m_tempdir;
    fs::path m_datadir;
    test_signer::Key m_key{0x51};
    CScript m_key_script;
    BlockUndoData m_last_undo;
    std::vector<SpendableOutput> m_coinbases;
    std::set<COutPoint> m_used_coinbases;
    nodetest::TestWallet m_mweb_wallet;
    std::vector<nodetest::WalletCoin> m_mweb_coins;
    std::vector<nodetest::WalletCoin> m_pending_mweb_coins;
    //! The managers' options before the harness turned the consistency check on.
    const ChainstateManagerOptions m_saved_chain_options;
    const BlockManagerOptions m_saved_block_options;
};

/**
 * A copy of the active chain, taken under the main chain lock, for tests that
 * read it between their own changes of the chain.
 */
CIndexChain ActiveChainCopy();

} // namespace regtest

#endif // VORN_TEST_UTIL_REGTEST_HARNESS_H
