// Mempool acceptance on a regtest harness chain: one refusal per check, the
// replacement and package rules at their limits, events, test runs and the
// coins cache, the resync after a disconnected block, pure MWEB transactions,
// and the chainstate's use of its pool.

#include <chainparams.h>
#include <consensus/validation.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <mw/crypto/Pedersen.h>
#include <mw/models/tx/TransactionChecks.h>
#include <node/blockmanager.h>
#include <policy/policy.h>
#include <script/script.h>
#include <test/util/chain_options.h>
#include <test/util/chain_events.h>
#include <test/util/chain_guards.h>
#include <test/util/mempool.h>
#include <test/util/pool_spends.h>
#include <test/util/regtest_harness.h>
#include <txmempool.h>
#include <validation.h>
#include <version.h>
#include <validation_mempool.h>

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

using pool_spends::Funded;
using pool_spends::OutputOf;

constexpr CAmount COIN_AMOUNT = 1000000;
constexpr CAmount FEE = 1000;
// 0xfffffffd, the highest input sequence that still signals replaceability under BIP125.
constexpr uint32_t SIGNALS = MAX_BIP125_RBF_SEQUENCE;
// 0xfffffffe: does not signal replacement, but unlike the final sequence it keeps the
// transaction's lock time in force.
constexpr uint32_t NO_SIGNAL = CTxIn::SEQUENCE_FINAL - 1;

struct Outcome {
    bool accepted{false};
    TxValidationState state;
};

class MempoolAccept : public ::testing::Test
{
public:
    pool_spends::PooledChain m_chain{10};
    //! A pool of the test's own under another relay policy (UsePolicy); the chain's pool until then.
    std::unique_ptr<CTxMemPool> m_own_pool;
    // Refers into m_chain and therefore has to be declared after it.
    regtest::RegtestHarness& m_h{m_chain.h};

    // Runs before the members are destroyed. m_own_pool goes before m_chain, so the chainstate
    // must be pointed back at the chain's pool first, or it would hold a dangling pointer while
    // the harness shuts down.
    ~MempoolAccept() override { m_h.Chainstate().m_tx_pool = &m_chain.pool; }

    CTxMemPool& Pool() { return m_own_pool ? *m_own_pool : m_chain.pool; }
    const CTxMemPool& Pool() const { return m_own_pool ? *m_own_pool : m_chain.pool; }
    /** The rest of the test runs against a fresh, empty pool under policy. */
    void UsePolicy(const PolicyOptions& policy)
    {
        m_own_pool = std::make_unique<CTxMemPool>(nullptr, policy);
        // The chainstate keeps its own pointer to the pool. Left unchanged, it would go on using
        // the previous pool while the test submits to the new one.
        m_h.Chainstate().m_tx_pool = m_own_pool.get();
    }
    /** The default policy without the standardness rules ("-acceptnonstdtxn"). */
    static PolicyOptions NonStandard()
    {
        PolicyOptions policy;
        policy.require_standard = false;
        return policy;
    }

    // Takes the chain lock itself and starts from a fresh state each time. replaced receives the
    // evicted transactions and fee_out the fee, for callers that pass them.
    Outcome Submit(const CTransactionRef& tx, bool bypass_limits = false, bool test_only = false,
                   std::list<CTransactionRef>* replaced = nullptr, CAmount* fee_out = nullptr)
    {
        LOCK(g_chain_mutex);
        Outcome out;
        out.accepted = AcceptToMemoryPool(g_chainman.ActiveChainstate(), Pool(), out.state, tx, replaced, bypass_limits, test_only, fee_out);
        return out;
    }
    /** Submits a transaction the test needs in the pool. */
    CTransactionRef Add(const CTransactionRef& tx)
    {
        const Outcome out = Submit(tx);
        // Not fatal, because ASSERT cannot be used in a function that returns a value. The output
        // carries the refusal, so a broken set-up explains itself.
        EXPECT_TRUE(out.accepted) << out.state.ToString();
        return tx;
    }

    /** Changes the current pool's policy in place. */
    template <typename Edit>
    void EditPolicy(Edit&& edit)
    {
        // Copies the policy, edits the copy and sets it, so the other options and the entries
        // already in the pool are kept.
        PolicyOptions policy = Pool().Policy();
        edit(policy);
        Pool().SetPolicy(policy);
    }

    Funded Fund(CAmount amount = COIN_AMOUNT, int height = 1) { return pool_spends::Fund(m_h, amount, height); }
    CTransactionRef Pay(const std::vector<Funded>& inputs, CAmount fee = FEE, size_t outputs = 1,
                        uint32_t sequence = CTxIn::SEQUENCE_FINAL)
    {
        return pool_spends::PayKey(m_h, inputs, fee, outputs, sequence);
    }
    bool InPool(const CTransactionRef& tx) const { return Pool().ContainsTx(tx->GetHash()); }
    bool Cached(const COutPoint& outpoint)
    {
        // Asks whether the coin is in the in-memory layer, which says nothing about the database
        // beneath it. RefusalUncachesInputs depends on that difference.
        LOCK(g_chain_mutex);
        return m_h.Chainstate().CoinsTip().IsCoinCached(OutputIndex{outpoint});
    }
    int TipHeight() const { return m_h.Tip()->nHeight; }
};

/** The pay-to-witness-script-hash output script of a witness script. */
CScript P2WSH(const CScript& witness_script)
{
    // A version 0 witness program holds the single SHA256 of the script, 32 bytes; a 20-byte
    // program would mean a key hash instead.
    uint256 hash;
    CDigestSHA256().Write(witness_script.data(), witness_script.size()).Finish(hash.begin());
    return CScript() << OP_0 << std::vector<unsigned char>(hash.begin(), hash.end());
}

// build may first fill the pool, change its policy or mine a block through the fixture. It returns
// the transaction to be refused without submitting it, except where being in the pool already is
// the point.
struct RejectCase {
    std::string name;
    std::function<CTransactionRef(MempoolAccept&)> build;
    std::string reason;
    TxValidationResult result;
    //! Start of the expected debug message; not checked when empty.
    std::string debug_prefix{};
};

} // namespace

