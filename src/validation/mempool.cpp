/*
 * Admits transactions to the memory pool and refills it after a reorganization. The public calls
 * go through AcceptOne, which splits a pool aggregate holding the transaction, and on to
 * AcceptAlone, where a MemPoolAccept worker runs policy, fee and script checks before insertion.
 * The steps share a Workspace of findings and an ATMPArgs with the caller's options, and later
 * steps read what earlier ones stored, so their order is fixed. After a reorganization,
 * transactions rebuilt from disconnected blocks take the same path with the limits bypassed, then
 * the pool is relinked, purged and trimmed. Acceptance and refilling need g_chain_mutex held.
 */
#include <validation_mempool.h>

#include <blockchecks.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/rules.h>
#include <consensus/tx_check.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <logging.h>
#include <mw/models/block/Block.h>
#include <mweb/mweb_node.h>
#include <node/blockmanager.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <script/interpreter.h>
#include <script/standard.h>
#include <serialize.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validation_inputs.h>
#include <validationinterface.h>
#include <version.h>

#include <algorithm>
#include <map>
#include <set>

// With test_only the checks run but nothing enters the pool. fee_out, when given, is filled as
// soon as the inputs have been checked, so it can hold a fee although a later step refuses the
// transaction.
bool AcceptToMemoryPool(CChainState& active, CTxMemPool& pool, TxValidationState& state, const CTransactionRef& tx,
                        std::list<CTransactionRef>* replaced_txs, bool bypass_limits, bool test_only, CAmount* fee_out)
{
    AssertLockHeld(g_chain_mutex);
    return MemPoolAccept::AcceptOne(active, Params(), pool, state, tx, GetTime(), replaced_txs, bypass_limits, test_only, fee_out);
}

// When the fee is the reason for refusal, state is not marked; fee_exceeded is the sole sign, so a
// caller must look at it before reading state. It is cleared first because the acceptance code
// only ever sets it to true.
bool AcceptToMemoryPoolWithFeeLimit(CChainState& active, CTxMemPool& pool, TxValidationState& state, const CTransactionRef& tx,
                                    CAmount max_fee, bool& fee_exceeded)
{
    AssertLockHeld(g_chain_mutex);
    fee_exceeded = false;
    return MemPoolAccept::AcceptOne(active, Params(), pool, state, tx, GetTime(), nullptr, false, false, nullptr, max_fee, &fee_exceeded);
}

// A worker serves one transaction: CheckAncestorLimits may raise the limits copied here from the
// policy, and the views gather that transaction's coins. m_view starts on a dummy base until
// FetchInputs puts it on m_viewmempool, which joins the pool's outputs to the chain's coins.
MemPoolAccept::MemPoolAccept(CChainState& active, CTxMemPool& pool)
    : m_active(active),
      m_pool(pool),
      m_view(&m_dummy),
      m_viewmempool(&active.CoinsTip(), pool),
      m_limit_ancestors(pool.Policy().ancestor_count),
      m_limit_ancestor_size(pool.Policy().ancestor_size),
      m_limit_descendants(pool.Policy().descendant_count),
      m_limit_descendant_size(pool.Policy().descendant_size)
{
}

namespace {

/**
 * The pool's MWEB-only entry that holds the whole of the MWEB-only tx among
 * other parts (the aggregate a disconnected extension block returns), and
 * what it holds besides tx; both null when there is none.
 */
std::pair<CTransactionRef, CTransactionRef> AggregateHolding(const CTxMemPool& pool, const CTransaction& tx)
    EXCLUSIVE_LOCKS_REQUIRED(pool.m_pool_mutex)
{
    // The holder is found through a spent output, so a transaction without MWEB inputs is not
    // matched to an aggregate.
    if (!tx.IsPureMWEB() || !tx.mweb_transaction || tx.mweb_transaction->GetInputs().empty()) return {};
    // One input is enough to find the candidate: an aggregate that holds the whole of tx spends
    // this output too, and an output has one spender in the pool. RestWithout then decides whether
    // the rest of tx is in it.
    const CTransaction* holder = pool.SpenderOf(OutputIndex{tx.mweb_transaction->GetInputs().front().GetOutputID()});
    if (!holder || !holder->IsPureMWEB() || !holder->mweb_transaction) return {};
    // An aggregate bears its first kernel's id, which may be tx's own; tx itself holds nothing else.
    if (holder->GetHash() == tx.GetHash() && holder->mweb_transaction->GetKernels().size() <= tx.mweb_transaction->GetKernels().size()) return {};
    mw::Transaction::CPtr rest = MWEB::Node::RestWithout(*holder->mweb_transaction, tx.mweb_transaction);
    if (!rest) return {};
    CMutableTransaction carrier;
    carrier.mweb_transaction = std::move(rest);
    return {pool.FindTx(holder->GetHash()), MakeTransactionRef(std::move(carrier))};
}

} // namespace

