// The outputs the wallet may spend, the coins the user locked against
// automatic selection, and the listing of coins by funding destination.
#include <wallet/wallet.h>

#include <policy/policy.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <util/moneystr.h>
#include <wallet/coincontrol.h>
#include <wallet/list_edits.h>
#include <wallet/mweb_wallet.h>
#include <wallet/outputcoin.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet_create.h>

#include <tinyformat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace wallet {

namespace {
//! Changes recorded for the kept coin listing beyond which every coin is listed again.
constexpr size_t MAX_LISTING_CHANGES = 4096;
//! The coins a wallet's first listing makes room for at most before it grows (a coin takes a few hundred bytes).
constexpr size_t FIRST_LISTING_ROOM = 32768;

//! Notes one change, or that there were too many to keep.
template <typename Key>
void NoteListingChange(std::set<Key>& changed, const Key& key, bool& overflow)
{
    if (changed.size() < MAX_LISTING_CHANGES) {
        changed.insert(key);
    } else {
        overflow = true;
    }
}
/**
 * Final wherever it would be mined: no lock time, or every input's sequence
 * final, and no MWEB kernel of its own lock height (the chain is not asked).
 */
bool FinalAtAnyHeight(const CTransaction& tx)
{
    if (tx.HasMWEBTransaction()) return false;
    if (tx.nLockTime == 0) return true;
    return std::all_of(tx.vin.begin(), tx.vin.end(), [](const CTxIn& txin) { return txin.nSequence == CTxIn::SEQUENCE_FINAL; });
}
} // namespace

std::string COutput::ToString() const
{
    const CTxOut& txout = wallet_tx->tx->vout.at(static_cast<size_t>(i));
    return strprintf("COutput(%s, %d, %d) [%s]", wallet_tx->GetHash().ToHexText(), i, depth, FormatCoinAmount(txout.nValue));
}

const CWalletTx* COutputCoin::GetWalletTx() const noexcept
{
    return IsMWEB() ? GetMWEBOutput().wallet_tx : GetOutput().wallet_tx;
}

int COutputCoin::GetDepth() const noexcept
{
    return IsMWEB() ? GetMWEBOutput().depth : GetOutput().depth;
}

CAmount COutputCoin::GetAmount() const
{
    if (IsMWEB()) return GetMWEBOutput().coin.amount;
    const COutput& out = GetOutput();
    return out.wallet_tx->tx->vout.at(static_cast<size_t>(out.i)).nValue;
}

bool COutputCoin::FromMe() const
{
    return IsMWEB() ? GetMWEBOutput().wallet_tx->CachedDebit(OWN_ALL) > 0 : GetOutput().from_me;
}

OutputIndex COutputCoin::GetIndex() const
{
    if (IsMWEB()) return GetMWEBOutput().coin.output_id;
    const COutput& out = GetOutput();
    return COutPoint(out.txid, static_cast<uint32_t>(out.i));
}

CInputCoin COutputCoin::GetInputCoin() const
{
    if (IsMWEB()) {
        // Shares the listed coin (aliasing its owner) instead of copying it.
        const auto& listed = std::get<std::shared_ptr<const MWOutput>>(m_output);
        return CInputCoin(std::shared_ptr<const mw::Coin>(listed, &listed->coin));
    }
    const COutput& out = GetOutput();
    CInputCoin coin(out.wallet_tx->tx, static_cast<unsigned int>(out.i));
    coin.input_bytes = out.input_bytes;
    return coin;
}

CWallet::ListingFilter CWallet::MakeListingFilter(bool only_safe, const CoinSelectionControl* coin_control,
                                                  const CAmount& min_amount, const CAmount& max_amount) const
{
    AssertLockHeld(m_wallet_mutex);
    ListingFilter filter;
    filter.only_safe = only_safe;
    filter.coin_control = coin_control;
    filter.min_amount = min_amount;
    filter.max_amount = max_amount;
    filter.allow_used = !IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE) || (coin_control && !coin_control->avoid_reuse);
    filter.allow_watch_only = coin_control && coin_control->allow_watch_only;
    filter.min_depth = coin_control ? coin_control->min_depth : 0;
    filter.max_depth = coin_control ? coin_control->max_depth : DEFAULT_MAX_DEPTH;
    return filter;
}

