// The wallet's kept listing of spendable coins, brought up to date record by
// record, against a listing made afresh from every record after each of a
// table of events on a regtest chain with a mempool: receipts, payments,
// confirmations, abandons, mempool drops, replacements, conflicts, block
// rollbacks and coin locks.
#include <chain.h>
#include <mempool_removal_reason.h>
#include <random.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <test/util/chain_events.h>
#include <validation.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/list_edits.h>
#include <wallet/outputcoin.h>
#include <wallet/test/wallet_send_fixture.h>
#include <wallet/txassembler.h>
#include <wallet/wallet_create.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

// Runs one wallet through a fixed sequence of wallet, mempool and block events and, after each
// step, compares the listing the wallet keeps with one computed from its records on the spot.
// RunEvents holds the sequence as a table of lambdas that pass transactions and fees to later
// steps through shared locals, so the steps work only in their order. ExpectListing does the
// comparison and also checks solvability, input sizes, the collected listing and the shared
// groups. The two wallet tests differ only in the safe filter. A last test needs no wallet and
// checks in-place list edits against a plainly rebuilt list.
constexpr uint64_t ANCESTOR_LIMIT = 25;

// Only feeds failure messages. GetOutput is read for canonical coins alone, so an MWEB coin is
// described by its kind and depth.
std::string Describe(const COutputCoin& coin)
{
    std::string text = coin.IsMWEB() ? "mweb" : std::get<COutPoint>(coin.GetIndex()).ToDebugString();
    text += " depth " + std::to_string(coin.GetDepth());
    if (!coin.IsMWEB()) {
        const COutput& out = coin.GetOutput();
        text += " bytes " + std::to_string(out.input_bytes) + " spendable " + std::to_string(out.spendable) + " solvable " +
                std::to_string(out.solvable) + " safe " + std::to_string(out.safe) + " from me " + std::to_string(out.from_me);
    }
    return text;
}

// The record is compared by pointer, so both listings must refer to the same entry of the wallet;
// an equal copy of the record would count as a difference.
bool SameCoin(const COutputCoin& a, const COutputCoin& b)
{
    if (a.IsMWEB() != b.IsMWEB() || !(a.GetIndex() == b.GetIndex()) || a.GetDepth() != b.GetDepth() ||
        a.GetWalletTx() != b.GetWalletTx() || a.GetAmount() != b.GetAmount()) {
        return false;
    }
    // What follows reads the canonical output, which an MWEB coin does not have; for such a coin,
    // index, depth, record and amount decide.
    if (a.IsMWEB()) return true;
    const COutput& x = a.GetOutput();
    const COutput& y = b.GetOutput();
    return x.i == y.i && x.input_bytes == y.input_bytes && x.spendable == y.spendable && x.solvable == y.solvable &&
           x.use_max_sig == y.use_max_sig && x.safe == y.safe && x.txid == y.txid && x.from_me == y.from_me;
}

class WalletCoinListing : public TxAssemblerChain
{
protected:
    WalletCoinListing() : w(NewWallet()) {}

    // This and the next helper bind the wallet argument of the base class to w. They hide the base
    // names, so the base versions have to be called with their class name.
    void CatchUp() { TxAssemblerChain::CatchUp(w); }
    void AcceptAndTell(const CTransactionRef& tx) { TxAssemblerChain::AcceptAndTell(w, tx); }
    /** A payment of the wallet to a foreign script, committed (and so broadcast when broadcasting is on). */
    CTransactionRef Pay(CAmount amount, bool broadcast, const std::optional<COutPoint>& spend = std::nullopt)
    {
        // Set for this payment alone and turned on again before returning, so a held payment does
        // not leave later steps without broadcasting.
        w.m_broadcast_transactions = broadcast;
        bilingual_str error;
        CoinSelectionControl cc;
        // The chosen coin has to be allowed company: without allow_other_inputs the listing would
        // offer that coin alone, and a small one might not cover amount and fee.
        if (spend) {
            cc.Select(*spend);
            cc.allow_other_inputs = true;
        }
        const std::optional<AssembledTx> sent =
            TxAssembler(w).TryAssemble({To(DestinationAddr(ForeignScript()), amount)}, cc, -1, true, error);
        EXPECT_TRUE(sent) << error.original;
        if (sent) w.CommitTransaction(sent->tx, {}, {});
        // Steps that mine a payment add this fee to the block's fee total, so they copy it before
        // the next payment overwrites it. A failed payment leaves 0 here and returns null.
        last_fee = sent ? sent->fee : 0;
        w.m_broadcast_transactions = true;
        return sent ? sent->tx : nullptr;
    }