// Accepts tx even when an aggregate in the pool already contains it. Accepted directly, tx would
// conflict with that aggregate over the inputs they share, so the aggregate is replaced by tx and
// the remainder. If either of the two is refused, the pieces are taken out and the aggregate is
// offered to the pool again. The result is true only when both went in.
bool MemPoolAccept::AcceptOne(CChainState& active, const CChainParams& params, CTxMemPool& pool, TxValidationState& state, const CTransactionRef& tx,
                              int64_t accept_time, std::list<CTransactionRef>* replaced_txs, bool bypass_limits, bool test_only,
                              CAmount* fee_out, CAmount max_fee, bool* fee_exceeded)
{
    AssertLockHeld(g_chain_mutex);
    // A dry run must not take an aggregate apart, so tx is judged against the pool as it stands.
    if (test_only) return AcceptAlone(active, params, pool, state, tx, accept_time, replaced_txs, bypass_limits, true, fee_out, max_fee, fee_exceeded);
    // The pool changes only under g_chain_mutex, held throughout: what the lookup finds stays. A plain acceptance
    // runs without the pool's lock, as it would without aggregates.
    const auto [whole, rest] = WITH_LOCK(pool.m_pool_mutex, return AggregateHolding(pool, *tx));
    if (!whole) return AcceptAlone(active, params, pool, state, tx, accept_time, replaced_txs, bypass_limits, false, fee_out, max_fee, fee_exceeded);
    // Held to the end, so that no other thread sees the pool between the removal and the
    // re-adding. Run locks the same mutex again on this thread, which therefore has to be
    // recursive.
    LOCK(pool.m_pool_mutex);

    // Checked alone first: a refused part leaves the aggregate where it is.
    if (!MWEB::Node::CheckMempoolTx(*tx, state)) return false;
    // An aggregate holding tx gives way to tx and the rest, which spend, create and pay exactly what it did; its
    // descendants go out with it and come back after them.
    CTxMemPool::setEntries stage;
    pool.CollectDescendants(*pool.EntriesForTxids({whole->GetHash()}).begin(), stage);
    std::vector<std::pair<uint64_t, CTransactionRef>> descendants;
    for (const CTxMemPool::txiter& it : stage) {
        if (it->GetTx().GetHash() != whole->GetHash()) descendants.emplace_back(it->GetCountWithAncestors(), it->GetSharedTx());
    }
    // The ancestor counts were read before the removal. A transaction has more ancestors than any
    // of its parents, so ascending order brings parents back first: one with count 2 returns
    // before its child with count 3.
    std::sort(descendants.begin(), descendants.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    pool.RemoveSet(stage, false, MemPoolRemovalReason::Replaced);

    // For what the pool held before: the limits are bypassed, and a refusal goes to a throw-away
    // state so that the caller's state speaks of tx alone.
    const auto readd = [&](const CTransactionRef& ptx) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        TxValidationState unused;
        return AcceptAlone(active, params, pool, unused, ptx, accept_time, nullptr, true, false, nullptr);
    };
    // Either may spend the other's outputs.
    bool rest_in = readd(rest);
    // Unlike the rest, tx is new to the caller and goes through the caller's own limits, fee
    // ceiling and outputs.
    const bool part_in = AcceptAlone(active, params, pool, state, tx, accept_time, replaced_txs, bypass_limits, false, fee_out, max_fee, fee_exceeded);
    // If the rest spends an output of tx, its first attempt failed for a missing input; with tx in
    // the pool a second attempt can succeed. The opposite case needs no retry, as the rest was
    // tried first.
    if (part_in && !rest_in) rest_in = readd(rest);
    // Both or neither: a lone half would lose what the aggregate carried, and would also stand in
    // the way of the aggregate's return over the shared inputs.
    if (!part_in || !rest_in) {
        if (part_in) pool.removeRecursive(*tx, MemPoolRemovalReason::Replaced);
        if (rest_in) pool.removeRecursive(*rest, MemPoolRemovalReason::Replaced);
        readd(whole);
        // tx itself passed here and the rest did not, so state has no reason yet and gets one. If
        // tx was refused, its own reason is kept.
        if (part_in) state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "txn-mempool-conflict");
    } else {
        LogCategoryFormatted(RADuz::MEMPOOL, "%s taken out of the aggregate %s, the rest is %s\n", tx->GetHash().ToText(),
                             whole->GetHash().ToText(), rest->GetHash().ToText());
    }
    // Needed after success and failure alike, since the descendants left together with the
    // aggregate. One that is no longer acceptable simply stays out.
    for (const auto& [count, ptx] : descendants) readd(ptx);
    return part_in && rest_in;
}

// Runs one worker and tidies up behind it. The inner scope ends the worker, whose views sit on
// CoinsTip, before coins are dropped from that cache and it is possibly flushed.
bool MemPoolAccept::AcceptAlone(CChainState& active, const CChainParams& params, CTxMemPool& pool, TxValidationState& state, const CTransactionRef& tx,
                                int64_t accept_time, std::list<CTransactionRef>* replaced_txs, bool bypass_limits, bool test_only,
                                CAmount* fee_out, CAmount max_fee, bool* fee_exceeded)
{
    AssertLockHeld(g_chain_mutex);
    std::vector<OutputIndex> uncache_list;
    bool accepted;
    {
        MemPoolAccept worker(active, pool);
        ATMPArgs args{params, state, accept_time, replaced_txs, bypass_limits, uncache_list, test_only, fee_out, max_fee, fee_exceeded};
        Workspace ws(tx);
        accepted = worker.Run(args, ws);
    }

    if (!accepted) {
        // A refused transaction must not leave its inputs in the cache.
        CCoinsViewCache& coins_tip = active.CoinsTip();
        // The list names inputs that were not cached before this attempt, and only unmodified
        // coins are dropped, so earlier entries and pending changes survive.
        for (const OutputIndex& index : uncache_list) coins_tip.DropUnmodifiedCoin(index);
    }
    // Kept apart from the caller's state: trouble with the flush does not change the verdict on
    // the transaction. It runs after a refusal as well, because either outcome can have enlarged
    // the coins cache.
    BlockValidationState flush_state;
    active.FlushStateToDisk(params, flush_state, FlushStateMode::FLUSH_PERIODIC);
    return accepted;
}

// The pool's mutex is held from the first check to the insertion, so the pool that PreChecks
// examined is the one AddToPool changes. The notification goes out last, after the entry has also
// survived trimming; a refused transaction is not announced.
bool MemPoolAccept::Run(ATMPArgs& args, Workspace& ws)
{
    AssertLockHeld(g_chain_mutex);
    LOCK(m_pool.m_pool_mutex);
    if (!PreChecks(args, ws)) return false;

    // Signatures are checked only once every policy and fee rule passed.
    PrecomputedTransactionData txdata;
    if (!StandardScriptChecks(args, ws, txdata)) return false;
    if (!ConsensusScriptChecks(args, ws, txdata)) return false;
    // No pool entry has been added or removed up to here, which is what lets a dry run stop at
    // this point.
    if (args.test_only) return true;
    // A negative max_fee means no ceiling, and a fee equal to the ceiling passes. The unmodified
    // fee is compared, as that is what the sender really pays. A dry run has returned already and
    // does not meet this check.
    if (args.max_fee >= 0 && ws.base_fee > args.max_fee) {
        if (args.fee_exceeded) *args.fee_exceeded = true;
        return false;
    }
    if (!AddToPool(args, ws)) return false;

    GetValidationSignals().TransactionAddedToMempool(ws.ptx, m_pool.GetAndIncrementSequence());
    return true;
}