bool CWallet::ListableRecord(const CWalletTx& wtx, const ListingFilter& filter, std::set<uint256>& trusted_parents, int& depth,
                             bool& safe, bool& non_final) const
{
    AssertLockHeld(m_wallet_mutex);
    if (!FinalAtAnyHeight(*wtx.tx) && !chain().txIsFinal(*wtx.tx)) {
        // Finality can change with the clock alone, which no notification reports.
        non_final = true;
        return false;
    }
    if (wtx.BlocksToMaturity() > 0) return false;
    depth = wtx.GetDepthInMainChain();
    if (depth < 0) return false;
    if (depth == 0) {
        if (!wtx.InMempool()) return false;
        // A replacement, or a transaction being replaced, may still be dropped for the other.
        safe = IsTrustedTx(wtx, trusted_parents) && !wtx.mapValue.count("replaces_txid") &&
               !wtx.mapValue.count("replaced_by_txid");
    } else {
        safe = IsTrustedTx(wtx, trusted_parents);
    }
    if (filter.only_safe && !safe) return false;
    return depth >= filter.min_depth && depth <= filter.max_depth;
}

bool CWallet::SpendsOwnCoins(const CWalletTx& wtx) const
{
    AssertLockHeld(m_wallet_mutex);
    if (!wtx.HasInputs()) return false;
    const CachedAmount& debit = wtx.m_amount_cache.at(size_t(CWalletTx::AmountKind::Debit));
    if (debit.IsFilled(OWN_SPENDABLE) && debit.IsFilled(OWN_WATCH_ONLY)) {
        return debit.Get(OWN_SPENDABLE) + debit.Get(OWN_WATCH_ONLY) > 0;
    }
    // No input's debit is negative: the sum is positive exactly when one input's is. The transparent inputs are
    // read in place.
    if (wtx.tx) {
        for (const CTxIn& txin : wtx.tx->vin) {
            if (OutPointDebit(txin.prevout, OWN_ALL) > 0) return true;
        }
        if (wtx.tx->HasMWEBTransaction()) {
            for (const Input& input : wtx.tx->mweb_transaction->GetInputs()) {
                if (InputDebit(CTxInput(input.GetOutputID()), OWN_ALL) > 0) return true;
            }
        }
    }
    return wtx.m_mweb_info && wtx.m_mweb_info->spent_id && InputDebit(CTxInput(*wtx.m_mweb_info->spent_id), OWN_ALL) > 0;
}

