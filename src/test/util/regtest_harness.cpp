/*
 * Runs a real regtest chain inside a test process: it opens the block tree and coins databases,
 * builds and mines blocks, and keeps track of the outputs a test can spend. The chain lives in the
 * process-wide g_chainman and g_block_tree_db, which the constructors fill and the destructor
 * clears, while the harness object holds its key, its coin lists and the saved options. Mining
 * goes from MakeBlock, which assembles and solves a block, through ProcessBlock, which validates
 * and connects it, to the coin lists that TakeMatureCoinbase and AddPegIn draw on. StoreBlock and
 * AddHeader bypass that path and put data into the index without CheckBlock or AcceptBlock. Reload
 * writes everything out and rebuilds the same chain from disk.
 */
#include <test/util/regtest_harness.h>

#include <test/util/ecc.h>

#include <blockchecks.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/merkle.h>
#include <hash.h>
#include <mw/models/tx/KernelList.h>
#include <mw/node/BlockBuilder.h>
#include <mw/node/CoinsView.h>
#include <mweb/mweb_db.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <script/interpreter.h>
#include <script/standard.h>
#include <txdb.h>
#include <util/check.h>
#include <util/system.h>
#include <validation.h>

#include <stdexcept>

namespace regtest {

namespace {

constexpr size_t DB_CACHE_BYTES = 1 << 20;
constexpr size_t COINS_DB_CACHE_BYTES = 4 << 20;
constexpr size_t COINS_TIP_BYTES = 8 << 20;

// The output script that commits to an extension block: a version 8 witness program holding its
// hash. MakeBlock puts it in output 0 of the HogEx.
CScript HogAddressScript(const mw::Hash& ext_hash)
{
    return CScript() << OP_8 << std::vector<unsigned char>(ext_hash.vec().begin(), ext_hash.vec().end());
}

/** Opens the chainstate database with the MWEB state of its best block, and an empty tip cache. */
void OpenCoins(CChainState& cs)
{
    cs.OpenCoinsDatabase(COINS_DB_CACHE_BYTES, false, false);
    cs.InitCoinsCache(COINS_TIP_BYTES);
}

// Changes one option and keeps the rest. The constructors copy the old options in their
// initialiser lists, before this runs, so the destructor can put them back.
void EnableConsistencyCheck()
{
    ChainstateManagerOptions options = g_chainman.GetOptions();
    options.check_block_index = true;
    g_chainman.SetOptions(options);
}

} // namespace

// Starts an empty chain in a temporary directory of its own. CBlockTreeDB is given no path, so
// -datadir has to be overridden before StartChain opens the databases.
RegtestHarness::RegtestHarness()
    : m_tempdir(std::in_place), m_datadir(m_tempdir->path()), m_saved_chain_options(g_chainman.GetOptions()),
      m_saved_block_options(g_chainman.m_blockman.GetOptions())
{
    EnsureEccStarted();
    g_option_manager.OverrideOption("-datadir", fs::PathToString(m_datadir));
    const uint160 keyhash = Hash160(m_key.pub33);
    m_key_script = CScript() << OP_0 << std::vector<unsigned char>(keyhash.begin(), keyhash.end());
    EnableConsistencyCheck();
    StartChain();
}

// Opens the chain in a directory the caller owns, or starts one there if the coins database has no
// best block. m_tempdir stays empty in this case.
RegtestHarness::RegtestHarness(const fs::path& datadir)
    : m_datadir(datadir), m_saved_chain_options(g_chainman.GetOptions()), m_saved_block_options(g_chainman.m_blockman.GetOptions())
{
    EnsureEccStarted();
    g_option_manager.OverrideOption("-datadir", fs::PathToString(m_datadir));
    const uint160 keyhash = Hash160(m_key.pub33);
    m_key_script = CScript() << OP_0 << std::vector<unsigned char>(keyhash.begin(), keyhash.end());
    EnableConsistencyCheck();
    if (!LoadChain()) {
        // LoadChain has already created a chainstate and opened the databases when it returns
        // false, so these are dropped before StartChain creates them again.
        UnloadBlockIndexState(g_chainman);
        g_chainman.Reset();
        g_block_tree_db.reset();
        StartChain();
    }
}

// Expects g_chainman to hold no chainstate yet. Leaves genesis connected as the tip, so Tip() is
// not null in a constructed harness.
void RegtestHarness::StartChain()
{
    g_block_tree_db = std::make_unique<CBlockTreeDB>(DB_CACHE_BYTES, false, false);
    g_block_tree_db->WatchStorageFailure(&g_chainman.m_blockman.m_storage_failure);
    OpenCoins(g_chainman.CreateChainstate(nullptr));
    if (!LoadGenesisBlock(Params())) throw std::runtime_error("cannot store the genesis block");
    BlockValidationState state;
    if (!Chainstate().ActivateBestChain(state, Params()) || Tip() == nullptr) {
        throw std::runtime_error("cannot connect the genesis block: " + state.ToString());
    }
}

// Returns false only when the coins database has no best block, meaning that no chain was ever
// flushed there; other failures throw. On false the half-opened state is left for the caller to
// clear.
bool RegtestHarness::LoadChain()
{
    g_block_tree_db = std::make_unique<CBlockTreeDB>(DB_CACHE_BYTES, false, false);
    g_block_tree_db->WatchStorageFailure(&g_chainman.m_blockman.m_storage_failure);
    CChainState& cs = g_chainman.CreateChainstate(nullptr);
    {
        LOCK(g_chain_mutex);
        if (!LoadBlockIndexDB(g_chainman, Params())) throw std::runtime_error("block index load failed");
        cs.OpenCoinsDatabase(COINS_DB_CACHE_BYTES, false, false);
        // An interrupted flush is repaired in the database itself, before the tip cache is put on
        // top of it and the best block is read.
        if (!cs.ReplayBlocks(Params())) throw std::runtime_error("cannot replay a cut coins flush");
        cs.InitCoinsCache(COINS_TIP_BYTES);
        if (cs.CoinsDB().GetBestBlock().IsNull()) return false;
        if (!cs.LoadChainTip(Params())) throw std::runtime_error("coins best block not in the block index");
    }
    // Stored blocks beyond the coins are connected, as at a node's start.
    BlockValidationState state;
    if (!cs.ActivateBestChain(state, Params())) throw std::runtime_error("cannot activate the stored chain: " + state.ToString());
    RecoverCoinbases();
    return true;
}

// Rebuilds the list of spendable coinbase outputs from the chain alone. Outputs already spent are
// missing from the coins tip and are left out. One that was taken but whose spend never got into a
// block becomes available again, since the used marks are cleared too.
void RegtestHarness::RecoverCoinbases()
{
    LOCK(g_chain_mutex);
    m_coinbases.clear();
    m_used_coinbases.clear();
    const CIndexChain& chain = Chainstate().m_chain;
    for (int height = 1; height <= chain.Height(); height++) {
        CBlock block;
        if (!ReadBlockFromDisk(block, chain[height], Params().GetConsensus())) throw std::runtime_error("cannot read a block of the chain");
        const CTransaction& coinbase = *block.vtx[0];
        for (size_t o = 0; o < coinbase.vout.size(); o++) {
            const COutPoint out(coinbase.GetHash(), o);
            if (coinbase.vout[o].scriptPubKey == m_key_script && Chainstate().CoinsTip().HaveCoin(out)) {
                m_coinbases.push_back({out, coinbase.vout[o].nValue, height});
            }
        }
    }
}

RegtestHarness::~RegtestHarness()
{
    // Members, m_tempdir among them, are destroyed after this body, so the chainstate and the
    // block tree database are let go while the directory object still exists.
    UnloadBlockIndexState(g_chainman);
    g_chainman.Reset();
    g_block_tree_db.reset();
    // Pruning ends with the harness; the other options are put back.
    BlockManagerOptions block_options = m_saved_block_options;
    block_options.prune = PruneOptions{};
    g_chainman.m_blockman.SetOptions(block_options);
    g_chainman.m_blockman.m_files.m_check_for_pruning = false;
    fReindexRunning = false;
    fImporting = false;
    g_chainman.SetOptions(m_saved_chain_options);
}

// The leading :: selects the global function; a plain Params() here would call this method again
// without end.
const CChainParams& RegtestHarness::Params() const { return ::Params(); }
ChainstateManager& RegtestHarness::Chainman() const { return g_chainman; }
CChainState& RegtestHarness::Chainstate() const { return Chainman().ActiveChainstate(); }
CBlockIndex* RegtestHarness::Tip() const { return WITH_LOCK(g_chain_mutex, return Chainstate().m_chain.Tip()); }
CBlockIndex* RegtestHarness::BlockAt(int height) const { return WITH_LOCK(g_chain_mutex, return Chainstate().m_chain[height]); }

CIndexChain ActiveChainCopy()
{
    LOCK(g_chain_mutex);
    return ChainActive();
}

// Writes a block to disk and records its transactions without connecting it or judging its
// validity. The lock is taken again inside AddHeader, so g_chain_mutex has to be recursive.
CBlockIndex* RegtestHarness::StoreBlock(const CBlock& block)
{
    LOCK(g_chain_mutex);
    CBlockIndex* pindex = AddHeader(block);
    if (pindex->nStatus & BLOCK_HAVE_DATA) return pindex; // stored before, with its undo record if it has one
    const FlatFilePos pos = g_chainman.m_blockman.m_files.SaveBlockToDisk(block, pindex->nHeight, Chainstate().m_chain, Params(), nullptr);
    if (pos.IsNull()) throw std::runtime_error("cannot store the block");
    Chainstate().RecordBlockTransactions(block, pindex, pos, Params().GetConsensus());
    return pindex;
}

CBlockIndex* RegtestHarness::AddHeader(const CBlock& block)
{
    LOCK(g_chain_mutex);
    return g_chainman.m_blockman.AddHeaderToIndex(block);
}

// Solves the block again after a test has changed it. Clearing fChecked matters because a block
// remembered as checked would skip CheckBlock's tests. Pass false for update_merkle_root to keep a
// deliberately wrong root.
void RegtestHarness::Remine(CBlock& block, bool update_merkle_root) const
{
    if (update_merkle_root) block.hashMerkleRoot = TxMerkleRootOfBlock(block);
    block.fChecked = false;
    block.nNonce = 0;
    while (!CheckProofOfWorkBits(block.ComputeScryptHash(), block.nBits, Params().GetConsensus())) ++block.nNonce;
}

// Builds a solved block on prev, or on the tip when prev is null, without submitting it.
// contents.fees is taken on trust and added to the subsidy, so a wrong sum gives a wrong coinbase
// value.
CBlock RegtestHarness::MakeBlock(const BlockContents& contents, const CBlockIndex* prev)
{
    LOCK(g_chain_mutex);
    if (prev == nullptr) prev = Chainstate().m_chain.Tip();
    const Consensus::Params& consensus = Params().GetConsensus();
    const int height = prev->nHeight + 1;

    CBlock block;
    block.nVersion = BlockVersionFor(prev, consensus) | (1 << MWEB_SIGNAL_BIT);
    block.hashPrevBlock = prev->GetBlockHash();
    block.nTime = contents.time != 0 ? contents.time : prev->nTime + 1;
    block.nBits = GetNextWorkRequired(prev, &block, consensus);

    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    // Heights 1 to 16 encode as a single byte, while a coinbase script needs at least two; OP_0
    // supplies the second.
    coinbase.vin[0].scriptSig = CScript() << height << OP_0;
    coinbase.vout.emplace_back(BlockSubsidyAt(height, consensus) + contents.fees, m_key_script);
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    for (const CMutableTransaction& tx : contents.txs) block.vtx.push_back(MakeTransactionRef(tx));

    if (IsMwebActiveAfter(prev, consensus)) {
        if (!IsMwebActiveAfter(prev->pprev, consensus) && contents.mweb_txs.empty() && contents.first_hogex_pegin) {
            // The first HogEx has no previous HogEx to spend: it needs a peg-in.
            BlockContents with_pegin = contents;
            // This uses up a mature coinbase and throws if there is none. The copy now has an MWEB
            // transaction, so the nested call does not come back here.
            AddPegIn(with_pegin);
            return MakeBlock(with_pegin, prev);
        }
        // The builder works on the tip's MWEB state, so extension blocks only extend the tip.
        if (prev != Chainstate().m_chain.Tip()) throw std::logic_error("extension blocks are built on the tip only");
        mw::BlockBuilder builder(height, Chainstate().CoinsTip().GetMWEBCacheView());
        for (const auto& [mweb_tx, pegins] : contents.mweb_txs) {
            if (!builder.AddTransaction(mweb_tx, pegins)) throw std::logic_error("MWEB transaction refused by the block builder");
        }
        // Built before the HogEx, whose first output commits to the extension block's hash.
        block.mweb_extension = builder.BuildBlock();

        CMutableTransaction hogex;
        hogex.is_hogex = true;
        // Input 0 spends the previous block's HogEx output, which exists only if MWEB was already
        // active for prev. The peg-in outputs of this block follow in block order; the loop starts
        // at 1 to skip the coinbase.
        if (IsMwebActiveAfter(prev->pprev, consensus)) hogex.vin.emplace_back(COutPoint(prev->hogex_hash, 0));
        for (size_t i = 1; i < block.vtx.size(); i++) {
            for (size_t j = 0; j < block.vtx[i]->vout.size(); j++) {
                if (ScriptIsPegIn(block.vtx[i]->vout[j].scriptPubKey)) hogex.vin.emplace_back(COutPoint(block.vtx[i]->GetHash(), j));
            }
        }
        const std::vector<Kernel>& kernels = block.mweb_extension->GetKernels();
        hogex.vout.emplace_back(prev->mweb_amount + KernelSupplyChange(kernels), HogAddressScript(block.mweb_extension->GetHash()));
        for (const Kernel& kernel : kernels) {
            for (const PegOutCoin& pegout : kernel.GetPegOuts()) hogex.vout.emplace_back(pegout.GetAmount(), pegout.GetScriptPubKey());
        }
        // The HogEx goes in last, after the transactions whose peg-in outputs it spends.
        block.vtx.push_back(MakeTransactionRef(std::move(hogex)));
    }

    // The commitment changes the coinbase and so the merkle root; it has to come before Remine,
    // which computes the root and the nonce.
    MakeCoinbaseWitnessCommitment(block, prev, consensus);
    Remine(block);
    return block;
}

// Validates, stores and connects a block, then updates the harness's coin lists. Returns null with
// the reason in state when the block is refused.
CBlockIndex* RegtestHarness::ProcessBlock(const CBlock& block, BlockValidationState& state)
{
    const auto pblock = std::make_shared<const CBlock>(block);
    CBlockIndex* pindex = nullptr;
    {
        LOCK(g_chain_mutex);
        if (!CheckBlock(block, state, Params().GetConsensus())) return nullptr;
        if (!Chainstate().AcceptBlock(pblock, state, Params(), &pindex, true, nullptr, nullptr)) return nullptr;
    }
    if (!Chainstate().ActivateBestChain(state, Params(), pblock)) return nullptr;
    // ActivateBestChain can succeed without choosing this block, for example when it sits on a
    // branch with less work. That also counts as a refusal here, though the block stays stored.
    if (Tip() != pindex) {
        // Activation logged why; the block's entry is marked failed.
        state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "not-connected", "the block did not become the tip");
        return nullptr;
    }
    const int height = pindex->nHeight;