// Each step leaves data for later ones: the conflicts feed the ancestor and replacement rules, the
// coins in m_view give the fee and the sigops, and the entry supplies the size used from
// CheckFeeFloors on. Moving a step up would make it read an empty workspace.
bool MemPoolAccept::PreChecks(ATMPArgs& args, Workspace& ws)
{
    AssertLockHeld(g_chain_mutex);
    if (!CheckTxItself(args, ws)) return false;
    const std::vector<CTxInput> inputs = ws.ptx->GetAllInputs();
    if (!CollectConflicts(args, ws, inputs)) return false;
    if (!FetchInputs(args, ws, inputs)) return false;
    if (!CheckInputsAndMakeEntry(args, ws)) return false;
    if (!CheckFeeFloors(args, ws)) return false;
    if (!CheckAncestorLimits(args, ws)) return false;
    ws.is_replacement = !ws.conflict_txids.empty();
    // Comes after CheckAncestorLimits, which has ruled out a transaction that spends what it is
    // about to replace.
    if (ws.is_replacement && !CheckReplacement(args, ws)) return false;
    return true;
}

// Holds the rules that need no input coins, so a malformed transaction is turned away before any
// coin is looked up.
bool MemPoolAccept::CheckTxItself(ATMPArgs& args, Workspace& ws)
{
    const CTransaction& tx = *ws.ptx;
    TxValidationState& state = args.state;

    if (!CheckTxSanity(tx, state)) return false;

    // The question is put for the block after the tip, the earliest that could include this
    // transaction.
    if (tx.HasMWEBTransaction() && !IsMwebActiveAfter(m_active.m_chain.Tip(), args.params.GetConsensus())) {
        return state.MarkInvalid(TxValidationResult::TX_NONSTANDARD, "mweb-before-activation");
    }
    if (!MWEB::Node::CheckMempoolTx(tx, state)) return false;

    // A coinbase and a HogEx transaction have meaning only as parts of a block, so neither may
    // wait in the pool.
    if (tx.IsCoinBase()) return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "coinbase");
    if (tx.IsHogExTransaction()) return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "hogex");

    const PolicyOptions& policy = m_pool.Policy();
    std::string reason;
    if (policy.require_standard && !CheckTxStandardness(tx, policy, reason)) {
        return state.MarkInvalid(TxValidationResult::TX_NONSTANDARD, reason);
    }

    // A transaction with only an MWEB part has no transparent serialization to measure.
    if (!tx.IsPureMWEB() &&
        ::GetSerializeSize(tx, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB) < MIN_STANDARD_TX_NONWITNESS_SIZE) {
        return state.MarkInvalid(TxValidationResult::TX_NONSTANDARD, "tx-size-small");
    }

    // Lock times are tested for the next block, since the pool is meant to hold what that block
    // could include.
    if (!CheckTxFinalAtTip(m_active.m_chain, tx, STANDARD_LOCKTIME_VERIFY_FLAGS)) {
        return state.MarkInvalid(TxValidationResult::TX_SPENDS_TOO_EARLY, "non-final");
    }

    if (m_pool.ContainsTx(tx.GetHash())) return state.MarkInvalid(TxValidationResult::TX_ALREADY_KNOWN, "txn-already-in-mempool");

    return true;
}

// Finds the pool transactions that spend one of the same outputs, transparent or MWEB, and notes
// their ids as candidates for replacement. One conflict that does not permit replacement refuses
// the newcomer. No conflict at all leaves the set empty, and PreChecks then skips
// CheckReplacement.
bool MemPoolAccept::CollectConflicts(ATMPArgs& args, Workspace& ws, const std::vector<CTxInput>& inputs)
{
    TxValidationState& state = args.state;
    for (const CTxInput& input : inputs) {
        const CTransaction* conflict = m_pool.SpenderOf(input.GetIndex());
        // A transaction that conflicts over several inputs is examined once.
        if (conflict == nullptr || ws.conflict_txids.count(conflict->GetHash())) continue;
        if (!m_pool.Policy().allow_replacement) {
            return state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "txn-mempool-conflict");
        }
        // One input with a sequence number of at most 0xfffffffd is enough to signal; 0xfffffffe
        // and 0xffffffff do not. A conflict without transparent inputs cannot signal, because
        // any_of over an empty list is false, so it is not replaceable.
        const bool signals = std::any_of(conflict->vin.begin(), conflict->vin.end(),
                                         [](const CTxIn& txin) { return txin.nSequence <= MAX_BIP125_RBF_SEQUENCE; });
        if (!signals) return state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "txn-mempool-conflict");
        ws.conflict_txids.insert(conflict->GetHash());
    }

    return true;
}

// Loads the input coins into m_view, where the later checks read them, and records in uncache_list
// what AcceptAlone must drop again after a refusal. A missing coin ends in one of two answers:
// already confirmed, or inputs missing or spent.
bool MemPoolAccept::FetchInputs(ATMPArgs& args, Workspace& ws, const std::vector<CTxInput>& inputs)
{
    const CTransaction& tx = *ws.ptx;
    TxValidationState& state = args.state;
    CCoinsViewCache& coins_tip = m_active.CoinsTip();

    m_view.SetBase(&m_viewmempool);
    for (const CTxInput& input : inputs) {
        const OutputIndex index = input.GetIndex();
        // Must be asked before HaveCoin, which can itself bring the coin into the chain's cache;
        // asked afterwards, the coin would look as if it had been there all along.
        if (!coins_tip.IsCoinCached(index)) args.uncache_list.push_back(index);
        if (m_view.HaveCoin(index)) continue;
        // An output of this transaction already in the cache means it was confirmed.
        for (const CTxOutput& output : tx.GetAllOutputs()) {
            // Looks in the cache alone, not in the database, so a transaction confirmed long ago
            // can still be reported as having missing inputs.
            if (coins_tip.IsCoinCached(output.GetIndex())) {
                return state.MarkInvalid(TxValidationResult::TX_ALREADY_KNOWN, "txn-already-known");
            }
        }
        return state.MarkInvalid(TxValidationResult::TX_INPUTS_MISSING, "bad-txns-inputs-missingorspent");
    }
    m_view.GetBestBlock();

    return true;
}