bool CWallet::ListOutput(const CWalletTx& wtx, const CTxOutput& output, int depth, bool safe, const ListingFilter& filter,
                         std::vector<COutputCoin>& coins, CAmount& amount) const
{
    AssertLockHeld(m_wallet_mutex);
    const CoinSelectionControl* coin_control = filter.coin_control;
    const bool allow_watch_only = filter.allow_watch_only;
    const bool is_mweb = output.IsMWEB();
    const OutputIndex& index = output.GetIndex();
    if (coin_control) {
        if (is_mweb ? coin_control->exclude_mweb : coin_control->exclude_canonical) return false;
        if (!coin_control->add_inputs && !coin_control->IsSelected(index)) return false;
    }
    amount = OutputAmount(output);
    if (amount < filter.min_amount || amount > filter.max_amount) return false;
    if (coin_control && coin_control->HasSelected() && !coin_control->allow_other_inputs && !coin_control->IsSelected(index)) {
        return false;
    }
    // Every check only filters: the ownership first, which leaves out a record's foreign outputs unlooked-up.
    const isminetype mine = OwnershipOfOutput(output);
    if (mine == OWN_NONE) return false;
    if (m_locked_coins.count(index)) return false;
    if (IsOutputSpent(index)) return false;
    if (!filter.allow_used && IsSpentKey(output)) return false;

    if (is_mweb) {
        mw::Coin coin;
        if (!m_mweb_wallet->FindCoin(output.ToMWEB(), coin) || coin.address_index == mw::INDEX_UNKNOWN) return false;
        StealthAddress address;
        if (!m_mweb_wallet->AddressOfCoin(coin, address)) return false;
        coins.emplace_back(MWOutput{std::move(coin), depth, std::move(address), &wtx});
        return true;
    }
    const CTxOut& txout = output.GetTxOut();
    const DestinationAddr address(txout.scriptPubKey);
    const auto known = m_solving_facts.find(txout.scriptPubKey);
    bool solvable;
    bool spendable;
    int input_bytes = -1;
    if (known != m_solving_facts.end()) {
        solvable = true;
        spendable = (mine & OWN_SPENDABLE) != 0 || (coin_control && (mine & OWN_WATCH_ONLY) != 0 && allow_watch_only);
        if (spendable) {
            int& size = known->second.input_bytes[allow_watch_only ? 1 : 0];
            if (size == -2) {
                const std::unique_ptr<SigningProvider> provider = SolvingProviderFor(address);
                size = provider ? CalculateMaximumSignedInputSize(txout, *provider, allow_watch_only) : -1;
            }
            input_bytes = size;
        }
    } else {
        // One provider serves both the solvability test and the size estimate.
        const std::unique_ptr<SigningProvider> provider = SolvingProviderFor(address);
        if (provider && !allow_watch_only && (mine & OWN_SPENDABLE) != 0) {
            // The size estimate without maximal signatures builds the very dummy solution the solvability test
            // builds: one build answers both.
            spendable = true;
            input_bytes = CalculateMaximumSignedInputSize(txout, *provider, false);
            solvable = input_bytes >= 0;
        } else {
            solvable = provider && IsSolvable(*provider, address);
            spendable = (mine & OWN_SPENDABLE) != 0 ||
                        (coin_control && (mine & OWN_WATCH_ONLY) != 0 && allow_watch_only && solvable);
            input_bytes = spendable && provider ? CalculateMaximumSignedInputSize(txout, *provider, allow_watch_only) : -1;
        }
        if (solvable) {
            SolvingFacts facts;
            if (spendable) facts.input_bytes[allow_watch_only ? 1 : 0] = input_bytes;
            m_solving_facts.emplace(txout.scriptPubKey, facts);
        }
    }
    const int n = static_cast<int>(std::get<COutPoint>(index).n);
    coins.emplace_back(COutput{&wtx, n, depth, input_bytes, spendable, solvable, allow_watch_only, safe, wtx.GetHash(),
                               SpendsOwnCoins(wtx)});
    return true;
}

void CWallet::CollectSpendableCoins(std::vector<COutputCoin>& coins, bool only_safe, const CoinSelectionControl* coin_control,
                                    const CAmount& min_amount, const CAmount& max_amount, const CAmount& min_sum,
                                    uint64_t max_count) const
{
    AssertLockHeld(m_wallet_mutex);
    if (min_sum == MAX_MONEY && max_count == 0) {
        const std::shared_ptr<const std::vector<COutputCoin>> listed = SpendableCoins(only_safe, coin_control, min_amount, max_amount);
        coins = *listed;
        return;
    }
    coins.clear();
    CheckSolvingFacts();
    const ListingFilter filter = MakeListingFilter(only_safe, coin_control, min_amount, max_amount);
    std::set<uint256> trusted_parents;
    bool non_final = false;
    CAmount total = 0;
    for (const auto& [hash, wtx] : mapWallet) {
        int depth = 0;
        bool safe = false;
        if (!ListableRecord(wtx, filter, trusted_parents, depth, safe, non_final)) continue;
        for (const CTxOutput& output : wtx.AllOutputs()) {
            CAmount amount = 0;
            if (!ListOutput(wtx, output, depth, safe, filter, coins, amount)) continue;
            if (min_sum != MAX_MONEY) {
                total += amount;
                if (total >= min_sum) return;
            }
            if (max_count > 0 && coins.size() >= max_count) return;
        }
    }
}