// One refusal for each check of a run, in check order; the pool and the
// options start afresh for each case.
TEST_F(MempoolAccept, RefusalTable)
{
    using R = TxValidationResult;
    const std::vector<RejectCase> cases{
        {"coinbase",
         [](MempoolAccept&) {
             CMutableTransaction mtx;
             // The null outpoint is what makes this a coinbase. The script has two bytes, the
             // least that consensus allows a coinbase, so the transaction is valid in itself.
             mtx.vin.emplace_back(COutPoint(), CScript() << 11 << OP_0);
             mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
             return MakeTransactionRef(std::move(mtx));
         },
         "coinbase", R::TX_CONSENSUS},
        {"hogex",
         [](MempoolAccept& f) {
             // Left unsigned, as the refusal comes long before scripts are run.
             CMutableTransaction mtx = pool_spends::UnsignedSpend({f.Fund()}, {CTxOut(1000, CScript() << OP_8 << std::vector<unsigned char>(32, 1))});
             mtx.is_hogex = true;
             return MakeTransactionRef(std::move(mtx));
         },
         "hogex", R::TX_CONSENSUS},
        {"MWEB part before activation",
         [](MempoolAccept&) {
             mempool_test::MwebParts parts;
             return mempool_test::MakeTx({}, {}, mempool_test::MwebParts::Body({}, {parts.NewOutput()}, {parts.NewKernel(100000)}));
         },
         "mweb-before-activation", R::TX_NONSTANDARD},
        {"non-standard version",
         [](MempoolAccept& f) {
             const Funded coin = f.Fund();
             CMutableTransaction mtx = pool_spends::UnsignedSpend({coin}, {CTxOut(coin.amount - FEE, f.m_h.KeyScript())});
             // Set before signing, since the signature commits to the version. Apart from its
             // version the transaction is an ordinary spend.
             mtx.nVersion = 3;
             return MakeTransactionRef(pool_spends::SignAll(f.m_h, mtx, {coin}));
         },
         "version", R::TX_NONSTANDARD},
        {"81 bytes without witness",
         [](MempoolAccept& f) {
             // One input and one output with a 21-byte script: 60 + 21 bytes.
             const CTransactionRef tx = pool_spends::SignedSpend(f.m_h, {f.Fund()}, {CTxOut(0, CScript() << OP_RETURN << std::vector<unsigned char>(19, 0))});
             // The 60 bytes are version 4, input count 1, input 41, output count 1, amount 8,
             // script length 1 and lock time 4. The script is OP_RETURN, a length byte and 19
             // bytes of data, 21 together.
             EXPECT_EQ(::GetSerializeSize(*tx, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB), 81u);
             return tx;
         },
         "tx-size-small", R::TX_NONSTANDARD},
        {"lock time above the next block",
         [](MempoolAccept& f) {
             const Funded coin = f.Fund();
             // The sequence must not be final, or the lock time would be ignored. The next block
             // is the tip's height plus 1, and a lock at plus 2 is not yet met there.
             return pool_spends::SignedSpend(f.m_h, {coin}, {CTxOut(coin.amount - FEE, P2WSH(CScript() << OP_TRUE))}, NO_SIGNAL,
                                             f.TipHeight() + 2);
         },
         "non-final", R::TX_SPENDS_TOO_EARLY},
        {"already in the pool",
         [](MempoolAccept& f) { return f.Add(f.Pay({f.Fund()}, FEE, 2)); },
         "txn-already-in-mempool", R::TX_ALREADY_KNOWN},
        {"conflict while replacement is off, signalling or not",
         [](MempoolAccept& f) {
             const Funded coin = f.Fund();
             f.Add(f.Pay({coin}, FEE, 2, SIGNALS));
             // Pays ten times the fee and the original signals, so under an enabled option nothing
             // obvious would speak against it. The refusal comes from the option being off.
             return f.Pay({coin}, 10 * FEE, 2, SIGNALS);
         },
         "txn-mempool-conflict", R::TX_POOL_POLICY},
        {"input neither confirmed nor in the pool",
         [](MempoolAccept& f) { return f.Pay({{COutPoint(uint256::ONE, 7), COIN_AMOUNT}}, FEE, 2); },
         "bad-txns-inputs-missingorspent", R::TX_INPUTS_MISSING},
        {"confirmed in the tip block",
         [](MempoolAccept& f) {
             const CTransactionRef tx = f.Pay({f.Fund()}, FEE, 2);
             regtest::BlockContents contents;
             contents.txs.emplace_back(*tx);
             contents.fees = FEE;
             // Mined without passing through the pool. Its input is spent by then, yet the
             // expected reason says that the transaction is known and not that inputs are missing.
             f.m_h.MineBlock(contents);
             return tx;
         },
         "txn-already-known", R::TX_ALREADY_KNOWN},
        {"relative lock of 5 blocks on a coin of the tip",
         [](MempoolAccept& f) { return f.Pay({f.Fund(COIN_AMOUNT, f.TipHeight())}, FEE, 2, 5); },
         "non-BIP68-final", R::TX_SPENDS_TOO_EARLY},
        {"outputs above the inputs",
         [](MempoolAccept& f) { return f.Pay({f.Fund()}, -1, 2); },
         "bad-txns-in-belowout", R::TX_CONSENSUS},
        {"spends a bare OP_TRUE output",
         [](MempoolAccept& f) {
             const CScript op_true = CScript() << OP_TRUE;
             const Funded coin = pool_spends::Fund(f.m_h, COIN_AMOUNT, 1, &op_true);
             // Needs no signature, because OP_TRUE succeeds alone. The outputs of 980000 and 10000
             // leave a fee of 10000 out of 1000000, so the fee is not what gets it refused.
             return MakeTransactionRef(pool_spends::UnsignedSpend({coin}, {CTxOut(coin.amount - 20 * FEE, f.m_h.KeyScript()), CTxOut(10000, f.m_h.KeyScript())}));
         },
         "bad-txns-nonstandard-inputs", R::TX_INPUTS_NONSTANDARD},
        {"81-byte P2WSH stack item",
         [](MempoolAccept& f) {
             // Drops whatever item it is given and succeeds, so the spend is valid by consensus
             // and just the size of the item offends the relay policy.
             const CScript witness_script = CScript() << OP_DROP << OP_TRUE;
             const CScript spent = P2WSH(witness_script);
             const Funded coin = pool_spends::Fund(f.m_h, COIN_AMOUNT, 1, &spent);
             CMutableTransaction mtx = pool_spends::UnsignedSpend({coin}, {CTxOut(coin.amount - 20 * FEE, f.m_h.KeyScript()), CTxOut(10000, f.m_h.KeyScript())});
             // One byte above the 80 that policy allows for an item of a P2WSH stack. The last
             // element has to be the witness script itself, whose hash the output holds.
             mtx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(81, 1), std::vector<unsigned char>(witness_script.begin(), witness_script.end())};
             return MakeTransactionRef(std::move(mtx));
         },
         "bad-witness-nonstandard", R::TX_WITNESS_MISMATCH},
        {"16005 signature operations",
         [](MempoolAccept& f) {
             // An output of bare checksigs is not a standard script and would be refused for that
             // under the default policy.
             f.UsePolicy(MempoolAccept::NonStandard());
             const Funded coin = f.Fund();
             CScript checksigs;
             // 4001 operations at a cost of 4 make 16004, and the P2WPKH input adds 1. The sum is
             // the number expected at the start of the debug message.
             for (int i = 0; i < 4001; ++i) checksigs << OP_CHECKSIG;
             return pool_spends::SignedSpend(f.m_h, {coin}, {CTxOut(coin.amount - 20 * FEE, checksigs)});
         },
         "bad-txns-too-many-sigops", R::TX_NONSTANDARD, "16005"},
        {"no fee",
         [](MempoolAccept& f) { return f.Pay({f.Fund()}, 0, 2); },
         "min relay fee not met", R::TX_POOL_POLICY, "0 < "},
        {"trimmed after insertion",
         [](MempoolAccept& f) {
             // With no room at all the transaction passes the checks, is inserted and is trimmed
             // straight away, which is reported as a full pool.
             f.EditPolicy([](PolicyOptions& p) { p.max_pool_bytes = 0; });
             return f.Pay({f.Fund()}, FEE, 2);
         },
         "mempool full", R::TX_POOL_POLICY},
        {"below the rolling minimum after a trim",
         [](MempoolAccept& f) {
             f.EditPolicy([](PolicyOptions& p) { p.max_pool_bytes = 0; });
             // This trim is what raises the pool's rolling minimum fee. It has to be refused as
             // "mempool full", or the next transaction would meet no raised minimum.
             EXPECT_EQ(f.Submit(f.Pay({f.Fund()}, FEE, 2)).state.GetRejectReason(), "mempool full");
             // The room is given back so that the second transaction is held to the raised minimum
             // and not simply trimmed again.
             f.EditPolicy([](PolicyOptions& p) { p.max_pool_bytes = PolicyOptions{}.max_pool_bytes; });
             return f.Pay({f.Fund()}, FEE, 2);
         },
         "mempool min fee not met", R::TX_POOL_POLICY},
        {"third in a chain with two ancestors allowed",
         [](MempoolAccept& f) {
             // The limit counts the transaction itself: parent and child make two and pass, the
             // grandchild would be the third.
             f.EditPolicy([](PolicyOptions& p) { p.ancestor_count = 2; });
             const CTransactionRef parent = f.Add(f.Pay({f.Fund()}, FEE, 2));
             const CTransactionRef child = f.Add(f.Pay({OutputOf(parent, 0)}, FEE, 2));
             return f.Pay({OutputOf(child, 0)}, FEE, 2);
         },
         "too-long-mempool-chain", R::TX_POOL_POLICY, "too many unconfirmed ancestors [limit: 2]"},
        {"spends the transaction it replaces",
         [](MempoolAccept& f) {
             f.EditPolicy([](PolicyOptions& p) { p.allow_replacement = true; });
             const Funded coin = f.Fund();
             const CTransactionRef replaced = f.Add(f.Pay({coin}, FEE, 2, SIGNALS));
             // Spends the contested coin and also an output of the transaction it would evict, so
             // its own input would vanish with the replacement. The high fee keeps the fee rules
             // out of the way.
             return f.Pay({coin, OutputOf(replaced, 0)}, 20 * FEE, 2);
         },
         "bad-txns-spends-conflicting-tx", R::TX_CONSENSUS},
        {"replacement at the same fee rate",
         [](MempoolAccept& f) {
             f.EditPolicy([](PolicyOptions& p) { p.allow_replacement = true; });
             const Funded coin = f.Fund();
             const CTransactionRef replaced = f.Add(f.Pay({coin}, FEE, 2, SIGNALS));
             // Same fee and virtual size, another lock time.
             for (uint32_t lock_time = 1;; ++lock_time) {
                 // Reuses the outputs, so the fee is the same. A signature's length can vary by a
                 // byte, so lock times are tried until the sizes agree; then the fee rates are
                 // equal and the replacement brings no improvement. These low lock times are
                 // heights already passed.
                 const CTransactionRef tx = pool_spends::SignedSpend(f.m_h, {coin}, replaced->vout, SIGNALS, lock_time);
                 if (VirtualTxSize(*tx) == VirtualTxSize(*replaced)) return tx;
             }
         },
         "insufficient fee", R::TX_POOL_POLICY, "rejecting replacement"},
        {"replacement with an unconfirmed input its conflict lacks",
         [](MempoolAccept& f) {
             f.EditPolicy([](PolicyOptions& p) { p.allow_replacement = true; });
             const Funded coin = f.Fund();
             f.Add(f.Pay({coin}, FEE, 2, SIGNALS));
             const CTransactionRef other = f.Add(f.Pay({f.Fund()}, FEE, 2));
             // The output of other is unconfirmed and not an input of the replaced transaction.
             // The fee of 20000 leaves this new dependency as the reason to refuse.
             return f.Pay({coin, OutputOf(other, 0)}, 20 * FEE, 2);
         },
         "replacement-adds-unconfirmed", R::TX_POOL_POLICY, "replacement "},
        {"replacement paying less than the package it evicts",
         [](MempoolAccept& f) {
             f.EditPolicy([](PolicyOptions& p) { p.allow_replacement = true; });
             const Funded coin = f.Fund();
             const CTransactionRef replaced = f.Add(f.Pay({coin}, FEE, 2, SIGNALS));
             // The child lifts the package to 1000 + 30000 = 31000. The replacement pays 5000,
             // which beats the direct conflict but not what would be evicted in total.
             f.Add(f.Pay({OutputOf(replaced, 0)}, 30 * FEE, 2));
             return f.Pay({coin}, 5 * FEE, 2);
         },
         "insufficient fee", R::TX_POOL_POLICY, "rejecting replacement "},
        {"replacement adding less than the incremental fee",
         [](MempoolAccept& f) {
             f.EditPolicy([](PolicyOptions& p) { p.allow_replacement = true; });
             const Funded coin = f.Fund();
             f.Add(f.Pay({coin}, FEE, 2, SIGNALS));
             // 1050 against 1000: more than the old fee, but the extra 50 does not cover relaying
             // the replacement's own size at the incremental rate.
             return f.Pay({coin}, FEE + 50, 2);
         },
         "insufficient fee", R::TX_POOL_POLICY, "rejecting replacement "},
        {"witness stripped from a P2WPKH spend",
         [](MempoolAccept& f) {
             CMutableTransaction mtx(*f.Pay({f.Fund()}, FEE, 2));
             // Witness data is not part of the txid, so this is the same transaction without its
             // proof. The case has no reason text and is recognised by its result code alone.
             mtx.vin[0].scriptWitness.stack.clear();
             return MakeTransactionRef(std::move(mtx));
         },
         "", R::TX_WITNESS_MISSING},
    };

    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        UsePolicy(PolicyOptions{});
        // Must run before the two readings below: a builder may switch to another pool or add
        // entries, and the refusal is measured against the state it leaves.
        const CTransactionRef tx = c.build(*this);
        const size_t pool_size = Pool().EntryCount();
        // Not simply false: the case of a transaction already in the pool starts with it there,
        // and the refusal must not remove it.
        const bool in_pool = InPool(tx);
        const Outcome out = Submit(tx);
        EXPECT_FALSE(out.accepted);
        EXPECT_TRUE(out.state.IsInvalid());
        EXPECT_EQ(out.state.GetResult(), c.result) << out.state.ToString();
        // An empty reason means that the case does not check it, not that the reason is expected
        // to be empty.
        if (!c.reason.empty()) {
            EXPECT_EQ(out.state.GetRejectReason(), c.reason) << out.state.ToString();
        }
        // Looks for the prefix at position 0 alone, so this reads as "starts with". An empty
        // prefix is found there in any message.
        EXPECT_EQ(out.state.GetDebugMessage().rfind(c.debug_prefix, 0), 0u) << out.state.ToString();
        EXPECT_EQ(Pool().EntryCount(), pool_size);
        EXPECT_EQ(InPool(tx), in_pool);
    }
}