// Turns the coins in m_view into the figures that the remaining steps work with: the real fee, the
// modified fee and the pool entry with its size, sigop cost and lock points.
bool MemPoolAccept::CheckInputsAndMakeEntry(ATMPArgs& args, Workspace& ws)
{
    const CTransaction& tx = *ws.ptx;
    TxValidationState& state = args.state;
    const Consensus::Params& consensus = args.params.GetConsensus();
    CIndexChain& chain = m_active.m_chain;
    CBlockIndex* const tip = chain.Tip();
    const PolicyOptions& policy = m_pool.Policy();

    LockPoints lp;
    // lp receives the height and time from which the relative locks are met, and is stored in the
    // entry below.
    if (!CheckSequenceLocks(tip, m_view, tx, STANDARD_LOCKTIME_VERIFY_FLAGS, &lp, false)) {
        return state.MarkInvalid(TxValidationResult::TX_SPENDS_TOO_EARLY, "non-BIP68-final");
    }

    CAmount fee = 0;
    // Input maturity is judged at the height of the block after the view's best block. This call
    // also computes the fee, as inputs minus outputs.
    if (!Consensus::CheckTxInputs(tx, state, m_view, SpendHeightOfView(m_view), fee)) return false;
    if (args.fee_out) *args.fee_out = fee;
    ws.base_fee = fee;

    if (policy.require_standard) {
        const bool taproot_active = g_deployment_cache.State(tip, consensus, Consensus::DEPLOYMENT_TAPROOT) == ThresholdState::ACTIVE;
        if (!InputsMeetStandardness(tx, m_view, taproot_active)) {
            return state.MarkInvalid(TxValidationResult::TX_INPUTS_NONSTANDARD, "bad-txns-nonstandard-inputs");
        }
    }
    if (tx.HasWitnessData() && policy.require_standard && !WitnessMeetsStandardness(tx, m_view)) {
        return state.MarkInvalid(TxValidationResult::TX_WITNESS_MISMATCH, "bad-witness-nonstandard");
    }

    const int64_t sigop_cost = GetTransactionSigOpCost(tx, m_view, STANDARD_VERIFY_FLAG_SET);

    // The delta that the pool keeps for this txid is added here. Fee floors and replacement rules
    // use modified_fee, whereas the max_fee ceiling uses base_fee: with a fee of 100 and a delta
    // of 900, the floors see 1000 and the ceiling sees 100.
    ws.modified_fee = fee;
    m_pool.AddFeeDelta(tx.GetHash(), ws.modified_fee);

    // Peg-out outputs mature like coinbase outputs.
    bool spends_coinbase = false;
    for (const CTxIn& txin : tx.vin) {
        const Coin& coin = m_view.CoinAt(txin.prevout);
        if (coin.IsCoinBase() || coin.IsPegOut()) {
            spends_coinbase = true;
            break;
        }
    }

    ws.entry = std::make_unique<CTxMemPoolEntry>(ws.ptx, fee, args.accept_time, static_cast<unsigned int>(chain.Height()),
                                                 spends_coinbase, sigop_cost, lp, policy.bytes_per_sigop);

    if (sigop_cost > MAX_STANDARD_TX_SIGOPS_COST) {
        return state.MarkInvalid(TxValidationResult::TX_NONSTANDARD, "bad-txns-too-many-sigops", strprintf("%d", sigop_cost));
    }

    return true;
}

// Applies two floors: the pool's rolling minimum, where zero means there is none, and the fixed
// relay minimum. Both are computed from the size plus the MWEB weight, so MWEB data has to be paid
// for as well. With floors of 2000 and 1000, a modified fee of 1500 fails at the first and exactly
// 2000 passes both. Transactions returned from a block skip them.
bool MemPoolAccept::CheckFeeFloors(ATMPArgs& args, Workspace& ws)
{
    TxValidationState& state = args.state;
    const PolicyOptions& policy = m_pool.Policy();
    const size_t size = ws.entry->GetTxSize();
    const uint64_t mweb_weight = ws.entry->GetMWEBWeight();

    if (!args.bypass_limits) {
        const CAmount rolling_floor = m_pool.RollingMinFee(m_pool.Policy().max_pool_bytes).GetCombinedFee(size, mweb_weight);
        if (rolling_floor > 0 && ws.modified_fee < rolling_floor) {
            return state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "mempool min fee not met",
                                     strprintf("%d < %d", ws.modified_fee, rolling_floor));
        }
        const CAmount relay_floor = policy.min_relay_fee.GetCombinedFee(size, mweb_weight);
        if (ws.modified_fee < relay_floor) {
            return state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "min relay fee not met",
                                     strprintf("%d < %d", ws.modified_fee, relay_floor));
        }
    }

    return true;
}