bool CWallet::ListEveryRecord(const ListingFilter& filter, std::vector<COutputCoin>& coins, bool& non_final) const
{
    AssertLockHeld(m_wallet_mutex);
    std::set<uint256> trusted_parents;
    non_final = false;
    bool ordered = true;
    // The records are scattered in memory: the memory is asked for the transactions of those a few steps
    // ahead, then for their inputs and outputs, so that the checks of one record wait on few of them.
    constexpr int AHEAD = 8;
    auto lead = mapWallet.begin();
    auto near = mapWallet.begin();
    for (int i = 0; i < AHEAD && lead != mapWallet.end(); ++i) ++lead;
    for (int i = 0; i < AHEAD / 2 && near != mapWallet.end(); ++i) ++near;
    for (const auto& [hash, wtx] : mapWallet) {
        if (lead != mapWallet.end()) {
            const CWalletTx& ahead = lead->second;
            __builtin_prefetch(ahead.tx.get());
            for (size_t line = 0; line < sizeof(CWalletTx); line += 64) __builtin_prefetch(reinterpret_cast<const char*>(&ahead) + line);
            ++lead;
        }
        if (near != mapWallet.end()) {
            if (const CTransaction* tx = near->second.tx.get()) {
                __builtin_prefetch(tx->vin.data());
                __builtin_prefetch(tx->vout.data());
            }
            ++near;
        }
        int depth = 0;
        bool safe = false;
        if (!ListableRecord(wtx, filter, trusted_parents, depth, safe, non_final)) continue;
        CAmount amount = 0;
        const size_t listed = coins.size();
        if (wtx.tx && !wtx.tx->HasMWEBTransaction() && !wtx.m_mweb_info) {
            // Transparent outputs only: taken one at a time rather than copied into a list first.
            for (size_t n = 0; n < wtx.tx->vout.size(); ++n) ListOutput(wtx, wtx.tx->GetOutput(n), depth, safe, filter, coins, amount);
        } else {
            for (const CTxOutput& output : wtx.AllOutputs()) ListOutput(wtx, output, depth, safe, filter, coins, amount);
        }
        if (coins.size() != listed && !(wtx.GetHash() == hash)) ordered = false;
    }
    return ordered;
}

std::vector<COutputCoin> CWallet::SpendableCoinsUncached(bool only_safe, const CoinSelectionControl* coin_control) const
{
    AssertLockHeld(m_wallet_mutex);
    CheckSolvingFacts();
    std::vector<COutputCoin> coins;
    bool non_final = false;
    ListEveryRecord(MakeListingFilter(only_safe, coin_control, 1, MAX_MONEY), coins, non_final);
    return coins;
}

void CWallet::RecordStateChanged(const uint256& record) const
{
    LOCK(m_listing_changes_mutex);
    NoteListingChange(m_listing_changes.records, record, m_listing_changes.overflow);
    NoteListingChange(m_balance_changes.records, record, m_balance_changes.overflow);
    ++m_record_changes;
    BalanceStateChanged();
}

void CWallet::OutputStateChanged(const OutputIndex& output) const
{
    LOCK(m_listing_changes_mutex);
    NoteListingChange(m_listing_changes.outputs, output, m_listing_changes.overflow);
    NoteListingChange(m_balance_changes.outputs, output, m_balance_changes.overflow);
    ++m_record_changes;
    BalanceStateChanged();
}