    /** The kept listing for the filter after the step equals one made afresh; in_place: without listing every coin again. */
    void ExpectListing(const std::string& step, bool only_safe, bool in_place)
    {
        // Held to the end of the method, so the listings and the records they point to are all
        // read in one wallet state.
        LOCK(w.m_wallet_mutex);
        const CoinSelectionControl cc;
        const uint64_t full_before = w.m_coin_listing_cache.full_listings;
        // The groups at the end are asked for through this listing itself, while the coin
        // comparisons use the copy made next.
        const std::shared_ptr<const std::vector<COutputCoin>> listing = w.SpendableCoins(only_safe, &cc);
        const std::vector<COutputCoin> kept = *listing;
        // Only a promised in-place update is checked against the counter. When in_place is false a
        // full listing is allowed but not demanded.
        if (in_place) {
            EXPECT_EQ(w.m_coin_listing_cache.full_listings, full_before) << step << ": listed every coin again";
        }
        const std::vector<COutputCoin> afresh = w.SpendableCoinsUncached(only_safe, &cc);
        // The loop indexes both vectors with one counter, so unequal sizes have to end the method
        // here. The comparison goes by position, which makes the order of the coins part of what
        // is checked.
        ASSERT_EQ(kept.size(), afresh.size()) << step;
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_TRUE(SameCoin(kept[i], afresh[i])) << step << ": coin " << i << " kept " << Describe(kept[i]) << ", afresh "
                                                      << Describe(afresh[i]);
        }
        // Each coin tells whether its record spends the wallet's coins as the record's debit does, and its
        // solvability and input size as the wallet's signing provider gives them for its script.
        bool spends_own = false;
        for (const COutputCoin& coin : afresh) {
            if (coin.IsMWEB()) continue;
            const CTxOut& txout = coin.GetWalletTx()->tx->vout.at(size_t(coin.GetOutput().i));
            const DestinationAddr address(txout.scriptPubKey);
            const std::unique_ptr<SigningProvider> provider = w.SolvingProviderFor(address);
            ASSERT_TRUE(provider) << step << ": " << Describe(coin);
            EXPECT_EQ(coin.GetOutput().solvable, IsSolvable(*provider, address)) << step << ": " << Describe(coin);
            // Only spendable coins have their size compared. The false matches the default coin
            // control used here, which does not allow watch-only coins and so does not ask for
            // maximum-size signatures.
            if (coin.GetOutput().spendable) {
                EXPECT_EQ(coin.GetOutput().input_bytes, CalculateMaximumSignedInputSize(txout, *provider, false))
                    << step << ": " << Describe(coin);
            }
            // A receipt spends a harness coinbase, so its debit is 0 and from_me must be false;
            // the change of a payment sits in a record with a positive debit, so from_me must be
            // true.
            const bool debit = coin.GetWalletTx()->CachedDebit(OWN_ALL) > 0;
            spends_own |= debit;
            EXPECT_EQ(coin.GetOutput().from_me, debit) << step << ": " << Describe(coin);
        }
        // The word in the step's name switches this check on. Renaming a step can therefore add or
        // drop the demand that at least one listed coin comes from a payment of the wallet.
        if (step.find("change") != std::string::npos) {
            EXPECT_TRUE(spends_own) << step << ": no coin of a payment of the wallet";
        }
        // The record-by-record listing (asked for a sum no test wallet reaches, so never the kept one) gives the same coins.
        std::vector<COutputCoin> collected;
        // The count of 0 sets no limit, so only the sum could end this listing early.
        w.CollectSpendableCoins(collected, only_safe, &cc, 1, MAX_MONEY, MAX_MONEY - 1, 0);
        ASSERT_EQ(collected.size(), afresh.size()) << step;
        for (size_t i = 0; i < collected.size(); ++i) {
            EXPECT_TRUE(SameCoin(collected[i], afresh[i])) << step << ": coin " << i << " collected " << Describe(collected[i])
                                                           << ", afresh " << Describe(afresh[i]);
        }