// Collects the unconfirmed ancestors into ws.ancestors, which AddToPool hands to the pool together
// with the entry, and enforces the chain limits on the way.
bool MemPoolAccept::CheckAncestorLimits(ATMPArgs& args, Workspace& ws)
{
    const uint256& hash = ws.ptx->GetHash();
    TxValidationState& state = args.state;
    const size_t size = ws.entry->GetTxSize();

    // A single replaced transaction makes room for the candidate in its
    // parents' descendant limits.
    const CTxMemPool::setEntries direct_conflicts = m_pool.EntriesForTxids(ws.conflict_txids);
    if (ws.conflict_txids.size() == 1) {
        Assert(direct_conflicts.size() == 1);
        // The conflict still counts among its parents' descendants although it will leave. With a
        // limit of 25 and a parent at 25, the newcomer would make 26; raising the limit to 26 lets
        // it take the conflict's place. With several conflicts there is no such allowance.
        m_limit_descendants += 1;
        m_limit_descendant_size += (*direct_conflicts.begin())->GetSizeWithDescendants();
    }

    std::string err_string;
    if (!m_pool.CollectAncestors(*ws.entry, ws.ancestors, m_limit_ancestors, m_limit_ancestor_size, m_limit_descendants,
                                 m_limit_descendant_size, err_string)) {
        // The failed search may have left a partial set, which must not mix with that of the
        // second one.
        ws.ancestors.clear();
        // A small transaction with one unconfirmed parent may still join.
        std::string second_error;
        // The limit of 2 counts the transaction itself, leaving room for a single unconfirmed
        // ancestor, which may go one descendant over its limit. If this fails too, the text of the
        // first search is reported, as it names the ordinary limit.
        if (size > EXTRA_DESCENDANT_TX_SIZE_LIMIT ||
            !m_pool.CollectAncestors(*ws.entry, ws.ancestors, 2, m_limit_ancestor_size, m_limit_descendants + 1,
                                     m_limit_descendant_size + EXTRA_DESCENDANT_TX_SIZE_LIMIT, second_error)) {
            return state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "too-long-mempool-chain", err_string);
        }
    }

    for (const CTxMemPool::txiter& ancestor : ws.ancestors) {
        const uint256& ancestor_hash = ancestor->GetTx().GetHash();
        // Replacing an ancestor would remove the very output this transaction spends.
        if (ws.conflict_txids.count(ancestor_hash)) {
            return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-spends-conflicting-tx",
                                     strprintf("%s spends conflicting transaction %s", hash.ToText(), ancestor_hash.ToText()));
        }
    }

    return true;
}

// Decides whether the newcomer may push out its conflicts. It must beat each direct conflict's fee
// rate, evict a bounded number of entries, bring in no new unconfirmed transparent parent, and pay
// for what it evicts plus its own relay. It also fills all_conflicting and the totals that
// AddToPool uses for removal and logging.
bool MemPoolAccept::CheckReplacement(ATMPArgs& args, Workspace& ws)
{
    const CTransaction& tx = *ws.ptx;
    const uint256& hash = tx.GetHash();
    TxValidationState& state = args.state;
    const size_t size = ws.entry->GetTxSize();
    const uint64_t mweb_weight = ws.entry->GetMWEBWeight();
    const CFeeRate new_rate(ws.modified_fee, size, mweb_weight);

    const CTxMemPool::setEntries direct_conflicts = m_pool.EntriesForTxids(ws.conflict_txids);
    std::set<uint256> conflict_parents;
    uint64_t conflicting_count = 0;
    for (const CTxMemPool::txiter& conflict : direct_conflicts) {
        const CFeeRate old_rate(conflict->GetModifiedFee(), conflict->GetTxSize(), conflict->GetMWEBWeight());
        // An equal rate is refused as well, so a chain of replacements has to raise the rate at
        // each step.
        if (new_rate <= old_rate) {
            return state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "insufficient fee",
                                     strprintf("rejecting replacement %s; new feerate %s <= old feerate %s", hash.ToText(),
                                               new_rate.ToFeeString(), old_rate.ToFeeString()));
        }
        for (const CTxInput& input : conflict->GetTx().GetAllInputs()) {
            if (input.IsMWEB()) {
                // An MWEB input names an output rather than a transaction, so its creator is
                // looked up in the pool's output map; a confirmed one is not found there and adds
                // nothing.
                const auto creator = m_pool.mapMWEBOutputs.find(input.ToMWEB());
                if (creator != m_pool.mapMWEBOutputs.end()) conflict_parents.insert(creator->second->GetHash());
            } else {
                conflict_parents.insert(input.GetTxIn().prevout.hash);
            }
        }
        // An upper bound that is cheap to get before the real sets are built. Two conflicts with 3
        // entries each that share one descendant count as 6, although 5 would be removed.
        conflicting_count += conflict->GetCountWithDescendants();
    }
    if (conflicting_count > MAX_REPLACEMENT_CANDIDATES) {
        return state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "too many potential replacements",
                                 strprintf("rejecting replacement %s; too many potential replacements (%d > %d)\n", hash.ToText(),
                                           conflicting_count, MAX_REPLACEMENT_CANDIDATES));
    }

    // Collected into one set, so a descendant shared by several conflicts is removed, and its fee
    // counted, once.
    for (const CTxMemPool::txiter& conflict : direct_conflicts) m_pool.CollectDescendants(conflict, ws.all_conflicting);
    for (const CTxMemPool::txiter& it : ws.all_conflicting) {
        ws.conflicting_fees += it->GetModifiedFee();
        ws.conflicting_size += it->GetTxSize();
    }

    for (size_t j = 0; j < tx.vin.size(); ++j) {
        const uint256& parent = tx.vin[j].prevout.hash;
        // A parent that is not in the pool is confirmed, because FetchInputs has found its coin.
        // An unconfirmed parent is allowed if a replaced transaction already depended on it.
        if (!conflict_parents.count(parent) && m_pool.ContainsTx(parent)) {
            return state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "replacement-adds-unconfirmed",
                                     strprintf("replacement %s adds unconfirmed input, idx %d", hash.ToText(), j));
        }
    }

    // This test and the next one work together: if the evicted entries pay 5000 and the newcomer's
    // relay costs 300, then 4999 fails here, 5299 fails below and 5300 passes. Testing first also
    // keeps delta_fees from being negative.
    if (ws.modified_fee < ws.conflicting_fees) {
        return state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "insufficient fee",
                                 strprintf("rejecting replacement %s, less fees than conflicting txs; %s < %s", hash.ToText(),
                                           FormatCoinAmount(ws.modified_fee), FormatCoinAmount(ws.conflicting_fees)));
    }
    const CAmount delta_fees = ws.modified_fee - ws.conflicting_fees;
    const CAmount required = m_pool.Policy().incremental_relay_fee.GetCombinedFee(size, mweb_weight);
    if (delta_fees < required) {
        return state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "insufficient fee",
                                 strprintf("rejecting replacement %s, not enough additional fees to relay; %s < %s", hash.ToText(),
                                           FormatCoinAmount(delta_fees), FormatCoinAmount(required)));
    }
    return true;
}

