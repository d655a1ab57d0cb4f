// The outputs the wallet may spend, the coins the user locked against
// automatic selection, and the listing of coins by funding destination.
#include <wallet/wallet.h>

#include <policy/policy.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <util/moneystr.h>
#include <wallet/coincontrol.h>
#include <wallet/mweb_wallet.h>
#include <wallet/outputcoin.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet_create.h>

#include <tinyformat.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace wallet {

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

OutputIndex COutputCoin::GetIndex() const
{
    if (IsMWEB()) return GetMWEBOutput().coin.output_id;
    const COutput& out = GetOutput();
    return COutPoint(out.wallet_tx->tx->GetHash(), static_cast<uint32_t>(out.i));
}

CInputCoin COutputCoin::GetInputCoin() const
{
    if (IsMWEB()) return CInputCoin(GetMWEBOutput().coin);
    const COutput& out = GetOutput();
    CInputCoin coin(out.wallet_tx->tx, static_cast<unsigned int>(out.i));
    coin.input_bytes = out.input_bytes;
    return coin;
}

void CWallet::CollectSpendableCoins(std::vector<COutputCoin>& coins, bool only_safe, const CoinSelectionControl* coin_control,
                                    const CAmount& min_amount, const CAmount& max_amount, const CAmount& min_sum,
                                    uint64_t max_count) const
{
    AssertLockHeld(m_wallet_mutex);
    coins.clear();
    CAmount total = 0;
    const bool allow_used = !IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE) || (coin_control && !coin_control->avoid_reuse);
    const int min_depth = coin_control ? coin_control->min_depth : 0;
    const int max_depth = coin_control ? coin_control->max_depth : DEFAULT_MAX_DEPTH;
    const bool allow_watch_only = coin_control && coin_control->allow_watch_only;
    std::set<uint256> trusted_parents;
    CheckSolvingFacts();

    // A whole listing is kept for the next with the same filters (a payment lists twice: plain and grouped).
    const bool whole = min_sum == MAX_MONEY && max_count == 0 && !(coin_control && coin_control->HasSelected());
    std::optional<BalanceCacheKey> key;
    CoinListingParams params;
    if (whole) {
        params = CoinListingParams{only_safe, coin_control != nullptr, allow_used, allow_watch_only,
                                   coin_control && coin_control->exclude_mweb, coin_control && coin_control->exclude_canonical,
                                   !coin_control || coin_control->add_inputs, min_depth, max_depth, min_amount, max_amount};
        key = CurrentBalanceKey();
        CoinListingCache& cache = m_coin_listing_cache;
        if (cache.valid && cache.key == *key && cache.lock_changes == m_coin_lock_changes && cache.params == params) {
            coins = cache.coins;
            return;
        }
        coins.reserve(cache.coins.size());
    }
    bool non_final = false;
    const auto keep = [&]() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
        if (!whole || non_final) return;
        CoinListingCache& cache = m_coin_listing_cache;
        cache.key = std::move(*key);
        cache.lock_changes = m_coin_lock_changes;
        cache.params = params;
        cache.coins = coins;
        cache.valid = true;
    };

    for (const auto& [hash, wtx] : mapWallet) {
        if (!chain().txIsFinal(*wtx.tx)) {
            // Finality can change with the clock alone, which no notification reports.
            non_final = true;
            continue;
        }
        if (wtx.BlocksToMaturity() > 0) continue;
        const int depth = wtx.GetDepthInMainChain();
        if (depth < 0) continue;
        bool safe;
        if (depth == 0) {
            if (!wtx.InMempool()) continue;
            // A replacement, or a transaction being replaced, may still be dropped for the other.
            safe = IsTrustedTx(wtx, trusted_parents) && !wtx.mapValue.count("replaces_txid") &&
                   !wtx.mapValue.count("replaced_by_txid");
        } else {
            safe = IsTrustedTx(wtx, trusted_parents);
        }
        if (only_safe && !safe) continue;
        if (depth < min_depth || depth > max_depth) continue;

        for (const CTxOutput& output : wtx.AllOutputs()) {
            const bool is_mweb = output.IsMWEB();
            const OutputIndex& index = output.GetIndex();
            if (coin_control) {
                if (is_mweb ? coin_control->exclude_mweb : coin_control->exclude_canonical) continue;
                if (!coin_control->add_inputs && !coin_control->IsSelected(index)) continue;
            }
            const CAmount amount = OutputAmount(output);
            if (amount < min_amount || amount > max_amount) continue;
            if (coin_control && coin_control->HasSelected() && !coin_control->allow_other_inputs &&
                !coin_control->IsSelected(index)) {
                continue;
            }
            if (m_locked_coins.count(index)) continue;
            if (IsOutputSpent(index)) continue;
            const isminetype mine = OwnershipOfOutput(output);
            if (mine == OWN_NONE) continue;
            if (!allow_used && IsSpentKey(output)) continue;

            if (is_mweb) {
                mw::Coin coin;
                if (!m_mweb_wallet->FindCoin(output.ToMWEB(), coin) || coin.address_index == mw::INDEX_UNKNOWN) continue;
                StealthAddress address;
                if (!m_mweb_wallet->AddressOfCoin(coin, address)) continue;
                coins.emplace_back(MWOutput{std::move(coin), depth, std::move(address), &wtx});
            } else {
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
                    solvable = provider && IsSolvable(*provider, address);
                    spendable = (mine & OWN_SPENDABLE) != 0 ||
                                (coin_control && (mine & OWN_WATCH_ONLY) != 0 && allow_watch_only && solvable);
                    input_bytes = spendable && provider ? CalculateMaximumSignedInputSize(txout, *provider, allow_watch_only) : -1;
                    if (solvable) {
                        SolvingFacts facts;
                        if (spendable) facts.input_bytes[allow_watch_only ? 1 : 0] = input_bytes;
                        m_solving_facts.emplace(txout.scriptPubKey, facts);
                    }
                }
                const int n = static_cast<int>(std::get<COutPoint>(index).n);
                coins.emplace_back(COutput{&wtx, n, depth, input_bytes, spendable, solvable, allow_watch_only, safe});
            }

            if (min_sum != MAX_MONEY) {
                total += amount;
                if (total >= min_sum) return;
            }
            if (max_count > 0 && coins.size() >= max_count) return;
        }
    }
    keep();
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
            result[dest].emplace_back(COutput{wtx, static_cast<int>(outpoint->n), depth, input_bytes, true, true, false, false});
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