        // The one-coin groups shared for the kept listing, taken again without a change, equal fresh ones.
        const std::vector<OutputGroup> fresh = w.GroupSpendableOutputs(*listing, true, ANCESTOR_LIMIT);
        // The second round asks for the same groups with nothing changed in between, so a result
        // that is reused has to be as good as the first one.
        for (int use = 0; use < 2; ++use) {
            std::vector<OutputGroup> own;
            const std::vector<OutputGroup>& shared = w.SharedGrouping(*listing, true, ANCESTOR_LIMIT, own);
            ASSERT_EQ(shared.size(), fresh.size()) << step;
            for (size_t i = 0; i < fresh.size(); ++i) {
                const OutputGroup& a = shared[i];
                const OutputGroup& b = fresh[i];
                // The size tests come first so that front() is not reached on an empty group.
                EXPECT_TRUE(a.coins.size() == 1 && b.coins.size() == 1 && a.coins.front().index == b.coins.front().index &&
                            a.value == b.value && a.min_depth == b.min_depth && a.all_from_me == b.all_from_me &&
                            a.ancestor_count == b.ancestor_count && a.descendant_count == b.descendant_count)
                    << step << ": group " << i << " (use " << use << ")";
            }
        }
    }

    void RunEvents(bool only_safe)
    {
        CatchUp();
        // Five coins of different sizes, 6.75 in total, give the later payments something to
        // choose from while others are spent, held or locked.
        const CTransactionRef first = PayTo(w, {3 * COIN, 2 * COIN, COIN, COIN / 2, COIN / 4});
        AcceptAndTell(first);
        // The second argument is the sum of the fees in the block. The funding transaction is the
        // only one here; later steps add up one fee for each transaction they mine.
        MineQuietly({first}, FUND_FEE);
        CatchUp();
        // The kept listing to follow from here.
        ExpectListing("start", only_safe, false);

        // The steps capture these locals by reference and run only after the table is built. Each
        // stays empty until the step that sets it has run, so a step moved ahead of that one would
        // use a null transaction.
        CTransactionRef held;
        CTransactionRef broadcast;
        CTransactionRef receipt;
        CTransactionRef double_spend;
        CAmount broadcast_fee = 0;
        //! A payment spending the unconfirmed change of broadcast: its trust follows its parent's.
        CTransactionRef child;
        CAmount child_fee = 0;
        std::optional<regtest::SpendableOutput> receipt_coin;
        struct Step {
            std::string name;
            //! Whether the kept listing follows the step without listing every coin again (a payment lists the
            //! safe coins for itself: the unsafe listing is then made afresh).
            bool in_place;
            std::function<void()> run;
            bool pays{false};
        };
        const std::vector<Step> steps{
            {"a receipt into the mempool", true,
             [&] {
                 receipt_coin = m_node.h.TakeMatureCoinbase();
                 const CScript own = NewScript(w);
                 // The second output returns the rest of the coinbase to the harness key, less
                 // FUND_FEE. That makes the fee exactly FUND_FEE, the figure used when the receipt
                 // is mined.
                 receipt = MakeTransactionRef(m_node.h.Spend(*receipt_coin, {CTxOut(COIN, own),
                                                                             CTxOut(receipt_coin->amount - COIN - FUND_FEE, m_node.h.KeyScript())}));
                 AcceptAndTell(receipt);
             }},
            {"a broadcast payment spends coins and adds unconfirmed change", true,
             [&] {
                 broadcast = Pay(COIN / 3, true);
                 broadcast_fee = last_fee;
             },
             true},
            {"a payment spending that unconfirmed change", true,
             [&] {
                 std::optional<COutPoint> change;
                 // The payment went to a foreign script, so an output the wallet owns is its
                 // change. The mutex is taken inside the loop and is free again before Pay runs.
                 for (uint32_t n = 0; n < broadcast->vout.size(); ++n) {
                     LOCK(w.m_wallet_mutex);
                     if (w.OwnershipOfOutput(broadcast->GetOutput(size_t{n})) != OWN_NONE) change = COutPoint(broadcast->GetHash(), n);
                 }
                 ASSERT_TRUE(change);
                 child = Pay(COIN / 20, true, change);
                 ASSERT_TRUE(child);
                 child_fee = last_fee;
                 // Ensures that the child really spends the change of broadcast; otherwise the
                 // later steps would not test a coin whose trust depends on an unconfirmed parent.
                 ASSERT_TRUE(child->vin.front().prevout == *change);
             },
             true},
            {"a payment not broadcast spends coins", true, [&] { held = Pay(COIN + COIN / 5, false); }, true},
            {"the held payment abandoned gives its coins back", true,
             [&] { ASSERT_TRUE(w.AbandonTransaction(held->GetHash())); }},
            {"the broadcast payment leaves the mempool", true,
             [&] { w.mempoolTransactionDropped(broadcast, MemPoolRemovalReason::Expiry, 0); }},
            {"the broadcast payment is back in the mempool", true, [&] { w.mempoolTransactionAccepted(broadcast, 0); }},
            {"the broadcast payment is marked replaced", true,
             [&] { ASSERT_TRUE(w.MarkReplaced(broadcast->GetHash(), uint256::ONE)); }},
            {"a coin locked", false,
             [&] {
                 LOCK(w.m_wallet_mutex);
                 // The coin is picked from the uncached listing, so choosing it does not itself
                 // bring the kept listing up to date before the check.
                 const std::vector<COutputCoin> coins = w.SpendableCoinsUncached(only_safe, nullptr);
                 ASSERT_FALSE(coins.empty());
                 w.AddCoinLock(coins.front().GetIndex());
             }},
            {"every coin unlocked", false, [&] { WITH_LOCK(w.m_wallet_mutex, w.ReleaseAllCoinLocks()); }},
            {"the pending transactions confirmed", false,
             [&] {
                 // The child spends an output of broadcast, so its parent has to stand before it
                 // in the block. The abandoned payment is left out, and the total holds one fee
                 // for each of the three.
                 MineQuietly({receipt, broadcast, child}, FUND_FEE + broadcast_fee + child_fee);
                 CatchUp();
             }},
            {"the tip rolled back: the confirmed ones unconfirmed again", false,
             [&] {
                 const CBlockIndex* tip = m_node.h.Tip();
                 // The wallet alone is told of the rollback; the node keeps its tip, which lets
                 // the next step connect the same stored block again.
                 w.blockRolledBack(chain_events::StoredBlock(tip), tip->nHeight);
             }},
            {"the tip connected again", false,
             [&] {
                 const CBlockIndex* tip = m_node.h.Tip();
                 w.blockConnected(chain_events::StoredBlock(tip), tip->nHeight);
             }},
            {"a payment spending the confirmed change", true,
             [&] {
                 broadcast = Pay(COIN / 7, true);
                 broadcast_fee = last_fee;
             },
             true},
            {"a second receipt into the mempool", true,
             [&] {
                 // Remembered beyond this step because the conflicting transaction has to spend
                 // this same coinbase.
                 receipt_coin = m_node.h.TakeMatureCoinbase();
                 receipt = MakeTransactionRef(m_node.h.Spend(*receipt_coin, {CTxOut(COIN / 2, NewScript(w)),
                                                                             CTxOut(receipt_coin->amount - COIN / 2 - FUND_FEE, m_node.h.KeyScript())}));
                 AcceptAndTell(receipt);
             }},
            {"the receipt conflicted by a block spending its input", false,
             [&] {
                 // Pays the harness key only, so the wallet gains no coin from it. Leaving out
                 // twice FUND_FEE gives it a higher fee than the receipt, and the block total
                 // counts that doubled fee.
                 double_spend = MakeTransactionRef(m_node.h.Spend(*receipt_coin, {CTxOut(receipt_coin->amount - 2 * FUND_FEE,
                                                                                          m_node.h.KeyScript())}));
                 MineQuietly({double_spend, broadcast}, 2 * FUND_FEE + broadcast_fee);
                 w.mempoolTransactionDropped(receipt, MemPoolRemovalReason::Conflict, 0);
                 CatchUp();
             }},
            {"a last payment", true, [&] { Pay(COIN / 9, true); }, true},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.run();
            // An ASSERT inside a step returns from its lambda only, so the failure is looked up
            // here to stop the sequence before later steps use what the failed one did not set.
            if (HasFatalFailure()) return;
            // For the held payment, in_place and pays are both true: the safe run demands an
            // update in place, the unsafe run only an equal listing.
            ExpectListing(step.name, only_safe, step.in_place && (only_safe || !step.pays));
            if (HasFatalFailure()) return;
        }
    }

    CWallet& w;
    //! The fee of the last payment.
    CAmount last_fee{0};
};