// An entry's virtual size charges its signature operations at the pool's
// "-bytespersigop": 100 checksigs of an output cost 400, the P2WPKH input 1.
TEST_F(MempoolAccept, EntriesChargeSigopsAtThePoolsRate)
{
    CScript checksigs;
    for (int i = 0; i < 100; ++i) checksigs << OP_CHECKSIG;
    // At 20 the operations count as 401 * 20 = 8020 weight units, or 2005 virtual bytes. At 7 they
    // give 2807 units, or 702 bytes. At 0 they cost nothing and the real weight decides.
    for (const unsigned int bytes_per_sigop : {20u, 7u, 0u}) {
        SCOPED_TRACE(bytes_per_sigop);
        PolicyOptions policy = NonStandard();
        policy.bytes_per_sigop = bytes_per_sigop;
        UsePolicy(policy);
        const Funded coin = Fund();
        const CTransactionRef tx = pool_spends::SignedSpend(m_h, {coin}, {CTxOut(coin.amount - 20 * FEE, checksigs)});
        ASSERT_TRUE(Submit(tx).accepted);
        const int64_t weight = TransactionWeight(*tx);
        // Makes sure that the operations outweigh the real weight even at the rate of 7; otherwise
        // that round would give the same size as the rate of 0.
        ASSERT_LT(weight, 401 * 7);
        LOCK(Pool().m_pool_mutex);
        const std::optional<CTxMemPool::txiter> entry = Pool().FindIter(tx->GetHash());
        ASSERT_TRUE(entry);
        ASSERT_EQ((*entry)->GetSigOpCost(), 401);
        EXPECT_EQ((*entry)->GetTxSize(), size_t(VirtualSizeFromWeight(weight, 401, bytes_per_sigop)));
        // The pool is fresh in each round and holds this entry alone, so the total must use the
        // same adjusted size.
        EXPECT_EQ(Pool().GetTotalTxSize(), (*entry)->GetTxSize());
    }
}