    BlockUndoData undo;
    if (!UndoReadFromDisk(undo, pindex)) throw std::runtime_error("cannot read the undo record back");
    m_last_undo = std::move(undo);
    if (block.mweb_extension) {
        // Peg-in coins wait in the pending list until a connected block holds an output with their
        // ID; only then are they listed as owned.
        for (const nodetest::WalletCoin& coin : m_pending_mweb_coins) {
            for (const Output& out : block.mweb_extension->GetOutputs()) {
                if (out.GetOutputID() == coin.id()) m_mweb_coins.push_back(coin);
            }
        }
    }
    const CTransaction& coinbase = *block.vtx[0];
    for (size_t o = 0; o < coinbase.vout.size(); o++) {
        if (coinbase.vout[o].scriptPubKey == m_key_script) m_coinbases.push_back({COutPoint(coinbase.GetHash(), o), coinbase.vout[o].nValue, height});
    }
    return pindex;
}

CBlockIndex* RegtestHarness::MineBlock(const BlockContents& contents)
{
    BlockValidationState state;
    CBlockIndex* pindex = ProcessBlock(MakeBlock(contents), state);
    if (pindex == nullptr) throw std::runtime_error("mined block refused: " + state.ToString());
    return pindex;
}

// With n of zero or less nothing is mined and the current tip is returned, so MineTo does nothing
// for a height already reached.
CBlockIndex* RegtestHarness::Mine(int n)
{
    CBlockIndex* tip = Tip();
    for (int i = 0; i < n; i++) tip = MineBlock();
    return tip;
}

