/*
 * Checks the transactions of a block against a coins view and applies them to it, one after
 * another, so that a later transaction can spend an earlier one's outputs. ConnectInputStage
 * drives this: input amounts, relative locks, signature operation cost and scripts are checked
 * before UpdateCoins changes the view and records undo data. Scripts run at once or become jobs
 * for other threads, whose results are not known when the stage returns. A salted cache, shared
 * under its own lock, lets scripts that passed before be skipped. The lock time helpers apply the
 * same kind of finality rules to a transaction meant for the next block.
 */
#include <validation_inputs.h>
#include <validation/input_stage.h>

#include <chain.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/params.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <crypto/sha256.h>
#include <cuckoocache.h>
#include <logging.h>
#include <mw/node/CoinsView.h>
#include <random.h>
#include <script/sigcache.h>
#include <sync.h>
#include <timedata.h>
#include <tinyformat.h>
#include <undo.h>
#include <util/check.h>
#include <util/system.h>

#include <algorithm>
#include <optional>
#include <memory>
#include <utility>

namespace {

// Callers hold the main chain lock; this lock of its own keeps the table and
// its salt consistent for any caller and is never contended under it.
Mutex g_script_cache_mutex;
//! Salted with one random value written twice (one full SHA-256 block).
CDigestSHA256 g_script_cache_hasher GUARDED_BY(g_script_cache_mutex);
//! Entry: every input script of this witness hash passed under these flags.
SignatureCacheTable g_script_execution_cache GUARDED_BY(g_script_cache_mutex);

// Hashes salt, witness hash and flags into the key, so a pass under one set of flags never answers
// for another. The witness hash is used because the witness is part of what the scripts verify.
// The salted hasher is copied, leaving the shared one ready for the next key.
uint256 ScriptCacheKey(const CTransaction& tx, uint32_t flags) EXCLUSIVE_LOCKS_REQUIRED(g_script_cache_mutex)
{
    unsigned char flag_bytes[4];
    // The flags are written low byte first whatever the machine's byte order: 0x00000205 gives the
    // bytes 05 02 00 00.
    for (int i = 0; i < 4; ++i) flag_bytes[i] = static_cast<unsigned char>(flags >> (8 * i));
    uint256 key;
    CDigestSHA256(g_script_cache_hasher).Write(tx.GetWitnessTxid().begin(), 32).Write(flag_bytes, sizeof(flag_bytes)).Finish(key.begin());
    return key;
}

} // namespace

// Verifies one input, possibly on a worker thread. FinishInit comes first because a deferred
// transaction has only its spent outputs so far; the checker needs the digests. The script error
// stays in the object for the caller to read after a failure.
bool CScriptCheck::operator()()
{
    Assert(m_tx != nullptr && m_txdata != nullptr);
    m_txdata->FinishInit(*m_tx);
    const CTxIn& txin = m_tx->vin[m_input_index];
    const CTxOut& spent = m_txdata->m_spent_outputs[m_input_index];
    const CachingTransactionSignatureChecker checker(m_tx, m_input_index, spent.nValue, m_store_in_sig_cache, *m_txdata);
    return VerifyScript(txin.scriptSig, spent.scriptPubKey, &txin.scriptWitness, m_flags, checker, &m_error);
}

// std::swap exchanges the whole objects through their move operations and does not call this
// member, so there is no recursion.
void CScriptCheck::swap(CScriptCheck& other) noexcept
{
    std::swap(*this, other);
}

// Sets the salt and the table size together under the lock. A new salt makes keys computed earlier
// unmatchable, so this belongs before the first script check.
uint32_t InitScriptCheckCacheWithSize(int64_t max_size_mib)
{
    LOCK(g_script_cache_mutex);
    const uint256 nonce = RandomHash256();
    g_script_cache_hasher.Reset().Write(nonce.begin(), 32).Write(nonce.begin(), 32);
    // Clang's thread safety analysis looks at a lambda body without the locks of the enclosing
    // function, hence the pointer taken here while the lock is held.
    SignatureCacheTable* const table = &g_script_execution_cache;
    return SizeCacheFromOption(max_size_mib, "script execution cache", [table](uint32_t requested) { return table->Setup(requested); });
}