// The size step measures the transparent serialization alone: 82 bytes pass.
TEST_F(MempoolAccept, EightyTwoBytesPass)
{
    // One input and one 22-byte P2WPKH output.
    const CTransactionRef tx = Pay({Fund()});
    // The 60 bytes around the script and its 22, one byte more than the refused transaction in
    // RefusalTable.
    ASSERT_EQ(::GetSerializeSize(*tx, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB), 82u);
    const Outcome out = Submit(tx);
    EXPECT_TRUE(out.accepted) << out.state.ToString();
}

// Replacement needs the option and a conflicting transaction that signals
// with an input sequence of at most 0xfffffffd.
TEST_F(MempoolAccept, ReplacementOpensOnlyAtSignallingSequence)
{
    struct Case {
        int64_t option;
        uint32_t conflict_sequence;
        bool replaces;
    };
    const std::vector<Case> cases{
        {0, SIGNALS, false}, {1, CTxIn::SEQUENCE_FINAL, false}, {1, NO_SIGNAL, false}, {1, SIGNALS, true}, {1, 0, true},
    };
    // One journal for all cases; it is drained after each original goes in, so that what is read
    // later belongs to the replacement alone.
    mempool_test::RemovalJournal journal;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " sequence " << c.conflict_sequence);
        EditPolicy([&](PolicyOptions& p) { p.allow_replacement = c.option != 0; });
        // A new coin for each case, as the pool is not cleared in between and the earlier
        // transactions stay in it.
        const Funded coin = Fund();
        const CTransactionRef original = Add(Pay({coin}, FEE, 2, c.conflict_sequence));
        journal.Drain();
        std::list<CTransactionRef> replaced;
        // The replacement's own sequence is final and does not signal. What counts is the sequence
        // of the transaction already in the pool.
        const Outcome out = Submit(Pay({coin}, 10 * FEE, 2), false, false, &replaced);
        EXPECT_EQ(out.accepted, c.replaces) << out.state.ToString();
        EXPECT_EQ(InPool(original), !c.replaces);
        if (c.replaces) {
            ASSERT_EQ(replaced.size(), 1u);
            EXPECT_EQ(replaced.front()->GetHash(), original->GetHash());
            // The eviction is announced with its reason, so listeners can tell a replacement from
            // a trim or an expiry.
            const std::vector<mempool_test::Removal> removals = journal.Drain();
            ASSERT_EQ(removals.size(), 1u);
            EXPECT_EQ(removals[0].reason, MemPoolRemovalReason::Replaced);
        } else {
            EXPECT_EQ(out.state.GetRejectReason(), "txn-mempool-conflict");
            EXPECT_TRUE(replaced.empty());
        }
    }
}