CBlockIndex* RegtestHarness::MineTo(int height)
{
    return Mine(height - Tip()->nHeight);
}

std::vector<SpendableOutput> RegtestHarness::MatureCoinbases() const
{
    const int next_height = Tip()->nHeight + 1;
    std::vector<SpendableOutput> out;
    for (const SpendableOutput& cb : m_coinbases) {
        // Maturity is judged for the next block, not the tip. With a maturity of 100, an output
        // from height 1 can be spent in block 101, so it is listed once the tip is at 100.
        if (next_height - cb.height >= COINBASE_MATURITY && !m_used_coinbases.count(cb.outpoint)) out.push_back(cb);
    }
    return out;
}

SpendableOutput RegtestHarness::TakeMatureCoinbase()
{
    const std::vector<SpendableOutput> mature = MatureCoinbases();
    if (mature.empty()) throw std::logic_error("no mature coinbase output");
    // Marked at the moment of taking, not when the spend is mined, so two transactions prepared
    // for one block never get the same coin.
    m_used_coinbases.insert(mature[0].outpoint);
    return mature[0];
}

// Adds both halves of a peg-in to contents and returns the amount moved. For a coin of
// 5,000,000,000 and an mweb_fee of 500, the peg-in is 4,999,999,000, the MWEB output
// 4,999,998,500, and fees grow by 1,500.
CAmount RegtestHarness::AddPegIn(BlockContents& contents, CAmount mweb_fee)
{
    static constexpr CAmount TRANSPARENT_FEE = 1000;
    const SpendableOutput coin = TakeMatureCoinbase();
    const CAmount pegin = coin.amount - TRANSPARENT_FEE;
    std::vector<nodetest::WalletCoin> created;
    // The MWEB half comes first because the transparent output's script names its kernel ID.
    const mw::Transaction::CPtr mweb_tx = m_mweb_wallet.Pay({}, {static_cast<uint64_t>(pegin - mweb_fee)}, created, pegin);
    const mw::Hash& kernel_id = mweb_tx->GetKernels().front().GetKernelID();
    contents.txs.push_back(Spend(coin, {CTxOut(pegin, PegInScriptFor(kernel_id))}));
    contents.mweb_txs.emplace_back(mweb_tx, std::vector<PegInCoin>{PegInCoin(pegin, kernel_id)});
    contents.fees += TRANSPARENT_FEE + mweb_fee;
    m_pending_mweb_coins.insert(m_pending_mweb_coins.end(), created.begin(), created.end());
    return pegin;
}