void InitScriptCheckCache()
{
    InitScriptCheckCacheWithSize(g_option_manager.ReadIntOption("-maxsigcachesize", DEFAULT_MAX_SIG_CACHE_SIZE));
}

// Needs a chain with a tip. With the tip at height 100 the test height is 101, so a height lock of
// 100 has passed, while one of 101 has not. Negative flags are treated as none.
bool CheckTxFinalAtTip(const CIndexChain& active_chain, const CTransaction& tx, int flags)
{
    const CBlockIndex* tip = Assert(active_chain.Tip());
    flags = std::max(flags, 0);
    // The transaction would enter the block after the tip.
    const int block_height = active_chain.Height() + 1;
    const int64_t block_time = (flags & LOCKTIME_MEDIAN_TIME_PAST) ? tip->GetMedianTimePast() : NetworkAdjustedTime();
    return IsTxFinalAt(tx, block_height, block_time);
}

// Stored lock points hold only while the block they were derived from is in the active chain.
// After a reorganisation removes that block they must be calculated again.
bool TestLockPointValidity(const CIndexChain& active_chain, const LockPoints& lp)
{
    // Without an input block the points depend on no chain position.
    if (lp.maxInputBlockEntry == nullptr) return true;
    return active_chain.Contains(lp.maxInputBlockEntry);
}

// Tells whether the relative locks would allow the transaction in the block after tip. With
// existing lock points neither the coins view nor the inputs are read, so the caller must first
// know that those points still hold. Otherwise they are calculated, and stored if lp is given.
bool CheckSequenceLocks(CBlockIndex* tip, const CCoinsView& coins_view, const CTransaction& tx, int flags,
                        LockPoints* lp, bool use_existing_lock_points)
{
    Assert(tip != nullptr);

    // The block the transaction would enter: only its parent and height are read.
    CBlockIndex index;
    index.pprev = tip;
    index.nHeight = tip->nHeight + 1;

    std::pair<int, int64_t> lock_pair;
    if (use_existing_lock_points) {
        Assert(lp);
        lock_pair = {lp->heightLock, lp->timeLock};
    } else {
        std::vector<int> prev_heights(tx.vin.size());
        for (size_t i = 0; i < tx.vin.size(); ++i) {
            Coin coin;
            if (!coins_view.ReadCoin(tx.vin[i].prevout, coin) || coin.IsSpent()) {
                LogFormatted("ERROR: %s: Missing input\n", "CheckSequenceLocks");
                return false;
            }
            // An unconfirmed output is taken to confirm in the next block.
            prev_heights[i] = coin.nHeight == MEMPOOL_HEIGHT ? index.nHeight : static_cast<int>(coin.nHeight);
        }
        lock_pair = CalculateSequenceLocks(tx, flags, prev_heights, index);
        if (lp) {
            lp->heightLock = lock_pair.first;
            lp->timeLock = lock_pair.second;
            // Inputs without a relative lock now have height 0; unconfirmed
            // inputs stay at the next height and name no block.
            int max_input_height = 0;
            // With the tip at 500 and heights of 0, 480 and 501 left here, the result is 480 and
            // block 480 is remembered. If only 0 and 501 remain, height 0 selects the genesis
            // block.
            for (const int height : prev_heights) {
                if (height != index.nHeight) max_input_height = std::max(max_input_height, height);
            }
            lp->maxInputBlockEntry = tip->GetAncestor(max_input_height);
        }
    }
    return EvaluateSequenceLocks(index, lock_pair);
}