// A replacement may evict 100 transactions (its conflict counted with its
// descendants), not 101.
TEST_F(MempoolAccept, ReplacementEvictsAtMostOneHundred)
{
    EditPolicy([](PolicyOptions& p) { p.allow_replacement = true; });
    // Lifts the usual limit on descendants, which could otherwise stop the parent from getting its
    // 99 or 100 children.
    EditPolicy([](PolicyOptions& p) { p.descendant_count = 1000; });
    for (const size_t evicted : {size_t{100}, size_t{101}}) {
        SCOPED_TRACE(evicted);
        Pool().Clear();
        const Funded coin = Fund(100 * COIN_AMOUNT);
        // One output for each child: with 100 to evict, the parent has 99 outputs, and the 99
        // children below bring the package to 100.
        const CTransactionRef parent = Add(Pay({coin}, 20 * FEE, evicted - 1, SIGNALS));
        // The children do not signal themselves; they leave the pool as descendants of the parent,
        // which does.
        for (uint32_t i = 0; i + 1 < evicted; ++i) Add(Pay({OutputOf(parent, i)}, FEE, 2));
        ASSERT_EQ(Pool().EntryCount(), evicted);

        std::list<CTransactionRef> replaced;
        // A fee of 1000000 against at most 20000 + 100 * 1000 = 120000 in the package, so the fee
        // rules are met and the count alone decides.
        const CTransactionRef replacement = Pay({coin}, 1000 * FEE, 2);
        const Outcome out = Submit(replacement, false, false, &replaced);
        if (evicted == 100) {
            EXPECT_TRUE(out.accepted) << out.state.ToString();
            EXPECT_EQ(replaced.size(), 100u);
            EXPECT_EQ(Pool().EntryCount(), 1u);
        } else {
            EXPECT_EQ(out.state.GetRejectReason(), "too many potential replacements");
            EXPECT_EQ(out.state.GetDebugMessage(), strprintf("rejecting replacement %s; too many potential replacements (101 > 100)\n",
                                                             replacement->GetHash().ToText()));
            // The refusal comes before anything is evicted, so the whole package is still there.
            EXPECT_EQ(Pool().EntryCount(), 101u);
        }
    }
}

// When the package limits refuse a transaction, one of at most 10,000 virtual
// bytes with a single unconfirmed parent gets a second walk with room for one
// more descendant.
TEST_F(MempoolAccept, SecondAncestorWalkUpToTenThousandBytes)
{
    UsePolicy(NonStandard()); // a padding output reaches the exact size
    // The parent counts itself, so parent and first child already fill the limit of two. The
    // transaction under test would be the third.
    EditPolicy([](PolicyOptions& p) { p.descendant_count = 2; });
    for (const int64_t vsize : {int64_t{10000}, int64_t{10001}}) {
        SCOPED_TRACE(vsize);
        Pool().Clear();
        const CTransactionRef parent = Add(Pay({Fund()}, FEE, 2));
        Add(Pay({OutputOf(parent, 0)}, FEE, 2));

        CTransactionRef tx;
        // Starts about 200 bytes short and corrects the padding by what the size missed: 3 bytes
        // too large makes it 3 shorter. Signature lengths vary, so one correction may not hit
        // exactly; 20 tries bound the search and the assertion below checks its result.
        for (int64_t padding = vsize - 200, tries = 0; tries < 20; ++tries) {
            const CScript pad = CScript() << OP_RETURN << std::vector<unsigned char>(size_t(padding), 0);
            // Spends the parent's second output, so that the parent is its single unconfirmed
            // ancestor. The fee of 20000 is about 2 for each virtual byte.
            tx = pool_spends::SignedSpend(m_h, {OutputOf(parent, 1)}, {CTxOut(parent->vout[1].nValue - 20 * FEE, pad)});
            if (VirtualTxSize(*tx) == vsize) break;
            padding += vsize - VirtualTxSize(*tx);
        }
        ASSERT_EQ(VirtualTxSize(*tx), vsize);

        const Outcome out = Submit(tx);
        if (vsize == 10000) {
            EXPECT_TRUE(out.accepted) << out.state.ToString();
        } else {
            EXPECT_EQ(out.state.GetRejectReason(), "too-long-mempool-chain");
            // The message names the parent, whose descendants are too many, and not the
            // transaction that was refused.
            EXPECT_EQ(out.state.GetDebugMessage(), strprintf("too many descendants for tx %s [limit: 2]", parent->GetHash().ToText()));
        }
    }
}

// An accepted transaction is announced with the pool's sequence number; a
// test run reports the fee and changes neither the pool nor the events.
TEST_F(MempoolAccept, AnnouncementsAndTestRuns)
{
    mempool_test::RemovalJournal journal;
    const CTransactionRef tx = Pay({Fund()}, 3 * FEE, 2);

    CAmount fee = 0;
    // A test run goes through the checks and reports the fee, here to be 3000, but takes the
    // transaction out of consideration before it can be announced.
    Outcome out = Submit(tx, false, true, nullptr, &fee);
    EXPECT_TRUE(out.accepted) << out.state.ToString();
    EXPECT_EQ(fee, 3 * FEE);
    EXPECT_FALSE(InPool(tx));
    EXPECT_TRUE(journal.DrainAdditions().empty());

    // Read before the submission: the announcement carries the number the counter has at that
    // moment, and the counter moves on by one afterwards.
    const uint64_t sequence = WITH_LOCK(Pool().m_pool_mutex, return Pool().GetSequence());
    out = Submit(tx);
    EXPECT_TRUE(out.accepted) << out.state.ToString();
    EXPECT_TRUE(InPool(tx));
    const std::vector<mempool_test::Addition> added = journal.DrainAdditions();
    ASSERT_EQ(added.size(), 1u);
    // The test run before must not have made the transaction known to the pool; the same one is
    // now accepted and announced once.
    EXPECT_EQ(added[0].txid, tx->GetHash());
    EXPECT_EQ(added[0].sequence, sequence);
    EXPECT_EQ(WITH_LOCK(Pool().m_pool_mutex, return Pool().GetSequence()), sequence + 1);

    // Trimmed away at once: refused, not announced.
    EditPolicy([](PolicyOptions& p) { p.max_pool_bytes = 0; });
    out = Submit(Pay({Fund()}, 3 * FEE, 2));
    EXPECT_EQ(out.state.GetRejectReason(), "mempool full");
    EXPECT_TRUE(journal.DrainAdditions().empty());
}

// Without limits a transaction below the relay fee enters and nothing is trimmed.
TEST_F(MempoolAccept, BypassedLimitsAdmitWithoutFee)
{
    // With a limit of zero an ordinary submission would be trimmed at once, so the transaction
    // staying in the pool shows that the trim was skipped along with the fee check.
    EditPolicy([](PolicyOptions& p) { p.max_pool_bytes = 0; });
    const CTransactionRef tx = Pay({Fund()}, 0, 2);
    const Outcome out = Submit(tx, true);
    EXPECT_TRUE(out.accepted) << out.state.ToString();
    EXPECT_TRUE(InPool(tx));
}