// Signs a one-input spend of a harness key output. SIGHASH_ALL covers the outputs and the witness
// v0 hash covers the amount, so changing either afterwards breaks the signature.
CMutableTransaction RegtestHarness::Spend(const SpendableOutput& out, const std::vector<CTxOut>& outputs) const
{
    CMutableTransaction tx;
    tx.nVersion = 2;
    tx.vin.emplace_back(out.outpoint);
    tx.vout = outputs;
    const uint160 keyhash = Hash160(m_key.pub33);
    const CScript code = CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(keyhash.begin(), keyhash.end()) << OP_EQUALVERIFY
                                   << OP_CHECKSIG;
    const uint256 sighash = SignatureHash(code, tx, 0, SIGHASH_ALL, out.amount, SigVersion::WITNESS_V0);
    tx.vin[0].scriptWitness.stack = {m_key.SignECDSA(sighash, SIGHASH_ALL), m_key.pub33};
    return tx;
}

void RegtestHarness::Flush()
{
    BlockValidationState state;
    if (!Chainstate().FlushStateToDisk(Params(), state, FlushStateMode::FLUSH_ALWAYS)) throw std::runtime_error("flush failed: " + state.ToString());
}

void RegtestHarness::Reload()
{
    // Recent coins may exist only in the tip cache, which goes away with the chainstate, so they
    // are written out first.
    Flush();
    UnloadBlockIndexState(g_chainman);
    g_chainman.Reset();
    g_block_tree_db.reset();
    if (!LoadChain()) throw std::runtime_error("no chain to load");
}

// Turns pool-style transactions into block contents: the transparent part goes to txs, the MWEB
// part to mweb_txs with the peg-ins read from its kernels. A transaction with no transparent
// inputs or outputs adds only its MWEB part. Order is kept, so parents must precede children, and
// fees must be the total for both parts.
BlockContents ContentsOf(const std::vector<CTransactionRef>& txs, CAmount fees)
{
    BlockContents contents;
    for (const CTransactionRef& tx : txs) {
        if (!tx->vin.empty() || !tx->vout.empty()) {
            CMutableTransaction canonical(*tx);
            canonical.mweb_transaction.reset();
            contents.txs.push_back(canonical);
        }
        if (tx->HasMWEBTransaction()) {
            contents.mweb_txs.emplace_back(tx->mweb_transaction, CollectKernelPegIns(tx->mweb_transaction->GetKernels()));
        }
    }
    contents.fees = fees;
    return contents;
}

} // namespace regtest