TEST_F(WalletCoinListing, SafeCoinsFollowEveryEvent)
{
    RunEvents(/*only_safe=*/true);
}

TEST_F(WalletCoinListing, UnsafeCoinsTooFollowEveryEvent)
{
    RunEvents(/*only_safe=*/false);
}


// The in-place edit of a list against the list built anew around the edits, over edits that grow, shrink or keep
// their stretch, side by side or apart, at the ends and in the middle, mixed in one call (items moving left and right).
TEST(ListEdits, EditInPlaceAsBuiltAnew)
{
    // An edit replaces the items from begin up to, not including, end with count new ones. Edits
    // are in rising order without overlap, and the new items of all edits lie one after another in
    // a single vector.
    struct Case {
        size_t size;
        std::vector<ListEdit> edits;
    };
    // The case of size 5 with an edit from 2 to 2 is a pure insertion before item 2. The last case
    // removes 3 + 3 items and adds 1 + 2 + 5, turning 10 items into 12, the final five appended at
    // the end.
    std::vector<Case> cases{
        {0, {{0, 0, 3}}},
        {5, {}},
        {5, {{0, 5, 0}}},
        {5, {{2, 2, 1}}},
        {5, {{0, 1, 0}, {4, 5, 3}}},
        {8, {{1, 3, 0}, {5, 5, 4}}},
        {8, {{1, 1, 4}, {5, 7, 0}}},
        {8, {{0, 2, 1}, {2, 3, 3}, {3, 3, 0}, {6, 8, 2}}},
        {10, {{1, 4, 1}, {5, 5, 2}, {6, 9, 0}, {10, 10, 5}}},
    };
    // The fixed seed yields the same 200 cases on each run, so a failure can be repeated.
    FastRandomContext rng(uint256S("6a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9"));
    for (int i = 0; i < 200; ++i) {
        Case random{1 + rng.randrange(40), {}};
        for (size_t at = 0; at < random.size;) {
            const size_t begin = at + rng.randrange(4);
            // A begin equal to the size is kept, as it inserts at the end; only one beyond the
            // list stops the edits.
            if (begin > random.size) break;
            const size_t end = std::min(random.size, begin + rng.randrange(4));
            random.edits.push_back({begin, end, rng.randrange(5)});
            // Skipping one item leaves an untouched item between random edits, so edits that touch
            // each other come from the fixed table only.
            at = end + 1;
        }
        cases.push_back(std::move(random));
    }
    for (const Case& c : cases) {
        std::vector<std::string> items;
        for (size_t i = 0; i < c.size; ++i) items.push_back("old " + std::to_string(i));
        std::vector<std::string> fresh;
        std::vector<std::string> expected;
        size_t at = 0;
        for (size_t k = 0; k < c.edits.size(); ++k) {
            // Copies the untouched stretch before the edit. For size 5 with edits {0, 1, 0} and
            // {4, 5, 3}, this adds nothing and then old 1 to old 3; three new items follow and the
            // tail is empty, giving six items.
            expected.insert(expected.end(), items.begin() + long(at), items.begin() + long(c.edits[k].begin));
            for (size_t j = 0; j < c.edits[k].count; ++j) {
                fresh.push_back("new " + std::to_string(k) + "." + std::to_string(j));
                expected.push_back(fresh.back());
            }
            at = c.edits[k].end;
        }
        expected.insert(expected.end(), items.begin() + long(at), items.end());
        // Changes items itself, so the expected list has to be complete before this call.
        ApplyListEdits(items, c.edits, fresh);
        std::string edits;
        for (const ListEdit& e : c.edits) edits += " [" + std::to_string(e.begin) + "," + std::to_string(e.end) + ")+" + std::to_string(e.count);
        EXPECT_EQ(items, expected) << "size " << c.size << ", edits" << edits;
    }
}

} // namespace