// A refused transaction leaves the coins cache as it found it; an accepted
// one keeps its inputs cached.
TEST_F(MempoolAccept, RefusalUncachesInputs)
{
    // A coinbase output needs 100 blocks on top before it can be spent, so these blocks make the
    // earliest ones usable.
    m_h.Mine(100);
    const regtest::SpendableOutput first = m_h.TakeMatureCoinbase();
    const regtest::SpendableOutput second = m_h.TakeMatureCoinbase();
    m_h.Flush(); // the coins now live in the database only
    // The rest means nothing if the flush left the coin in memory, so this has to hold before the
    // first submission.
    ASSERT_FALSE(Cached(first.outpoint));

    // No fee, so the refusal comes after the inputs have been looked up. The lookup brought the
    // coin into the cache and the refusal has to take it out again.
    const Outcome refused = Submit(Pay({{first.outpoint, first.amount}}, 0, 2));
    EXPECT_EQ(refused.state.GetRejectReason(), "min relay fee not met");
    EXPECT_FALSE(Cached(first.outpoint));

    const Outcome accepted = Submit(Pay({{second.outpoint, second.amount}}, FEE, 2));
    EXPECT_TRUE(accepted.accepted) << accepted.state.ToString();
    // Kept, because a block that confirms the transaction will need the same coin.
    EXPECT_TRUE(Cached(second.outpoint));

    // Trimming drops the coins no pool transaction spends any more.
    {
        LOCK(g_chain_mutex);
        // A size limit of 0 empties the pool. The age is in seconds, hence the hours times 3600,
        // and is too long to expire anything here.
        EnforceMempoolLimits(g_chainman.ActiveChainstate(), Pool(), 0, DEFAULT_MEMPOOL_EXPIRY * 3600);
    }
    EXPECT_EQ(Pool().EntryCount(), 0u);
    EXPECT_FALSE(Cached(second.outpoint));
}

// Entries older than the age leave with their descendants.
TEST_F(MempoolAccept, LimitsExpireOldEntries)
{
    MockTimeGuard time(1800000000);
    const CTransactionRef old_parent = Add(Pay({Fund()}, FEE, 2));
    const CTransactionRef old_child = Add(Pay({OutputOf(old_parent, 0)}, FEE, 2));
    // Moves the clock between the entries: the first two are 100 seconds old and the third is new.
    SetMockTime(1800000000 + 100);
    const CTransactionRef young = Add(Pay({Fund()}, FEE, 2));
    {
        LOCK(g_chain_mutex);
        EnforceMempoolLimits(g_chainman.ActiveChainstate(), Pool(), 300000000, 100); // cut-off: the first entries' time, which stays
    }
    EXPECT_EQ(Pool().EntryCount(), 3u);
    {
        LOCK(g_chain_mutex);
        // The cut-off is now 1800000100 - 99 = 1800000001, one second after the first two entries
        // came in, so both are too old. The size limit is far too large to play a part.
        EnforceMempoolLimits(g_chainman.ActiveChainstate(), Pool(), 300000000, 99);
    }
    EXPECT_FALSE(InPool(old_parent));
    EXPECT_FALSE(InPool(old_child));
    EXPECT_TRUE(InPool(young));
}

// The parameter is the add flag passed to ResyncMempoolAfterReorg, so the same scenario runs with
// the block's transactions returned and with them dropped.
class MempoolAcceptResync : public MempoolAccept, public ::testing::WithParamInterface<bool>
{
public:
    /** Undoes the tip block on the coins tip and steps the active chain back, as activation does; the block. */
    CBlock DisconnectTipBlock()
    {
        LOCK(g_chain_mutex);
        CChainState& cs = m_h.Chainstate();
        CBlockIndex* tip = cs.m_chain.Tip();
        const CBlock block = chain_events::StoredBlock(tip);
        // The block is undone in a layer above the coins tip and reaches the tip through the
        // flush, so a failed disconnect would not leave it half changed.
        CCoinsViewCache view(&cs.CoinsTip());
        EXPECT_EQ(cs.DisconnectBlock(block, tip, view), OUTCOME_CLEAN);
        EXPECT_TRUE(view.FlushToBase());
        // Moved after the coins, so that chain and coins tip both stand at the previous block when
        // the lock is released. The pool is not touched here; bringing it in line is what the test
        // examines.
        cs.m_chain.MoveTipTo(tip->pprev);
        return block;
    }
};

// After the tip block is disconnected its transactions come back (add) or
// take their pool descendants with them (not add); the coinbase never enters.
TEST_P(MempoolAcceptResync, DisconnectedTipBlock)
{
    const bool add = GetParam();
    const CTransactionRef first = Pay({Fund()}, FEE, 2);
    // Spends an output of first, so the two must go back into the pool in that order.
    const CTransactionRef second = Pay({OutputOf(first, 0)}, FEE, 2);
    regtest::BlockContents contents;
    contents.txs = {CMutableTransaction(*first), CMutableTransaction(*second)};
    contents.fees = 2 * FEE;
    // Mined straight into a block without entering the pool, so finding them there later is the
    // work of the resync.
    m_h.MineBlock(contents);
    // Its parent is confirmed at this point, so it enters with no ancestors in the pool. The
    // disconnect takes that confirmation away.
    const CTransactionRef child = Add(Pay({OutputOf(second, 0)}, FEE, 2));
    // Has no tie to the block and has to stay in both runs; it shows that the resync does not
    // simply empty the pool.
    const CTransactionRef unrelated = Add(Pay({Fund()}, FEE, 2));

    const CBlock block = DisconnectTipBlock();
    {
        // The chain lock comes first and the pool lock second, the same order as in the other
        // places that hold both.
        LOCK2(g_chain_mutex, Pool().m_pool_mutex);
        // Queued last to first, as activation queues a disconnected block.
        DisconnectedBlockTransactions disconnected;
        for (auto it = block.vtx.rbegin(); it != block.vtx.rend(); ++it) disconnected.Queue(*it);
        // Three transactions are queued, the coinbase among them: 80 bytes for each one in the
        // queue plus what the transactions themselves occupy.
        EXPECT_EQ(disconnected.DynamicMemoryUsage(),
                  80 * 3 + TxMemoryUsage(*block.vtx[0]) + TxMemoryUsage(*first) + TxMemoryUsage(*second));
        ResyncMempoolAfterReorg(g_chainman.ActiveChainstate(), Pool(), disconnected, add);
        EXPECT_TRUE(disconnected.Empty());
        EXPECT_EQ(disconnected.CachedUsage(), 0u);
    }
    EXPECT_EQ(InPool(first), add);
    EXPECT_EQ(InPool(second), add);
    // child stays only if its parents return. Without them it would spend an output that exists
    // neither in the chain nor in the pool.
    EXPECT_EQ(InPool(child), add);
    EXPECT_TRUE(InPool(unrelated));
    EXPECT_FALSE(InPool(block.vtx[0]));
    // The counts include the transaction itself: child has itself, second and first above it, and
    // first has the same three below it.
    if (add) {
        // The child that waited in the pool is linked to its returned parents.
        EXPECT_EQ(Pool().AncestryCounts(child->GetHash()).first, 3u);
        EXPECT_EQ(Pool().AncestryCounts(first->GetHash()).second, 3u);
    }
    LOCK2(g_chain_mutex, Pool().m_pool_mutex);
    // Switches the pool's consistency check on for this one call, which goes through the links
    // between entries against the coins tip; it is off again afterwards.
    Pool().SetCheckRatio(CTxMemPool::CheckRatioFor(1));
    Pool().check(m_h.Chainstate().CoinsTip(), TipHeight() + 1);
    Pool().SetCheckRatio(0);
}