// Runs the scripts under the strict relay flags. The two booleans ask for signature results to be
// cached but not whole-script results, which are left to ConsensusScriptChecks with the flags that
// blocks use.
bool MemPoolAccept::StandardScriptChecks(ATMPArgs& args, Workspace& ws, PrecomputedTransactionData& txdata)
{
    const CTransaction& tx = *ws.ptx;
    TxValidationState& state = args.state;
    constexpr unsigned int flags = STANDARD_VERIFY_FLAG_SET;
    if (CheckInputScripts(tx, state, m_view, flags, true, false, txdata)) return true;

    // Passing without the witness rules but failing with them only for the
    // clean-stack rule means the witness was stripped on the way.
    if (!tx.HasWitnessData()) {
        TxValidationState scratch;
        // Both probes write to scratch, so the first failure's reason and debug text stay in
        // state. Just the result kind is changed, telling the caller that the witness was missing
        // rather than the scripts being wrong.
        if (CheckInputScripts(tx, scratch, m_view, flags & ~(SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_CLEAN_STACK), true, false, txdata) &&
            !CheckInputScripts(tx, scratch, m_view, flags & ~SCRIPT_VERIFY_CLEAN_STACK, true, false, txdata)) {
            state.MarkInvalid(TxValidationResult::TX_WITNESS_MISSING, state.GetRejectReason(), state.GetDebugMessage());
        }
    }
    return false;
}

// Repeats the script check under the block's flags. Signatures verified in the standard pass can
// come from the cache, so the repeat costs little. The standard flags are expected to be at least
// as strict, which is why a failure here is logged as a program error and not as an ordinary
// refusal.
bool MemPoolAccept::ConsensusScriptChecks(ATMPArgs& args, Workspace& ws, PrecomputedTransactionData& txdata)
{
    AssertLockHeld(g_chain_mutex);
    const CTransaction& tx = *ws.ptx;
    TxValidationState& state = args.state;
    // The tip's own flags: what the block after it enforces at the least.
    const unsigned int flags = ScriptVerifyFlagsForBlock(m_active.m_chain.Tip(), args.params.GetConsensus());
    if (!CheckInputsFromMempoolAndCache(tx, state, m_view, m_active.CoinsTip(), m_pool, flags, txdata)) {
        return ReportError("%s: BUG! PLEASE REPORT THIS! CheckInputScripts failed against latest-block but not STANDARD flags %s, %s",
                           "ConsensusScriptChecks", tx.GetHash().ToText(), state.ToString());
    }
    return true;
}

// Checks the scripts and caches the result for block connection. As a block may later skip the
// scripts on the strength of that entry, each coin is first compared with its source, and a
// mismatch stops the program. A spent coin returns false without marking state.
bool CheckInputsFromMempoolAndCache(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& view,
                                    const CCoinsViewCache& coins_tip, const CTxMemPool& pool, unsigned int flags,
                                    PrecomputedTransactionData& txdata)
{
    AssertLockHeld(g_chain_mutex);
    LOCK(pool.m_pool_mutex);
    Assert(!tx.IsCoinBase());
    for (const CTxIn& txin : tx.vin) {
        const Coin& coin = view.CoinAt(txin.prevout);
        if (coin.IsSpent()) return false;

        // The view's coin must be the one the pool or the chain has.
        const CTransactionRef from_pool = pool.FindTx(txin.prevout.hash);
        // The pool is asked first, since the output of an unconfirmed parent is not among the
        // chain's coins.
        if (from_pool) {
            Assert(from_pool->GetHash() == txin.prevout.hash);
            Assert(from_pool->vout.size() > txin.prevout.n);
            Assert(from_pool->vout[txin.prevout.n] == coin.out);
        } else {
            const Coin& confirmed = coins_tip.CoinAt(txin.prevout);
            Assert(!confirmed.IsSpent());
            Assert(confirmed.out == coin.out);
        }
    }
    // The full-script cache entry lets block connection skip these scripts.
    return CheckInputScripts(tx, state, view, flags, true, true, txdata);
}

// Makes the change that the earlier steps have cleared. With bypass_limits the pool is not trimmed
// here, and ResyncMempoolAfterReorg does so once at its end.
bool MemPoolAccept::AddToPool(ATMPArgs& args, Workspace& ws)
{
    AssertLockHeld(g_chain_mutex);
    const CTransaction& tx = *ws.ptx;
    const uint256& hash = tx.GetHash();
    CChainState& active = m_active;

    for (const CTxMemPool::txiter& it : ws.all_conflicting) {
        LogCategoryFormatted(RADuz::MEMPOOL, "replacing tx %s with %s for %s additional fees, %d delta bytes\n",
                             it->GetTx().GetHash().ToText(), hash.ToText(), FormatCoinAmount(ws.modified_fee - ws.conflicting_fees),
                             static_cast<int32_t>(int64_t(ws.entry->GetTxSize()) - int64_t(ws.conflicting_size)));
        if (args.replaced_txs) args.replaced_txs->push_back(it->GetSharedTx());
    }
    // Goes before AddEntry, because the old entries spend outputs that the new one claims, and the
    // pool tracks one spender for each output. An empty set removes nothing.
    m_pool.RemoveSet(ws.all_conflicting, false, MemPoolRemovalReason::Replaced);

    // Only entries made in steady state on a current tip inform fee estimation.
    const bool valid_for_estimation =
        !args.bypass_limits && !ws.is_replacement && !active.InInitialDownload() &&
        active.m_chain.Tip()->GetBlockTime() >= GetTime() - MAX_FEE_ESTIMATION_TIP_AGE &&
        (g_best_header == nullptr || active.m_chain.Height() >= g_best_header->nHeight - 1) && m_pool.SpendsNoPoolOutputs(tx);
    m_pool.AddEntry(*ws.entry, ws.ancestors, valid_for_estimation);

    if (!args.bypass_limits) {
        EnforceMempoolLimits(m_active, m_pool, m_pool.Policy().max_pool_bytes, m_pool.Policy().expiry_seconds);
        // Trimming can throw out the entry just added if it is among the lowest paying, so its
        // presence is checked again. Transactions it replaced are not brought back in that case.
        if (!m_pool.ContainsTx(hash)) return args.state.MarkInvalid(TxValidationResult::TX_POOL_POLICY, "mempool full");
    }
    return true;
}