// Returns true for a coinbase, on a cache hit, when the scripts passed, or when jobs were merely
// appended to pvChecks. In that last case the verdict comes from running the jobs. The jobs keep
// pointers to tx and txdata, so both must outlive them.
bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs, unsigned int flags,
                       bool cache_sig_store, bool cache_full_script_store, PrecomputedTransactionData& txdata,
                       std::vector<CScriptCheck>* pvChecks)
{
    if (tx.IsCoinBase()) return true;

    if (pvChecks) pvChecks->reserve(tx.vin.size());

    uint256 key;
    {
        LOCK(g_script_cache_mutex);
        key = ScriptCacheKey(tx, flags);
        // A caller that does not store results also lets the hit be erased, freeing the slot. A
        // hit returns before txdata is filled, so callers cannot count on it being ready
        // afterwards.
        if (g_script_execution_cache.Contains(key, !cache_full_script_store)) return true;
    }

    // Data prepared by an earlier call for the same transaction is reused, since the spent outputs
    // do not depend on the flags.
    if (!txdata.m_spent_outputs_ready) {
        std::vector<CTxOut> spent_outputs;
        spent_outputs.reserve(tx.vin.size());
        for (const CTxIn& txin : tx.vin) {
            const Coin& coin = inputs.CoinAt(txin.prevout);
            // Missing or spent inputs are a caller's error here, not an invalid transaction:
            // Consensus::CheckTxInputs has to pass first.
            Assert(!coin.IsSpent());
            spent_outputs.emplace_back(coin.out);
        }
        // Deferred: the digests are hashed by the threads that run the jobs.
        if (pvChecks) {
            txdata.InitDeferred(tx, std::move(spent_outputs));
        } else {
            txdata.Init(tx, std::move(spent_outputs));
        }
    }
    Assert(txdata.m_spent_outputs.size() == tx.vin.size());

    for (unsigned int i = 0; i < tx.vin.size(); ++i) {
        CScriptCheck check(tx, i, flags, cache_sig_store, txdata);
        if (pvChecks) {
            pvChecks->emplace_back(std::move(check));
            continue;
        }
        if (check()) continue;

        // Tell a policy-only failure from a consensus one by checking again
        // without the non-mandatory flags. The first run's error is reported.
        if (flags & STANDARD_NOT_MANDATORY_VERIFY_FLAGS) {
            CScriptCheck mandatory_only(tx, i, flags & ~STANDARD_NOT_MANDATORY_VERIFY_FLAGS, cache_sig_store, txdata);
            if (mandatory_only()) {
                return state.MarkInvalid(TxValidationResult::TX_NONSTANDARD,
                                         strprintf("non-mandatory-script-verify-flag (%s)", ScriptErrorText(check.GetScriptError())));
            }
        }
        return state.MarkInvalid(TxValidationResult::TX_CONSENSUS,
                                 strprintf("mandatory-script-verify-flag-failed (%s)", ScriptErrorText(check.GetScriptError())));
    }

    // Only scripts that were run here are recorded. Deferred jobs have not been run yet, and
    // caching them now would let a failing script pass later.
    if (cache_full_script_store && !pvChecks) {
        LOCK(g_script_cache_mutex);
        g_script_execution_cache.Insert(key);
    }
    return true;
}

// Requires inputs already checked as present and unspent, since a failed spend asserts. The undo
// record gets one coin per input in the order of tx.vin, which is the order needed to restore
// them; a coinbase adds none.
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, CTxUndo& txundo, int nHeight)
{
    if (!tx.IsCoinBase()) {
        txundo.vprevout.reserve(tx.vin.size());
        for (const CTxIn& txin : tx.vin) {
            txundo.vprevout.emplace_back();
            const bool is_spent = inputs.SpendOutput(txin.prevout, &txundo.vprevout.back());
            Assert(is_spent);
        }
    }
    AddTxOutputsToCache(inputs, tx, nHeight);
    if (tx.HasMWEBTransaction()) {
        // Hold the layer for the call.
        const std::shared_ptr<mw::CoinsViewCache> mweb_view = inputs.GetMWEBCacheView();
        Assert(mweb_view != nullptr);
        mweb_view->ApplyUnconfirmedTx(tx.mweb_transaction);
    }
}

// For callers that never need to reverse the change: the undo data is dropped on return.
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, int nHeight)
{
    CTxUndo txundo;
    UpdateCoins(tx, inputs, txundo, nHeight);
}

// Always returns false, so a caller can refuse and return in one statement. The refusal is logged
// only in CONNECT mode; otherwise it is just recorded in state.
bool RefuseBlock(BlockValidationState& state, InputStageMode mode, BlockValidationResult result, const std::string& reason,
                 const std::string& debug, const std::string& what)
{
    state.MarkInvalid(result, reason, debug);
    if (mode == InputStageMode::CONNECT) LogBlockRefusal(what, state);
    return false;
}

void LogBlockRefusal(const std::string& what, const BlockValidationState& state)
{
    ReportError("%s: %s: %s", "ConnectBlock", what, state.ToString());
}