INSTANTIATE_TEST_SUITE_P(AddOrRemove, MempoolAcceptResync, ::testing::Bool());

// MWEB transactions after activation: one with only an MWEB part has no
// minimum size; spending the same MWEB output twice is a conflict.
TEST_F(MempoolAccept, PureMwebTransactions)
{
    // Goes past the activation height, so that extension-block coins exist and MWEB transactions
    // are no longer refused as premature.
    m_h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT + 1);
    ASSERT_FALSE(m_h.MwebCoins().empty());
    const nodetest::WalletCoin coin = m_h.MwebCoins().front();

    std::vector<nodetest::WalletCoin> created;
    // Pays all but 100000 of the coin back out, and that remainder is left for the fee. There are
    // no transparent inputs or outputs, so no transparent size applies.
    const CTransactionRef pay = mempool_test::MakeTx({}, {}, m_h.MwebWallet().Pay({coin}, {coin.value - 100000}, created));
    ASSERT_TRUE(pay->IsPureMWEB());
    const Outcome out = Submit(pay);
    EXPECT_TRUE(out.accepted) << out.state.ToString();

    // Spends the same coin with another amount, which makes it a different transaction. The first
    // one is still in the pool, so the input is already taken.
    const CTransactionRef again = mempool_test::MakeTx({}, {}, m_h.MwebWallet().Pay({coin}, {coin.value - 200000}, created));
    const Outcome conflict = Submit(again);
    EXPECT_EQ(conflict.state.GetRejectReason(), "txn-mempool-conflict");
}

namespace {

/** The MWEB parts as one transaction, as a disconnected extension block returns them. */
mw::Transaction::CPtr Aggregate(const std::vector<mw::Transaction::CPtr>& parts)
{
    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<Kernel> kernels;
    std::vector<BlindingFactor> kernel_offsets, stealth_offsets;
    // Inputs, outputs and kernels are kept one by one, but each kind of offset shrinks to a single
    // sum. The separate offsets cannot be recovered from the result.
    for (const mw::Transaction::CPtr& part : parts) {
        inputs.insert(inputs.end(), part->GetInputs().begin(), part->GetInputs().end());
        outputs.insert(outputs.end(), part->GetOutputs().begin(), part->GetOutputs().end());
        kernels.insert(kernels.end(), part->GetKernels().begin(), part->GetKernels().end());
        kernel_offsets.push_back(part->GetKernelOffset());
        stealth_offsets.push_back(part->GetStealthOffset());
    }
    // The sums take the place of the parts' own offsets, so that the combined transaction still
    // balances. Sorting decides which kernel comes first, and with it the id the aggregate bears.
    return MakeSortedTransaction(PedersenOps::SumBlindingFactors(kernel_offsets, {}), PedersenOps::SumBlindingFactors(stealth_offsets, {}),
                                 std::move(inputs), std::move(outputs), std::move(kernels));
}

} // namespace

// An MWEB-only transaction that an aggregate in the pool holds among other
// parts takes the aggregate's place beside the rest, which is exactly the
// other part; the aggregate's pool child stays, now the rest's. So does the
// part whose id the aggregate bears (its first kernel's). One that only
// shares an input with it is a conflict and changes nothing.
TEST_F(MempoolAccept, PartOfAnAggregateReplacesItByItselfAndTheRest)
{
    m_h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT + 1);
    ASSERT_FALSE(m_h.MwebCoins().empty());
    const nodetest::WalletCoin coin = m_h.MwebCoins().front();
    nodetest::TestWallet& wallet = m_h.MwebWallet();
    for (const bool same_id : {false, true}) {
        SCOPED_TRACE(same_id ? "the part bearing the aggregate's id" : "the other part");
        // Releases the coin for the second round, which spends it again from the start.
        Pool().Clear();
        std::vector<nodetest::WalletCoin> halves, first_out, second_out, grandchild_out, other_out;
        const uint64_t half = (coin.value - 100000) / 2;
        // Turns one coin into two in a pool transaction, so that two independent parts can be
        // built on it. Both parts thus have split as their unconfirmed parent.
        const CTransactionRef split = Add(mempool_test::MakeTx({}, {}, wallet.Pay({coin}, {half, half}, halves)));
        ASSERT_EQ(halves.size(), 2u);
        const mw::Transaction::CPtr first = wallet.Pay({halves[0]}, {half - 100000}, first_out);
        const mw::Transaction::CPtr second = wallet.Pay({halves[1]}, {half - 100000}, second_out);
        const CTransactionRef aggregate = Add(mempool_test::MakeTx({}, {}, Aggregate({first, second})));
        // Depends on the second part alone. In the pool its parent is first the aggregate and
        // later whichever entry holds that part.
        const CTransactionRef grandchild = Add(mempool_test::MakeTx({}, {}, wallet.Pay(second_out, {half - 200000}, grandchild_out)));

        // Shares the first half's input only: refused, the aggregate stays.
        const Outcome conflict = Submit(mempool_test::MakeTx({}, {}, wallet.Pay({halves[0]}, {half - 300000}, other_out)));
        EXPECT_FALSE(conflict.accepted);
        EXPECT_EQ(conflict.state.GetRejectReason(), "txn-mempool-conflict");
        EXPECT_TRUE(InPool(aggregate));

        // Which part shares the aggregate's id is not known beforehand, as it depends on the
        // kernel order. If first bears it, the comparison gives true for same_id and false
        // otherwise, so second is taken in the other round. If second bears it, the answers are
        // the other way round.
        const bool take_first = (aggregate->GetHash() == mempool_test::MakeTx({}, {}, first)->GetHash()) == same_id;
        const CTransactionRef taken = mempool_test::MakeTx({}, {}, take_first ? first : second);
        const mw::Transaction::CPtr other = take_first ? second : first;
        const CTransactionRef other_tx = mempool_test::MakeTx({}, {}, other);
        // Confirms the choice before the submission, so that the two rounds really cover the two
        // situations.
        ASSERT_EQ(aggregate->GetHash() == taken->GetHash(), same_id);
        const Outcome part = Submit(taken);
        EXPECT_TRUE(part.accepted) << part.state.ToString();
        const CTransactionRef held = Pool().FindTx(taken->GetHash());
        ASSERT_TRUE(held != nullptr);
        // Finding the id is not enough: when the part bears the aggregate's id, the old entry
        // would be found as well. The hash of the MWEB content tells the two apart.
        EXPECT_EQ(held->mweb_transaction->GetHash(), taken->mweb_transaction->GetHash());
        EXPECT_TRUE(InPool(grandchild));
        EXPECT_TRUE(InPool(split));
        const CTransactionRef rest = Pool().FindTx(other_tx->GetHash());
        ASSERT_TRUE(rest != nullptr);
        // The rest has to be the very part that was put in, offsets included, although only the
        // aggregate and the part taken out were available to work it out.
        EXPECT_EQ(rest->mweb_transaction->GetHash(), other->GetHash());
        // split, the two parts and grandchild. The aggregate itself is gone.
        EXPECT_EQ(Pool().EntryCount(), 4u);
        // grandchild itself, the second part and split. Under the aggregate the count was also
        // three, so the link was moved and not dropped or doubled.
        EXPECT_EQ(Pool().AncestryCounts(grandchild->GetHash()).first, 3u);
        LOCK2(g_chain_mutex, Pool().m_pool_mutex);
        // Turns the consistency check on for one call, to verify the links that were rewritten
        // when the aggregate was divided.
        Pool().SetCheckRatio(CTxMemPool::CheckRatioFor(1));
        Pool().check(m_h.Chainstate().CoinsTip(), TipHeight() + 1);
        Pool().SetCheckRatio(0);
    }
}