// Expires entries by age first, so that fewer have to go for size, then trims to limit. Finally it
// releases cached coins that the trimmed transactions were the last in the pool to spend.
void EnforceMempoolLimits(CChainState& active, CTxMemPool& pool, size_t limit, int64_t age)
{
    AssertLockHeld(g_chain_mutex);
    LOCK(pool.m_pool_mutex);
    const int expired = pool.ExpireOlderThan(GetTime() - age);
    if (expired != 0) LogCategoryFormatted(RADuz::MEMPOOL, "Expired %i transactions from the memory pool\n", expired);

    std::vector<COutPoint> no_spends_remaining;
    pool.TrimToLimit(limit, &no_spends_remaining);
    CCoinsViewCache& coins_tip = active.CoinsTip();
    for (const COutPoint& outpoint : no_spends_remaining) coins_tip.DropUnmodifiedCoin(OutputIndex{outpoint});
}

namespace {

/** txs with every one after the others of the list it spends, otherwise in their order. */
std::vector<CTransactionRef> ParentsFirst(const std::vector<CTransactionRef>& txs)
{
    // Maps each output to the position of the transaction that creates it; if an output appeared
    // twice, emplace would keep the first.
    std::map<OutputIndex, size_t> creator;
    for (size_t i = 0; i < txs.size(); ++i) {
        for (const CTxOutput& output : txs[i]->GetAllOutputs()) creator.emplace(output.GetIndex(), i);
    }
    std::vector<std::set<size_t>> children(txs.size());
    std::vector<size_t> waiting(txs.size(), 0);
    for (size_t i = 0; i < txs.size(); ++i) {
        // A set, so that a child spending two outputs of one parent waits for it once; a count of
        // 2 would not come down to zero.
        std::set<size_t> parents;
        for (const CTxInput& input : txs[i]->GetAllInputs()) {
            auto it = creator.find(input.GetIndex());
            // A transaction that spends its own output is not its own parent, or it would wait for
            // itself.
            if (it != creator.end() && it->second != i) parents.insert(it->second);
        }
        for (size_t parent : parents) children[parent].insert(i);
        waiting[i] = parents.size();
    }
    std::set<size_t> ready;
    for (size_t i = 0; i < txs.size(); ++i) {
        if (waiting[i] == 0) ready.insert(i);
    }
    std::vector<CTransactionRef> ordered;
    ordered.reserve(txs.size());
    while (!ready.empty()) {
        // Taking the smallest ready position keeps the original order wherever no dependency
        // forbids it. If the first of three spends from the third, positions 1 and 2 are ready,
        // and the result is 1, 2, 0.
        const size_t i = *ready.begin();
        ready.erase(ready.begin());
        ordered.push_back(txs[i]);
        for (size_t child : children[i]) {
            if (--waiting[child] == 0) ready.insert(child);
        }
    }
    // A cycle cannot come from valid blocks; its members keep their order at the end.
    for (size_t i = 0; i < txs.size(); ++i) {
        if (waiting[i] != 0) ordered.push_back(txs[i]);
    }
    return ordered;
}

// Gathers the ids of the kernels that the peg-in outputs of tx pay. It is a set, so that it can be
// compared directly with the kernels of an unassigned MWEB part; a transaction without peg-ins
// gives an empty one.
std::set<mw::Hash> PegInKernelsOf(const CTransaction& tx)
{
    std::set<mw::Hash> ids;
    for (const CTxOut& out : tx.vout) {
        mw::Hash kernel_id;
        if (ScriptIsPegIn(out.scriptPubKey, &kernel_id)) ids.insert(kernel_id);
    }
    return ids;
}

} // namespace