// Lays out one flat list of keys per block, inputs before outputs within each transaction. A
// coinbase with one spendable and one unspendable output, then a transaction with 3 inputs and 2
// spendable outputs, gives begin 0, 1, 6 and outputs 0, 4.
BlockCoinKeys::BlockCoinKeys(const CBlock& block)
{
    size_t count = 0;
    // An upper bound, as unspendable outputs are counted too but get no key.
    for (const CTransactionRef& tx : block.vtx) count += (tx->IsCoinBase() ? 0 : tx->vin.size()) + tx->vout.size();
    keys.reserve(count);
    begin.reserve(block.vtx.size() + 1);
    outputs.reserve(block.vtx.size());
    for (const CTransactionRef& tx : block.vtx) {
        begin.push_back(keys.size());
        if (!tx->IsCoinBase()) {
            for (const CTxIn& txin : tx->vin) keys.emplace_back(txin.prevout);
        }
        outputs.push_back(keys.size());
        const uint256& txid = tx->GetHash();
        for (size_t o = 0; o < tx->vout.size(); o++) {
            // An unspendable output never enters a cache (AddCoin drops it).
            if (!tx->vout[o].scriptPubKey.IsProvablyUnspendable()) keys.emplace_back(txid, static_cast<uint32_t>(o));
        }
    }
    // The closing entry gives the last transaction an end as well, so begin[i + 1] is valid for
    // every index of the block.
    begin.push_back(keys.size());
}