// Tip changes bump the pool's change counter.
TEST_F(MempoolAccept, TipUpdateBumpsPoolCounter)
{
    LOCK(g_chain_mutex);
    const unsigned int before = Pool().TransactionsUpdated();
    // The tip passed is the one already in place: the counter goes up because of the call, whether
    // or not the block differs.
    UpdateTip(&Pool(), m_h.Tip(), m_h.Params());
    EXPECT_EQ(Pool().TransactionsUpdated(), before + 1);
}

// The pool's memory comes out of the coins cache's share of -maxmempool: a
// full pool makes a periodic flush write the coins.
TEST_F(MempoolAccept, FullPoolShrinksCoinsBudget)
{
    // As -maxmempool=1 at start-up: the pool's limit, and the budget the coins cache shares with it.
    EditPolicy([](PolicyOptions& p) { p.max_pool_bytes = 1000000; });
    // Holds the chainstate options for the length of the test and has to be created before they
    // are edited.
    const ChainOptionsGuard chain_options;
    EditChainOptions([](ChainstateManagerOptions& o) { o.max_mempool_bytes = 1000000; });
    // Puts unwritten coins into the cache, so that there is something for a flush to write and
    // drop.
    for (int i = 0; i < 50; ++i) Fund();
    // The round without a full pool has to come first: it leaves the coins in the cache, where the
    // second round finds and flushes them.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full);
        if (full) {
            // One entry holding a megabyte of script.
            const CTransactionRef big = mempool_test::MakeTx({mempool_test::ChainOutpoint(1)}, {});
            CMutableTransaction mtx(*big);
            // The script alone is as large as the pool's limit of 1000000, so the entry leaves the
            // coins cache nothing to borrow.
            const std::vector<unsigned char> nops(1000000, OP_NOP);
            mtx.vout.emplace_back(1, CScript(nops.begin(), nops.end()));
            LOCK(Pool().m_pool_mutex);
            // Goes straight into the pool, since acceptance would refuse a transaction of this
            // size. The pool lock ends with this block, before the chain lock is taken below, so
            // the two are not taken in reverse order.
            Pool().AddEntryWithAncestors(mempool_test::EntryMaker()(MakeTransactionRef(std::move(mtx))));
        }
        LOCK(g_chain_mutex);
        CChainState& cs = m_h.Chainstate();
        // With no budget of its own, the coins cache lives on what the pool leaves unused of its
        // share.
        cs.m_coinstip_cache_bytes = 0;
        // Starts the timers afresh, so that the elapsed time does not trigger the periodic flush
        // and the size of the cache decides.
        ResetFlushTimersForTest();
        const unsigned int coins = cs.CoinsTip().CachedCoinCount();
        ASSERT_GT(coins, 0u);
        BlockValidationState state;
        ASSERT_TRUE(cs.FlushStateToDisk(m_h.Params(), state, FlushStateMode::FLUSH_PERIODIC));
        // Flushing empties the cache, so a count of 0 means that the coins were written and an
        // unchanged count that they were not.
        EXPECT_EQ(cs.CoinsTip().CachedCoinCount(), full ? 0u : coins);
    }
}

// Spending a coinbase output or a peg-out output (a HogEx output after the
// first) marks the entry, so that a reorganisation re-checks its maturity.
TEST_F(MempoolAccept, SpendsCoinbaseFlag)
{
    m_h.Mine(100);
    const regtest::SpendableOutput coinbase = m_h.TakeMatureCoinbase();
    // Index 1, because the first output of a HogEx is not a peg-out. The transaction it names does
    // not exist; the coin below is enough to spend from.
    const COutPoint pegout(uint256::ONE, 1);
    {
        LOCK(g_chain_mutex);
        // Height 1, not a coinbase, but marked as a peg-out. The height lies far enough below the
        // tip for the coin to be mature, so the spend is accepted and its flag can be read.
        m_h.Chainstate().CoinsTip().AddCoin(pegout, Coin(CTxOut(COIN_AMOUNT, m_h.KeyScript()), 1, false, true), false);
    }
    struct Case {
        std::string name;
        Funded coin;
        bool flagged;
    };
    const std::vector<Case> cases{
        {"plain output", Fund(), false},
        {"coinbase output", {coinbase.outpoint, coinbase.amount}, true},
        {"peg-out output", {pegout, COIN_AMOUNT}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three enter the pool in the same way; the kind of coin they spend is the only
        // difference, so the flag must come from the coin.
        const CTransactionRef tx = Add(Pay({c.coin}, FEE, 2));
        LOCK(Pool().m_pool_mutex);
        const std::optional<CTxMemPool::txiter> entry = Pool().FindIter(tx->GetHash());
        ASSERT_TRUE(entry);
        EXPECT_EQ((*entry)->GetSpendsCoinbase(), c.flagged);
    }
}