namespace {

//! A stretch of the kept listing replaced by the coins listed again.
struct ListingEdit {
    size_t begin;
    size_t end;
    std::vector<COutputCoin> coins;
};

} // namespace

bool CWallet::BalanceCacheKey::SameBase(const BalanceCacheKey& other) const
{
    return tip == other.tip && tip_height == other.tip_height && flags == other.flags &&
           spend_unconfirmed_change == other.spend_unconfirmed_change && managers == other.managers;
}

bool CWallet::UpdateKeptListing(const ListingFilter& filter, ListingChanges& changes) const
{
    AssertLockHeld(m_wallet_mutex);
    std::vector<COutputCoin>& coins = *m_coin_listing_cache.coins;

    // The changed records and their wallet descendants are listed again whole; the outputs a changed record
    // spends may have changed their spent state.
    std::map<uint256, std::optional<std::set<uint32_t>>> touched;
    std::vector<uint256> queue(changes.records.begin(), changes.records.end());
    for (const uint256& id : changes.records) touched.emplace(id, std::nullopt);
    while (!queue.empty()) {
        const uint256 id = queue.back();
        queue.pop_back();
        const auto it = mapWallet.find(id);
        if (it == mapWallet.end()) continue;
        for (const CTxOutput& output : it->second.AllOutputs()) {
            auto [first, last] = m_spends.equal_range(output.GetIndex());
            for (; first != last; ++first) {
                if (touched.emplace(first->second, std::nullopt).second) queue.push_back(first->second);
            }
        }
        for (const CTxInput& input : it->second.AllInputs()) changes.outputs.insert(input.GetIndex());
    }
    for (const OutputIndex& index : changes.outputs) {
        if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
            auto [entry, added] = touched.emplace(outpoint->hash, std::set<uint32_t>{});
            if (entry->second) entry->second->insert(outpoint->n);
        } else {
            // An MWEB coin: its record is listed again whole.
            const auto origin = m_mweb_output_txs.find(std::get<mw::Hash>(index));
            if (origin != m_mweb_output_txs.end()) touched[origin->second] = std::nullopt;
        }
    }

    // The listing is in record order: each record's coins are one stretch, its transparent ones first by number.
    const auto record_range = [&](const uint256& id) {
        const auto first = std::lower_bound(coins.begin(), coins.end(), id,
                                            [](const COutputCoin& coin, const uint256& key) { return coin.GetWalletTx()->GetHash() < key; });
        const auto last = std::upper_bound(first, coins.end(), id,
                                           [](const uint256& key, const COutputCoin& coin) { return key < coin.GetWalletTx()->GetHash(); });
        return std::make_pair(size_t(first - coins.begin()), size_t(last - coins.begin()));
    };
    std::vector<ListingEdit> edits;
    std::set<uint256> trusted_parents;
    bool non_final = false;
    for (const auto& [id, outputs] : touched) {
        const auto [begin, end] = record_range(id);
        const auto it = mapWallet.find(id);
        int depth = 0;
        bool safe = false;
        const bool listable = it != mapWallet.end() && ListableRecord(it->second, filter, trusted_parents, depth, safe, non_final);
        if (non_final) return false;
        if (listable && !(it->second.GetHash() == id)) return false;
        if (!outputs) {
            ListingEdit& edit = edits.emplace_back(ListingEdit{begin, end, {}});
            if (!listable) continue;
            CAmount amount = 0;
            for (const CTxOutput& output : it->second.AllOutputs()) ListOutput(it->second, output, depth, safe, filter, edit.coins, amount);
            continue;
        }
        // Outputs of a record whose own state stayed as it was.
        if (!listable) {
            if (begin != end) return false;
            continue;
        }
        const CWalletTx& wtx = it->second;
        for (const uint32_t n : *outputs) {
            if (n >= wtx.tx->vout.size()) continue;
            const auto at = std::partition_point(coins.begin() + begin, coins.begin() + end, [n](const COutputCoin& coin) {
                return !coin.IsMWEB() && uint32_t(coin.GetOutput().i) < n;
            });
            const size_t position = size_t(at - coins.begin());
            const bool listed = position < end && !coins[position].IsMWEB() && uint32_t(coins[position].GetOutput().i) == n;
            ListingEdit edit{position, listed ? position + 1 : position, {}};
            CAmount amount = 0;
            ListOutput(wtx, wtx.tx->GetOutput(size_t{n}), depth, safe, filter, edit.coins, amount);
            if (edit.begin != edit.end || !edit.coins.empty()) edits.push_back(std::move(edit));
        }
    }
    if (edits.empty()) return true;
    for (size_t i = 1; i < edits.size(); ++i) {
        if (edits[i].begin < edits[i - 1].end) return false;
    }
    ++m_coin_listing_cache.version;

    // Each coin outside the edits moves once, to its new place.
    std::vector<ListEdit>& kept_edits = m_coin_listing_cache.edits;
    kept_edits.clear();
    std::vector<COutputCoin> fresh;
    for (ListingEdit& edit : edits) {
        kept_edits.push_back({edit.begin, edit.end, edit.coins.size()});
        fresh.insert(fresh.end(), std::make_move_iterator(edit.coins.begin()), std::make_move_iterator(edit.coins.end()));
    }
    ApplyListEdits(coins, kept_edits, fresh);
    m_coin_listing_cache.edits_version = m_coin_listing_cache.version;
    return true;
}

