// Wallet transaction state: order positions, loading of stored records, smart
// time, the spend index and MWEB origin maps, conflicts, abandonment and
// replacement; a wallet transaction's depth, finality and conflicts, which
// its wallet tells, and the marks that tell its wallet the balances moved.
#include <wallet/wallet.h>

#include <interfaces/chain.h>
#include <primitives/block.h>
#include <util/check.h>
#include <wallet/mweb_wallet.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <set>
#include <vector>

namespace wallet {

// Hands out the current position and stores the following one: with the counter at 7 it returns 7
// and writes 8. A failed write is only logged, and the counter in memory has moved on all the
// same.
int64_t CWallet::NextOrderPosition(WalletBatch* batch)
{
    AssertLockHeld(m_wallet_mutex);
    const int64_t pos = m_next_order_pos++;
    // With a batch the write goes through the caller's; without one a temporary batch serves this
    // single write.
    const util::Result<void> written = batch ? batch->StoreOrderPosNext(m_next_order_pos) : WalletBatch(*m_database).StoreOrderPosNext(m_next_order_pos);
    if (!written) WalletLogPrintf("NextOrderPosition: writing orderposnext failed\n");
    return pos;
}

CWalletTx::ConfirmState CWallet::OnActiveChain(interfaces::Chain& chain, const CWalletTx::ConfirmState& stored)
{
    // Only these two states name a block, so the others pass through without asking the chain.
    if (stored.status != CWalletTx::TxStatus::Confirmed && stored.status != CWalletTx::TxStatus::Conflicted) return stored;
    const std::optional<int> height = chain.heightOfBlock(stored.hashBlock);
    // Its block is not on the active chain: it left while the wallet was closed, or the chain has not reached it.
    if (!height) return CWalletTx::ConfirmState{};
    // The stored height is replaced by the one the chain gives for the hash; status, hash and
    // index stay.
    CWalletTx::ConfirmState state = stored;
    state.block_height = *height;
    return state;
}

// Second look at the states that LoadToWallet read, taken against the chain as it now stands. It
// uses the last processed height as its limit, so that height has to be set first.
void CWallet::ResolveLoadedStates()
{
    AssertLockHeld(m_wallet_mutex);
    for (auto& [id, wtx] : mapWallet) {
        const auto stashed = m_stored_confirms.find(id);
        // The stash wins over m_confirm, because LoadToWallet had already reset m_confirm to
        // unconfirmed for these transactions.
        const CWalletTx::ConfirmState stored = stashed != m_stored_confirms.end() ? stashed->second : wtx.m_confirm;
        CWalletTx::ConfirmState state = OnActiveChain(chain(), stored);
        // A block connected after the tip was read comes by its notification.
        if (state.block_height > m_last_block_processed_height) state = CWalletTx::ConfirmState{};
        if (state == wtx.m_confirm) continue;
        wtx.m_confirm = state;
        wtx.MarkDirty();
        DirtyFundingTxs(wtx);
    }
    m_stored_confirms.clear();
}

// The id comes from the filled record, not from the hash passed in. False means that fill refused
// the record or that its id is already held.
bool CWallet::LoadToWallet(const uint256& /*hash*/, const UpdateWalletTxFn& fill)
{
    AssertLockHeld(m_wallet_mutex);
    CWalletTx record(this);
    if (!fill(record, true)) return false;
    const uint256 id = record.GetHash();

    // A record with neither inputs nor outputs adds nothing to an entry already held under its id,
    // so it counts as loaded and the entry stays as it is.
    if (record.tx && record.tx->vin.empty() && record.tx->vout.empty() && mapWallet.count(id)) {
        WalletLogPrintf("%s already exists\n", id.ToHexText());
        return true;
    }
    auto [it, inserted] = mapWallet.emplace(id, std::move(record));
    if (!inserted) {
        // Records come from a file: a second one of a held transaction is refused, never filed over it.
        WalletLogPrintf("%s is held already: second record refused\n", id.ToHexText());
        return false;
    }
    CWalletTx& wtx = it->second;
    wtx.pwallet = this;

    if (m_chain) {
        const CWalletTx::ConfirmState stored = wtx.m_confirm;
        wtx.m_confirm = OnActiveChain(*m_chain, stored);
        // The chain may reach the block before the wallet follows it (a reindex runs): attaching looks again.
        if (wtx.isUnconfirmed() && stored.status != CWalletTx::TxStatus::Unconfirmed) m_stored_confirms.emplace(id, stored);
    }

    // The pointer filed is to the element in mapWallet, not to the local record, which has been
    // moved from.
    wtx.m_ordered_entry = m_ordered_txs.emplace(wtx.m_order_pos, &wtx);
    AddToSpends(id);
    RecordMWEBOrigins(wtx);
    for (const CTxInput& input : wtx.AllInputs()) {
        // A child of a conflicted transaction is conflicted by the same block. MarkConflicted
        // looks the id up in mapWallet, so this has to follow the emplace above.
        const CWalletTx* parent = FundingWalletTx(input);
        if (parent && parent->isConflicted()) {
            MarkConflicted(parent->m_confirm.hashBlock, parent->m_confirm.block_height, id);
        }
    }
    return true;
}

// Picks a time for display and sorting that follows the block time but does not fall before the
// newest acceptable neighbour. For example, received 1000, block time 400 and neighbour 600 give
// max(600, min(400, 1000)) = 600.
uint32_t CWallet::ComputeTimeSmart(const CWalletTx& wtx) const
{
    AssertLockHeld(m_wallet_mutex);
    const uint32_t received = wtx.m_time_received;
    if (!wtx.isConfirmed() && !wtx.isConflicted()) return received;

    int64_t block_time{0};
    if (!chain().findBlock(wtx.m_confirm.hashBlock, interfaces::FoundBlock().time(block_time))) {
        WalletLogPrintf("%s: found %s in block %s not in index\n", "ComputeTimeSmart", wtx.GetHash().ToHexText(),
                        wtx.m_confirm.hashBlock.ToHexText());
        return received;
    }

    int64_t latest_now = received;
    int64_t latest_entry = 0;
    // Neighbours more than 300 seconds later than the receipt are passed over. With receipt at
    // 1000, one at 1400 is skipped, while one at 1200 is taken and raises latest_now to 1200, the
    // cap on the block time.
    const int64_t tolerated = latest_now + 300;
    // The walk runs from the highest order position down and stops at the first neighbour within
    // the tolerance, so older entries have no say.
    for (auto it = m_ordered_txs.rbegin(); it != m_ordered_txs.rend(); ++it) {
        const CWalletTx* other = it->second;
        if (other == &wtx) continue;
        // A smart time of 0 means none is set yet, and the receipt time stands in.
        const int64_t t = other->m_time_smart ? other->m_time_smart : other->m_time_received;
        if (t <= tolerated) {
            latest_entry = t;
            latest_now = std::max(latest_now, t);
            break;
        }
    }
    return static_cast<uint32_t>(std::max(latest_entry, std::min(block_time, latest_now)));
}

void CWallet::chainStateSaved(const CBlockLocator& locator)
{
    // Called from the node's flush, at shutdown too: a file that cannot even be opened (a full disk) is logged, not thrown.
    try {
        if (!WalletBatch(*m_database).StoreBestBlock(locator)) WalletLogPrintf("chainStateSaved: writing the best block failed\n");
    } catch (const std::exception& e) {
        WalletLogPrintf("chainStateSaved: writing the best block failed: %s\n", e.what());
    }
}

// A funding transaction's cached amounts depend on whether its outputs are spent, so a change in
// the spender's state has to reset them as well. Inputs that the wallet did not fund yield null
// and are skipped.
void CWallet::DirtyFundingTxs(const CWalletTx& wtx)
{
    AssertLockHeld(m_wallet_mutex);
    for (const CTxInput& input : wtx.AllInputs()) {
        if (CWalletTx* parent = FundingWalletTx(input)) parent->MarkSpendDirty(input.GetIndex());
    }
}

void CWallet::DirtyTxsPayingTo(const std::set<CTxDestination>& dests)
{
    AssertLockHeld(m_wallet_mutex);
    for (auto& [id, wtx] : mapWallet) {
        // An empty cache has nothing to reset, which spares the script decoding below.
        if (wtx.m_cache_empty || !wtx.tx) continue;
        for (const CTxOut& out : wtx.tx->vout) {
            CTxDestination dest;
            if (DestinationFromScript(out.scriptPubKey, dest) && dests.count(dest)) {
                wtx.MarkDirty();
                break;
            }
        }
    }
}

// Spend index and MWEB origins.

void CWallet::AddToSpends(const uint256& wtxid)
{
    AssertLockHeld(m_wallet_mutex);
    auto it = mapWallet.find(wtxid);
    // The transaction has to be in mapWallet before its spends are indexed; SyncSpendMetadata
    // looks up each indexed spender there.
    Assert(it != mapWallet.end());
    const CWalletTx& wtx = it->second;
    RecordStateChanged(wtxid);
    if (wtx.tx) {
        // A coinbase input refers to no earlier output, so it must not enter the spend index.
        if (IsCoinbaseTx(*wtx.tx)) return;
        for (const CTxInput& input : wtx.tx->GetAllInputs()) AddSpend(input.GetIndex(), wtxid);
    }
    // A record can also name a spent MWEB output in its own info, apart from the inputs of a
    // transaction.
    if (wtx.m_mweb_info && wtx.m_mweb_info->spent_id) AddSpend(*wtx.m_mweb_info->spent_id, wtxid);
}

void CWallet::AddSpend(const OutputIndex& output, const uint256& wtxid)
{
    AssertLockHeld(m_wallet_mutex);
    // A multimap places the new entry after those of the same output: a lone
    // spender has no other record to share its metadata with.
    const auto added = m_spends.emplace(output, wtxid);
    // Once a spend is recorded, a lock held on the output is dropped.
    m_locked_coins.erase(output);
    OutputStateChanged(output);
    // The test for begin comes first because std::prev has no valid result there.
    if (added == m_spends.begin() || !(std::prev(added)->first == output)) return;
    auto range = m_spends.equal_range(output);
    SyncSpendMetadata(range.first, range.second);
}

void CWallet::SyncSpendMetadata(std::multimap<OutputIndex, uint256>::iterator first,
                                std::multimap<OutputIndex, uint256>::iterator last)
{
    AssertLockHeld(m_wallet_mutex);
    const CWalletTx* source = nullptr;
    for (auto it = first; it != last; ++it) {
        const CWalletTx& wtx = mapWallet.at(it->second);
        // The spender with the lowest order position is the source. With spenders at positions 4
        // and 9, the one at 9 takes over the metadata of the one at 4.
        if (!source || wtx.m_order_pos < source->m_order_pos) source = &wtx;
    }
    if (!source) return;
    for (auto it = first; it != last; ++it) {
        CWalletTx& wtx = mapWallet.at(it->second);
        // Only transactions that differ in nothing but signatures share metadata; a real double
        // spend keeps its own.
        if (&wtx == source || !CWalletTx::SameExceptSignatures(*source, wtx)) continue;
        wtx.mapValue = source->mapValue;
        wtx.vOrderForm = source->vOrderForm;
        wtx.m_time_smart = source->m_time_smart;
        wtx.m_from_me = source->m_from_me;
    }
}

// An output counts as spent while at least one held spender is confirmed or pending. A spender at
// depth 5, or at 0 and not abandoned, spends it; an abandoned one or one at depth -3 leaves it
// free.
bool CWallet::IsOutputSpent(const OutputIndex& output) const
{
    AssertLockHeld(m_wallet_mutex);
    auto range = m_spends.equal_range(output);
    for (auto it = range.first; it != range.second; ++it) {
        auto found = mapWallet.find(it->second);
        if (found == mapWallet.end()) continue;
        const int depth = found->second.GetDepthInMainChain();
        if (depth > 0 || (depth == 0 && !found->second.isAbandoned())) return true;
    }
    return false;
}

// Collects the spenders of each input that has more than one. The result includes wtxid itself
// when there is a conflict: if A and B spend the same output, asking for A gives both. The
// CWalletTx method of the same name removes the own id.
std::set<uint256> CWallet::FindConflicts(const uint256& wtxid) const
{
    AssertLockHeld(m_wallet_mutex);
    std::set<uint256> result;
    auto it = mapWallet.find(wtxid);
    if (it == mapWallet.end()) return result;
    for (const CTxInput& input : it->second.AllInputs()) {
        const OutputIndex index = input.GetIndex();
        if (m_spends.count(index) <= 1) continue;
        auto range = m_spends.equal_range(index);
        for (auto s = range.first; s != range.second; ++s) result.insert(s->second);
    }
    return result;
}

// Counts the block itself: with the last processed height at 100 and the block at 98 the depth is
// 3, or -3 if that block holds a conflict. Unconfirmed and abandoned both give 0, so callers that
// care must ask isAbandoned too.
int CWalletTx::GetDepthInMainChain() const
{
    Assert(pwallet != nullptr);
    if (isUnconfirmed() || isAbandoned()) return 0;
    const int depth = pwallet->GetLastBlockHeight() - m_confirm.block_height + 1;
    return isConflicted() ? -depth : depth;
}

bool CWalletTx::IsFinal() const
{
    Assert(pwallet != nullptr);
    // A lock time of 0 is final at any height and time: the chain is asked only about the others.
    if (Assert(tx)->nLockTime == 0) return true;
    return pwallet->chain().txIsFinal(*tx);
}

std::set<uint256> CWalletTx::FindConflicts() const
{
    if (!pwallet) return {};
    AssertLockHeld(pwallet->m_wallet_mutex);
    const uint256 own = GetHash();
    std::set<uint256> result = pwallet->FindConflicts(own);
    result.erase(own);
    return result;
}

// Drops the cached amounts and reports the whole transaction as changed. MarkSpendDirty drops the
// same caches but reports only the one output whose spending changed.
void CWalletTx::MarkDirty()
{
    for (CachedAmount& slot : m_amount_cache) slot.Reset();
    // DirtyTxsPayingTo skips transactions with this flag set, so it may be true only while no
    // amount is cached.
    m_cache_empty = true;
    m_change_cached = false;
    if (pwallet) pwallet->RecordStateChanged(GetHash());
}

void CWalletTx::MarkSpendDirty(const OutputIndex& spent)
{
    for (CachedAmount& slot : m_amount_cache) slot.Reset();
    m_cache_empty = true;
    m_change_cached = false;
    if (pwallet) pwallet->OutputStateChanged(spent);
}

void CWalletTx::SetInMempool(bool in_mempool)
{
    // An unchanged flag returns early, so the wallet is not told of a change that did not happen.
    if (m_in_mempool == in_mempool) return;
    m_in_mempool = in_mempool;
    if (pwallet) pwallet->RecordStateChanged(GetHash());
}

// An MWEB output or kernel id does not name the transaction it belongs to, unlike an outpoint with
// its hash. These maps supply that link, and the lookups below find nothing for ids that were not
// recorded here.
void CWallet::RecordMWEBOrigins(const CWalletTx& wtx)
{
    AssertLockHeld(m_wallet_mutex);
    const uint256 id = wtx.GetHash();
    const bool has_mweb = wtx.tx && wtx.tx->HasMWEBTransaction();
    if (has_mweb) {
        std::set<mw::Hash> outputs;
        for (const Output& output : wtx.tx->mweb_transaction->GetOutputs()) outputs.insert(output.GetOutputID());
        for (const mw::Hash& output_id : outputs) m_mweb_output_txs.emplace(output_id, id);
    }
    // A coin in the record's info is filed even when the record has no MWEB transaction to list
    // its outputs.
    if (wtx.m_mweb_info && wtx.m_mweb_info->coin) m_mweb_output_txs.emplace(wtx.m_mweb_info->coin->output_id, id);
    if (has_mweb) {
        std::set<mw::Hash> kernels;
        for (const Kernel& kernel : wtx.tx->mweb_transaction->GetKernels()) kernels.insert(kernel.GetKernelID());
        for (const mw::Hash& kernel_id : kernels) m_mweb_kernel_txs.emplace(kernel_id, id);
    }
}

// An outpoint leads straight to its transaction; an MWEB output id goes through the origin map
// first. The outpoint's index is not compared with the outputs, so a result proves only that the
// transaction is held.
const CWalletTx* CWallet::FindTxByOutput(const OutputIndex& output) const
{
    LOCK(m_wallet_mutex);
    uint256 id;
    if (const COutPoint* outpoint = std::get_if<COutPoint>(&output)) {
        id = outpoint->hash;
    } else {
        auto origin = m_mweb_output_txs.find(std::get<mw::Hash>(output));
        if (origin == m_mweb_output_txs.end()) return nullptr;
        id = origin->second;
    }
    auto it = mapWallet.find(id);
    return it == mapWallet.end() ? nullptr : &it->second;
}

const CWalletTx* CWallet::FindTxByMWEBKernel(const mw::Hash& kernel_id) const
{
    LOCK(m_wallet_mutex);
    auto origin = m_mweb_kernel_txs.find(kernel_id);
    if (origin == m_mweb_kernel_txs.end()) return nullptr;
    auto it = mapWallet.find(origin->second);
    return it == mapWallet.end() ? nullptr : &it->second;
}

const CWalletTx* CWallet::FundingWalletTx(const CTxInput& input) const
{
    LOCK(m_wallet_mutex);
    if (!input.IsMWEB()) {
        auto it = mapWallet.find(input.GetTxIn().prevout.hash);
        return it == mapWallet.end() ? nullptr : &it->second;
    }
    auto origin = m_mweb_output_txs.find(input.ToMWEB());
    if (origin == m_mweb_output_txs.end()) return nullptr;
    auto it = mapWallet.find(origin->second);
    return it == mapWallet.end() ? nullptr : &it->second;
}

CWalletTx* CWallet::FundingWalletTx(const CTxInput& input)
{
    // Dropping const is sound here because this overload runs on a non-const wallet, whose map
    // elements are not const either.
    return const_cast<CWalletTx*>(static_cast<const CWallet*>(this)->FundingWalletTx(input));
}

// Conflicts, abandonment and replacement.

namespace {

//! The first recorded spender of each output of wtx that is not yet done.
void QueueFirstSpenders(const std::multimap<OutputIndex, uint256>& spends, const CWalletTx& wtx,
                        const std::set<uint256>& done, std::set<uint256>& todo)
{
    for (const CTxOutput& output : wtx.AllOutputs()) {
        auto spender = spends.find(output.GetIndex());
        // Skipping what is done keeps the callers' walks from visiting a transaction twice.
        if (spender != spends.end() && !done.count(spender->second)) todo.insert(spender->second);
    }
}

} // namespace

// Marks the transaction as conflicted by the given block and carries the mark on to its
// descendants, since a spend of an output that cannot confirm cannot confirm either.
void CWallet::MarkConflicted(const uint256& block_hash, int block_height, const uint256& wtxid)
{
    LOCK(m_wallet_mutex);
    // This is the depth the mark would give: with the last processed height at 100, a block at 98
    // gives -3. A block at 101 gives 0, which expresses no conflict, so the call then changes
    // nothing.
    const int conflict_depth = -(m_last_block_processed_height - block_height + 1);
    if (conflict_depth >= 0) return;

    WalletBatch batch(*m_database, /*flush_on_close=*/false);
    std::set<uint256> todo{wtxid};
    std::set<uint256> done;
    while (!todo.empty()) {
        const uint256 now = *todo.begin();
        todo.erase(todo.begin());
        done.insert(now);
        auto it = mapWallet.find(now);
        Assert(it != mapWallet.end());
        CWalletTx& wtx = it->second;
        // Only a lower depth replaces the present state. At -3, a transaction at 0 or -1 is
        // marked, while one at -5 keeps its deeper conflict and its descendants are not walked
        // from here.
        if (conflict_depth < wtx.GetDepthInMainChain()) {
            wtx.m_confirm.status = CWalletTx::TxStatus::Conflicted;
            wtx.m_confirm.hashBlock = block_hash;
            wtx.m_confirm.block_height = block_height;
            wtx.m_confirm.block_index = 0;
            wtx.MarkDirty();
            if (!m_mweb_wallet->StoreTxRecord(batch, wtx)) WalletLogPrintf("MarkConflicted: writing %s failed\n", now.ToHexText());
            QueueFirstSpenders(m_spends, wtx, done, todo);
            // The inputs of a conflicted transaction no longer count as spent, so the funding side
            // has to recompute.
            DirtyFundingTxs(wtx);
            NotifyTransactionChanged(this, now, CT_UPDATED);
        }
    }
}

void CWallet::UndoConflictsOfBlock(const uint256& block_hash)
{
    AssertLockHeld(m_wallet_mutex);
    WalletBatch batch(*m_database, /*flush_on_close=*/false);
    for (auto& [id, wtx] : mapWallet) {
        // Descendants marked by MarkConflicted carry the same block hash, so one pass over the map
        // finds them too, without following spends. Conflicts with other blocks stay.
        if (!wtx.isConflicted() || wtx.m_confirm.hashBlock != block_hash) continue;
        // The conflicting block left the chain: the transaction is unconfirmed again (else its depth, counted from
        // a block above the tip, would read as confirmations).
        wtx.m_confirm = CWalletTx::ConfirmState{};
        wtx.MarkDirty();
        if (!m_mweb_wallet->StoreTxRecord(batch, wtx)) WalletLogPrintf("UndoConflictsOfBlock: writing %s failed\n", id.ToHexText());
        DirtyFundingTxs(wtx);
        NotifyTransactionChanged(this, id, CT_UPDATED);
    }
}

// Abandons a transaction and its pending descendants, so that their inputs count as unspent again.
// The id must be held. One that is already abandoned passes the first test and is then left
// unchanged.
util::Result<void> CWallet::AbandonTransaction(const uint256& wtxid)
{
    LOCK(m_wallet_mutex);
    auto start = mapWallet.find(wtxid);
    Assert(start != mapWallet.end());
    if (start->second.GetDepthInMainChain() != 0 || start->second.InMempool()) {
        return util::Error{TranslateText("Transaction not eligible for abandonment")};
    }

    // The walk visits the same records whatever it changes, so check them all
    // before the first change: a descendant that is confirmed or in the
    // mempool while its ancestor is not is a broken invariant.
    {
        std::set<uint256> todo{wtxid};
        std::set<uint256> done;
        while (!todo.empty()) {
            const uint256 now = *todo.begin();
            todo.erase(todo.begin());
            done.insert(now);
            const CWalletTx& wtx = mapWallet.at(now);
            const int depth = wtx.GetDepthInMainChain();
            // A failed check throws, which is why this walk stands before the first change:
            // nothing needs to be undone.
            CHECK_NONFATAL(depth <= 0);
            // Conflicted and abandoned transactions end their branch, just as in the second walk.
            if (depth < 0 || wtx.isAbandoned()) continue;
            CHECK_NONFATAL(!wtx.InMempool());
            QueueFirstSpenders(m_spends, wtx, done, todo);
        }
    }

    // Every record in one transaction; a failed write puts the records and
    // the transactions in memory back as they were.
    WalletBatch batch(*m_database);
    const bool atomic = batch.BeginAtomicWrite();
    std::vector<std::pair<CWalletTx*, CWalletTx::ConfirmState>> changed;
    bool written = true;
    std::set<uint256> todo{wtxid};
    std::set<uint256> done;
    while (written && !todo.empty()) {
        const uint256 now = *todo.begin();
        todo.erase(todo.begin());
        done.insert(now);
        CWalletTx& wtx = mapWallet.at(now);
        if (wtx.GetDepthInMainChain() != 0 || wtx.isAbandoned()) continue;
        // The old state is saved before it is overwritten; the failure path below restores from
        // this list.
        changed.emplace_back(&wtx, wtx.m_confirm);
        wtx.m_confirm = CWalletTx::ConfirmState{};
        wtx.m_confirm.status = CWalletTx::TxStatus::Abandoned;
        wtx.MarkDirty();
        written = m_mweb_wallet->StoreTxRecord(batch, wtx).has_value();
        QueueFirstSpenders(m_spends, wtx, done, todo);
    }
    // The comma expression aborts the batch and then yields false, so a failed record and a failed
    // commit both end in the restore below.
    if (atomic) written = written ? batch.CommitAtomicWrite().has_value() : (batch.AbortAtomicWrite(), false);
    if (!written) {
        for (auto& [wtx, confirm] : changed) {
            wtx->m_confirm = confirm;
            wtx->MarkDirty();
        }
        WalletLogPrintf("AbandonTransaction: writing the records of %s failed\n", wtxid.ToHexText());
        return WalletWriteFailure();
    }
    // Listeners and funding transactions hear of the change only after the write has succeeded, so
    // they never see a state that is then put back.
    for (auto& [wtx, confirm] : changed) {
        NotifyTransactionChanged(this, wtx->GetHash(), CT_UPDATED);
        DirtyFundingTxs(*wtx);
    }
    return {};
}

// Applies the same depth and mempool tests as AbandonTransaction, but answers false for an unknown
// id, where that one asserts, and for a transaction already abandoned.
bool CWallet::CanAbandonTransaction(const uint256& wtxid) const
{
    LOCK(m_wallet_mutex);
    auto it = mapWallet.find(wtxid);
    if (it == mapWallet.end()) return false;
    const CWalletTx& wtx = it->second;
    return !wtx.isAbandoned() && wtx.GetDepthInMainChain() == 0 && !wtx.InMempool();
}

bool CWallet::MarkReplaced(const uint256& original, const uint256& replacement)
{
    LOCK(m_wallet_mutex);
    auto mi = mapWallet.find(original);
    Assert(mi != mapWallet.end());
    CWalletTx& wtx = mi->second;
    // A transaction can be marked as replaced only once; a second call for the same original fails
    // here instead of overwriting the first replacement.
    Assert(!wtx.mapValue.count("replaced_by_txid"));
    wtx.mapValue["replaced_by_txid"] = replacement.ToHexText();
    // Its coins are no longer safe to spend.
    RecordStateChanged(original);

    bool ok = true;
    WalletBatch batch(*m_database);
    // A failed write makes the result false, but the mark in memory stays and the notification
    // still goes out.
    if (!m_mweb_wallet->StoreTxRecord(batch, wtx)) {
        WalletLogPrintf("%s: Updating batch tx %s failed\n", "MarkReplaced", original.ToHexText());
        ok = false;
    }
    NotifyTransactionChanged(this, original, CT_UPDATED);
    return ok;
}

} // namespace wallet