// On failure the view already holds the changes of the transactions before the refused one, so the
// caller must discard it. On success with deferred scripts, the block is accepted only once the
// jobs have passed too. The totals in out are added to, not reset.
bool ConnectInputStage(const CBlock& block, BlockValidationState& state, const CBlockIndex* pindex, CCoinsViewCache& view,
                       const Consensus::Params& consensus, const InputStageOptions& options, InputStageMode mode, InputStageResult& out,
                       std::vector<CScriptCheck>& jobs, ScriptCheckControl* control, const BlockCoinKeys* keys)
{
    std::optional<BlockCoinKeys> own_keys;
    if (keys == nullptr) keys = &own_keys.emplace(block);
    Assert(keys->begin.size() == block.vtx.size() + 1);
    const unsigned int flags = options.flags;
    const bool check_scripts = options.scripts != ScriptChecks::SKIP;
    const bool defer_scripts = options.scripts == ScriptChecks::DEFERRED;
    const bool check_only = options.check_only;
    // No transaction may overwrite an unspent one (BIP30), unless the BIP34 block
    // below vouches that every coinbase is unique.
    Assert(pindex->pprev);
    // The ancestor is looked up from the parent, so it is null while the parent is below
    // nBip34Height. The block at that very height therefore still gets the overwrite check.
    const CBlockIndex* pindexBIP34height = pindex->pprev->GetAncestor(consensus.nBip34Height);
    const bool enforce_bip30 = !(pindexBIP34height && pindexBIP34height->GetBlockHash() == consensus.hashBip34Block);
    if (enforce_bip30) {
        for (size_t i = 0; i < block.vtx.size(); i++) {
            const CTransaction& tx = *block.vtx[i];
            // Advances only past spendable outputs, matching how the keys were built. For
            // spendable, unspendable, spendable, the first and third outputs use consecutive keys,
            // while the second builds its own outpoint.
            size_t next_key = keys->outputs[i];
            for (size_t o = 0; o < tx.vout.size(); o++) {
                const bool spendable = !tx.vout[o].scriptPubKey.IsProvablyUnspendable();
                if (spendable ? view.HaveCoinAt(keys->keys[next_key++]) : view.HaveCoin(COutPoint(tx.GetHash(), static_cast<uint32_t>(o)))) {
                    return RefuseBlock(state, mode, BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-txns-BIP30", "",
                                       "tried to overwrite transaction");
                }
            }
        }
    }

    const int lock_time_flags = pindex->nHeight >= consensus.nCsvHeight ? LOCKTIME_VERIFY_SEQUENCE : 0;
    //! Script checks gathered before they go to the queue.
    constexpr size_t SCRIPT_CHECK_HANDOFF = 16;
    // Sized once before the loop because deferred jobs point into these elements; growing the
    // vector later would move them.
    out.txsdata.resize(block.vtx.size());
    // The coinbase has no undo entry, so vtx[i] belongs to tx_undos[i - 1]. The block must hold at
    // least one transaction, or the subtraction would wrap around.
    out.blockundo.tx_undos.reserve(block.vtx.size() - 1);
    int64_t nSigOpsCost = 0;
    for (size_t i = 0; i < block.vtx.size(); i++) {
        const CTransaction& tx = *block.vtx[i];
        const bool is_coinbase = tx.IsCoinBase();
        out.inputs += tx.vin.size();
        // The lookups below carry the hashes computed once for the block into every map they reach.
        const CCoinsViewCache::ScopedKeys scoped_keys(view, keys->keys.data() + keys->begin[i], keys->begin[i + 1] - keys->begin[i]);

        if (!is_coinbase) {
            CAmount txfee = 0;
            TxValidationState tx_state;
            if (!Consensus::CheckTxInputs(tx, tx_state, view, pindex->nHeight, txfee)) {
                return RefuseBlock(state, mode, BlockValidationResult::BLOCK_CONSENSUS_RULE, tx_state.GetRejectReason(),
                                   tx_state.GetDebugMessage(), "Consensus::CheckTxInputs on " + tx.GetHash().ToText());
            }
            out.fees += txfee;
            // Tested after each addition, so the running total stays within the money range and
            // cannot creep towards overflow over many transactions.
            if (!MoneyRange(out.fees)) {
                return RefuseBlock(state, mode, BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-txns-accumulated-fee-outofrange", "",
                                   "accumulated fee in the block out of range");
            }

            std::vector<int> prevheights(tx.vin.size());
            // An input created earlier in this block reports this block's height, because
            // UpdateCoins added it with pindex->nHeight.
            for (size_t j = 0; j < tx.vin.size(); j++) prevheights[j] = view.CoinAt(tx.vin[j].prevout).nHeight;
            if (!CheckTxSequenceLocks(tx, lock_time_flags, prevheights, *pindex)) {
                return RefuseBlock(state, mode, BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-txns-nonfinal", "",
                                   "contains a non-BIP68-final transaction");
            }
        }

        // Counted before UpdateCoins, because the cost of P2SH and witness inputs depends on the
        // outputs they spend. A total of exactly the maximum is allowed.
        nSigOpsCost += GetTransactionSigOpCost(tx, view, flags);
        if (nSigOpsCost > MAX_BLOCK_SIGOPS_COST) {
            return RefuseBlock(state, mode, BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-blk-sigops", "", "too many sigops");
        }

        if (!is_coinbase && check_scripts) {
            TxValidationState tx_state;
            // A check-only pass stores signatures and whole-script results, which a later
            // connection can then use. A real connection stores neither and consumes the hits it
            // finds.
            if (!CheckInputScripts(tx, tx_state, view, flags, check_only, check_only, out.txsdata[i], defer_scripts ? &jobs : nullptr)) {
                return RefuseBlock(state, mode, BlockValidationResult::BLOCK_CONSENSUS_RULE, tx_state.GetRejectReason(),
                                   tx_state.GetDebugMessage(), "CheckInputScripts on " + tx.GetHash().ToText());
            }
            // Handed over a few at a time: one lock and one wake-up per batch, not per transaction.
            if (control != nullptr && jobs.size() >= SCRIPT_CHECK_HANDOFF) {
                // With four inputs per transaction, the fourth one brings the count to 16 and
                // triggers the handover; a transaction with 40 inputs goes over in one batch. The
                // clear gives the moved-from vector a known empty state.
                control->Add(std::move(jobs));
                jobs.clear();
            }
        }

        // Receives the coinbase's empty undo record, which is thrown away so that the block undo
        // lists only transactions with inputs to restore.
        CTxUndo coinbase_undo;
        UpdateCoins(tx, view, i == 0 ? coinbase_undo : out.blockundo.tx_undos.emplace_back(), pindex->nHeight);
    }
    // Hands over what is left below the batch size. Without a control, the jobs stay in the vector
    // for the caller to run.
    if (control != nullptr) {
        control->Add(std::move(jobs));
        jobs.clear();
    }
    return true;
}