std::shared_ptr<const std::vector<COutputCoin>> CWallet::SpendableCoins(bool only_safe, const CoinSelectionControl* coin_control,
                                                                        const CAmount& min_amount, const CAmount& max_amount) const
{
    AssertLockHeld(m_wallet_mutex);
    CheckSolvingFacts();
    const ListingFilter filter = MakeListingFilter(only_safe, coin_control, min_amount, max_amount);
    if (coin_control && coin_control->HasSelected()) {
        auto coins = std::make_shared<std::vector<COutputCoin>>();
        bool non_final = false;
        ListEveryRecord(filter, *coins, non_final);
        return coins;
    }

    // One listing is kept for the next with the same filters (a payment lists twice: plain and grouped), and
    // brought up to date with what the record hooks report changed.
    const CoinListingParams params{only_safe, coin_control != nullptr, filter.allow_used, filter.allow_watch_only,
                                   coin_control && coin_control->exclude_mweb, coin_control && coin_control->exclude_canonical,
                                   !coin_control || coin_control->add_inputs, filter.min_depth, filter.max_depth, min_amount, max_amount};
    BalanceCacheKey key = CurrentBalanceKey();
    ListingChanges changes;
    uint64_t epoch;
    uint64_t record_changes;
    {
        LOCK(m_listing_changes_mutex);
        epoch = m_balance_epoch.load(std::memory_order_relaxed);
        record_changes = m_record_changes;
        changes = std::move(m_listing_changes);
        m_listing_changes = ListingChanges{};
    }
    CoinListingCache& cache = m_coin_listing_cache;
    if (cache.valid && !changes.overflow && cache.key.SameBase(key) && cache.lock_changes == m_coin_lock_changes &&
        cache.params == params && epoch - cache.epoch == record_changes - cache.record_changes) {
        // Shared listings stay as they were given: one that changes is copied first. (Between the plain and the
        // grouped attempt of a payment nothing changes: both take the same listing.)
        const bool unchanged = changes.records.empty() && changes.outputs.empty();
        if (!unchanged && cache.coins.use_count() > 1) {
            cache.coins = std::make_shared<std::vector<COutputCoin>>(*cache.coins);
            ++cache.version;
        }
        if (UpdateKeptListing(filter, changes)) {
            cache.key = std::move(key);
            cache.epoch = epoch;
            cache.record_changes = record_changes;
            return cache.coins;
        }
    }

    cache.valid = false;
    ++cache.full_listings;
    ++cache.version;
    if (!cache.coins || cache.coins.use_count() > 1) {
        // The coins do not move when the list grows (they are copied): room for the last listing's count, or at
        // first for a coin per record up to a bound, then what is left over is given back.
        const size_t expected = cache.coins ? cache.coins->size() : std::min(mapWallet.size(), FIRST_LISTING_ROOM);
        cache.coins = std::make_shared<std::vector<COutputCoin>>();
        cache.coins->reserve(expected);
    }
    cache.coins->clear();
    bool non_final = false;
    // Updates find a record's coins by its hash: kept only while every record is filed under its own.
    const bool ordered = ListEveryRecord(filter, *cache.coins, non_final);
    if (cache.coins->capacity() > 2 * cache.coins->size() + 64) cache.coins->shrink_to_fit();
    if (!non_final && ordered) {
        cache.key = std::move(key);
        cache.epoch = epoch;
        cache.record_changes = record_changes;
        cache.lock_changes = m_coin_lock_changes;
        cache.params = params;
        cache.valid = true;
    }
    return cache.coins;
}