// Rebuilds the transactions of a disconnected block so that the pool can take them back. An
// extension block merges the MWEB parts of its transactions, so they are recovered from the pool's
// kernel cache where possible, and the remainder is attached to a transaction of its own or to its
// peg-in transaction. Without an extension block the list is returned in block order, otherwise
// with parents first.
std::vector<CTransactionRef> TransactionsOfDisconnectedBlock(const CBlock& block, const mw::Header::CPtr& prev_header, CTxMemPool& pool)
{
    std::vector<CTransactionRef> txs = block.vtx;
    if (!block.mweb_extension) return txs;
    const mw::Block& mweb_block = *block.mweb_extension;

    // The pool's cached transactions with a kernel in the block, once each.
    std::vector<CTransactionRef> known;
    std::set<uint256> known_txids;
    std::set<mw::Hash> kernel_ids;
    for (const Kernel& kernel : mweb_block.GetKernels()) kernel_ids.insert(kernel.GetKernelID());
    for (const mw::Hash& kernel_id : kernel_ids) {
        if (!pool.mwebKernelTxCache.Contains(kernel_id)) continue;
        const CTransactionRef ptx = pool.mwebKernelTxCache.Get(kernel_id);
        // A transaction with several kernels is found once for each of them, and the txid set
        // keeps the first find only. Entries without an MWEB part are passed over, since
        // known_parts needs one from each.
        if (ptx && ptx->mweb_transaction && known_txids.insert(ptx->GetHash()).second) known.push_back(ptx);
    }
    std::vector<mw::Transaction::CPtr> known_parts;
    for (const CTransactionRef& ptx : known) known_parts.push_back(ptx->mweb_transaction);
    // Gets one flag for each known part, in the order of known_parts, and is read below with the
    // same index as known.
    std::vector<bool> accounted;
    const mw::Transaction::CPtr rest =
        MWEB::Node::UnaccountedPart(mweb_block, prev_header ? prev_header->GetKernelOffset() : BlindingFactor(), known_parts, accounted);

    // The block's copy of a transaction with an MWEB part lacks that part: the known whole one replaces it.
    std::map<uint256, size_t> position;
    for (size_t i = 0; i < txs.size(); ++i) position.emplace(txs[i]->GetHash(), i);
    std::set<size_t> whole;
    for (size_t i = 0; i < known.size(); ++i) {
        // A cached transaction that is not accounted for in full cannot be taken as part of this
        // block, even if one of its kernels is there.
        if (!accounted[i]) continue;
        auto it = position.find(known[i]->GetHash());
        if (it != position.end()) {
            txs[it->second] = known[i];
            whole.insert(it->second);
        } else if (known[i]->IsPureMWEB()) {
            // An MWEB-only transaction has no place in the block's own list, so it is appended and
            // ParentsFirst settles its position. One that has a transparent part but is not in the
            // list is left out.
            txs.push_back(known[i]);
        }
    }
    if (rest) {
        std::set<mw::Hash> rest_kernels;
        bool pegins = false;
        for (const Kernel& kernel : rest->GetKernels()) {
            rest_kernels.insert(kernel.GetKernelID());
            if (kernel.GetPegIn()) pegins = true;
        }
        // Without peg-ins the remainder depends on no transparent transaction and can return as
        // one MWEB-only aggregate. This is the kind that AcceptOne later splits when one of its
        // parts arrives.
        if (!pegins) {
            CMutableTransaction carrier;
            carrier.mweb_transaction = rest;
            txs.push_back(MakeTransactionRef(std::move(carrier)));
        } else {
            // Peg-in kernels belong to the transaction whose peg-in outputs pay
            // them, which holds no other kernel: the rest goes back only when it
            // is exactly the part of the block's one such transaction without it.
            std::vector<size_t> owners;
            // Leaves out the coinbase at the front and the last transaction, which is the HogEx
            // when there is an extension block: of five transactions, positions 1 to 3 are looked
            // at. Writing i + 1 on the left avoids an unsigned wrap. Those already made whole
            // above need no part.
            for (size_t i = 1; i + 1 < block.vtx.size(); ++i) {
                if (!whole.count(i) && !PegInKernelsOf(*txs[i]).empty()) owners.push_back(i);
            }
            // With two owners it would be unclear whose part this is, and a differing kernel set
            // means that foreign kernels are mixed in. The remainder is then dropped, and the
            // owners stay as the block had them, without an MWEB part.
            if (owners.size() == 1 && PegInKernelsOf(*txs[owners[0]]) == rest_kernels) {
                CMutableTransaction carrier(*txs[owners[0]]);
                carrier.mweb_transaction = rest;
                txs[owners[0]] = MakeTransactionRef(std::move(carrier));
            }
        }
    }
    return ParentsFirst(txs);
}

// Brings the pool in line with a changed chain. The order matters: transactions return first, then
// the links to existing children are made, then entries no longer valid at the new tip go, and the
// size limits come last. With add false nothing returns, and the queued transactions are removed
// along with their descendants. Both mutexes must be held by the caller.
void ResyncMempoolAfterReorg(CChainState& active, CTxMemPool& pool, DisconnectedBlockTransactions& disconnectpool, bool add)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(pool.m_pool_mutex);
    const CChainParams& params = Params();

    // Activation queued each block's transactions last to first, walking
    // down from the tip: the newest queued belongs to the oldest block.
    std::vector<uint256> returned;
    const auto& queued = disconnectpool.Transactions().get<DisconnectedBlockTransactions::insertion_order>();
    for (auto it = queued.rbegin(); it != queued.rend(); ++it) {
        const CTransactionRef& ptx = it->tx;
        bool readded = false;
        if (add && !ptx->IsCoinBase() && !ptx->IsHogExTransaction()) {
            TxValidationState state;
            // The limits are bypassed because these transactions were in a block already; a low
            // fee should not lose them before the final trim compares them with the rest of the
            // pool.
            readded = MemPoolAccept::AcceptOne(active, params, pool, state, ptx, GetTime(), nullptr, true, false, nullptr);
            if (!readded) {
                LogCategoryFormatted(RADuz::MEMPOOL, "%s of a disconnected block not returned: %s\n", ptx->GetHash().ToText(),
                                     state.ToString());
            }
        }
        if (!readded) {
            // Pool entries that spend this transaction's outputs have lost their parent and must
            // go with it. This also covers a disconnected coinbase, which is not offered to the
            // pool.
            pool.removeRecursive(*ptx, MemPoolRemovalReason::Reorg);
        } else if (pool.ContainsTx(ptx->GetHash())) {
            // Success does not by itself prove an entry under this txid, so the pool is asked; the
            // steps below look transactions up by txid.
            returned.push_back(ptx->GetHash());
        }
    }
    // Whether back as itself, inside an aggregate (an MWEB-only transaction is known by its first kernel's id) or
    // refused, a wallet submitting it again does not make it wait for a broadcast.
    for (const auto& entry : queued) {
        pool.NoteBroadcastAlready(entry.tx->GetHash());
        if (!entry.tx->mweb_transaction) continue;
        for (const Kernel& kernel : entry.tx->mweb_transaction->GetKernels()) pool.NoteBroadcastAlready(KernelIdAsTxid(kernel));
    }
    disconnectpool.Clear();
    // What no peer had when a block took it is announced again until one asks for it.
    for (const uint256& txid : returned) pool.RestoreUnbroadcastTx(txid);

    // Pool transactions may already spend the returned ones.
    pool.UpdateTransactionsFromBlock(returned);

    // The tip may be lower now, so entries whose lock times or input maturity no longer hold for
    // the next block, at Height() + 1, are removed. This follows the linking, so that descendants
    // of returned transactions are known and leave with them.
    pool.removeForReorg(active.m_chain, active.CoinsTip(), static_cast<unsigned int>(active.m_chain.Height() + 1),
                        STANDARD_LOCKTIME_VERIFY_FLAGS);
    // Makes up for the bypassed limits in one pass, when parents and children are linked and can
    // be weighed together.
    EnforceMempoolLimits(active, pool, pool.Policy().max_pool_bytes, pool.Policy().expiry_seconds);
}