void CWallet::CheckSolvingFacts() const
{
    AssertLockHeld(m_wallet_mutex);
    // A solved script keeps its solution while the managers only learn more:
    // scripts and public keys are found by their hashes.
    std::vector<std::pair<const ScriptPubKeyMan*, uint64_t>> key;
    key.reserve(m_key_managers.size() + 1);
    key.emplace_back(nullptr, m_replaced_managers);
    for (const auto& [id, manager] : m_key_managers) key.emplace_back(manager.get(), manager->RemovalCount());
    if (key == m_solving_facts_key) return;
    m_solving_facts.clear();
    m_solving_facts_key = std::move(key);
}

std::unique_ptr<SigningProvider> CWallet::SolvingProviderForCoin(const DestinationAddr& address) const
{
    AssertLockHeld(m_wallet_mutex);
    CheckSolvingFacts();
    // The only manager solved the script and, holding no fewer keys and scripts since, still does.
    if (m_key_managers.size() == 1 && m_solving_facts.count(address.GetScript())) {
        return m_key_managers.begin()->second->MakeSolvingProvider(address);
    }
    return SolvingProviderFor(address);
}

CAmount CWallet::AvailableBalance(const CoinSelectionControl* coin_control) const
{
    LOCK(m_wallet_mutex);
    std::vector<COutputCoin> coins;
    CollectSpendableCoins(coins, true, coin_control, 1, MAX_MONEY, MAX_MONEY, 0);
    CAmount balance = 0;
    for (const COutputCoin& coin : coins) {
        // Each listed amount is within the money range; the sum must stay there too.
        if (coin.IsMWEB()) {
            balance += coin.GetMWEBOutput().coin.amount;
        } else if (coin.GetOutput().spendable) {
            balance += coin.GetAmount();
        }
        if (!MoneyRange(balance)) throw std::runtime_error(std::string(__func__) + ": value out of range");
    }
    return balance;
}

void CWallet::AddCoinLock(const OutputIndex& output)
{
    AssertLockHeld(m_wallet_mutex);
    m_locked_coins.insert(output);
    ++m_coin_lock_changes;
}

void CWallet::ReleaseCoinLock(const OutputIndex& output)
{
    AssertLockHeld(m_wallet_mutex);
    m_locked_coins.erase(output);
    ++m_coin_lock_changes;
}

void CWallet::ReleaseAllCoinLocks()
{
    AssertLockHeld(m_wallet_mutex);
    m_locked_coins.clear();
    ++m_coin_lock_changes;
}

bool CWallet::IsCoinLocked(const OutputIndex& output) const
{
    AssertLockHeld(m_wallet_mutex);
    return m_locked_coins.count(output) > 0;
}

void CWallet::LockedCoinList(std::vector<OutputIndex>& outputs) const
{
    AssertLockHeld(m_wallet_mutex);
    outputs.insert(outputs.end(), m_locked_coins.begin(), m_locked_coins.end());
}

CTxOutput CWallet::NonChangeParentOutput(const CTransaction& tx, const OutputIndex& output) const
{
    AssertLockHeld(m_wallet_mutex);
    const CTransaction* ptx = &tx;
    OutputIndex index = output;
    while (IsChangeOutput(ptx->GetOutput(index))) {
        const std::vector<CTxInput> inputs = ptx->GetAllInputs();
        if (inputs.empty()) break;
        const CWalletTx* funding = FundingWalletTx(inputs.front());
        if (!funding) break;
        const OutputIndex prev = inputs.front().GetIndex();
        if (const COutPoint* outpoint = std::get_if<COutPoint>(&prev); outpoint && outpoint->n >= funding->tx->vout.size()) break;
        if (OwnershipOfOutput(funding->tx->GetOutput(prev)) == OWN_NONE) break;
        ptx = funding->tx.get();
        index = prev;
    }
    return ptx->GetOutput(index);
}

std::map<CTxDestination, std::vector<COutputCoin>> CWallet::ListCoinsByAddress() const
{
    AssertLockHeld(m_wallet_mutex);
    std::map<CTxDestination, std::vector<COutputCoin>> result;

    std::vector<COutputCoin> available;
    CollectSpendableCoins(available, true, nullptr, 1, MAX_MONEY, MAX_MONEY, 0);
    const bool watch_only_wallet = IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    for (const COutputCoin& coin : available) {
        if (!coin.IsMWEB()) {
            const COutput& out = coin.GetOutput();
            if (!out.spendable && !(watch_only_wallet && out.solvable)) continue;
        }
        CTxDestination dest;
        if (DestinationOfOutput(NonChangeParentOutput(*coin.GetWalletTx()->tx, coin.GetIndex()), dest)) {
            result[dest].push_back(coin);
        }
    }

    const isminetype wanted = FindLegacyScriptPubKeyMan() && watch_only_wallet ? OWN_WATCH_ONLY : OWN_SPENDABLE;
    std::vector<OutputIndex> locked;
    LockedCoinList(locked);
    for (const OutputIndex& index : locked) {
        const CWalletTx* wtx = FindTxByOutput(index);
        if (!wtx) continue;
        const int depth = wtx->GetDepthInMainChain();
        if (depth < 0) continue;
        const COutPoint* outpoint = std::get_if<COutPoint>(&index);
        // A lock may name an output number the transaction does not have.
        if (outpoint && outpoint->n >= wtx->tx->vout.size()) continue;
        if (OwnershipOfOutput(wtx->tx->GetOutput(index)) != wanted) continue;
        CTxDestination dest;
        if (!DestinationOfOutput(NonChangeParentOutput(*wtx->tx, index), dest)) continue;
        if (outpoint) {
            const int input_bytes = CalculateMaximumSignedInputSize(wtx->tx->vout[outpoint->n], *this, false);
            result[dest].emplace_back(COutput{wtx, static_cast<int>(outpoint->n), depth, input_bytes, true, true, false, false, wtx->GetHash(),
                                                      wtx->CachedDebit(OWN_ALL) > 0});
        } else {
            mw::Coin coin;
            if (!m_mweb_wallet->FindCoin(std::get<mw::Hash>(index), coin) || coin.address_index == mw::INDEX_UNKNOWN ||
                !coin.spend_key) {
                continue;
            }
            StealthAddress address;
            m_mweb_wallet->AddressOfCoin(coin, address);
            result[dest].emplace_back(MWOutput{std::move(coin), depth, std::move(address), wtx});
        }
    }
    return result;
}

} // namespace wallet
