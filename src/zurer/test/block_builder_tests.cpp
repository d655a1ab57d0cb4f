/*
 * Offers transactions to mw::BlockBuilder on top of a chain tip that already holds block 1, and
 * checks what it accepts, what it refuses and what it builds. The fixture pays two coins into
 * block 1; each test then makes a builder for height 2 on that tip and feeds it through Offer,
 * which turns the result into a refusal text. The log capture is shared state: lines have to be
 * taken before the next call, because Offer counts whatever it takes as its own. Finished blocks
 * are applied to a second view layered over the tip, so the tip stays at block 1.
 */
#include <mw/models/tx/KernelList.h>
#include <mw/node/BlockBuilder.h>
#include <mw/node/BlockValidator.h>
#include <mw/node/CoinsView.h>

#include <test/util/mw_memdb.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/tempdir.h>
#include <zurer/test/node_test_wallet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mw::BlockBuilder;
using mw::CoinsViewCache;
using nodetest::MwebLogLines;
using nodetest::TestWallet;
using nodetest::WalletCoin;

namespace {

// Returns the first peg-in only. A transaction whose kernels carry none makes at(0) throw instead
// of reading past the end.
PegInCoin PegInOf(const mw::Transaction::CPtr& tx) { return CollectKernelPegIns(tx->GetKernels()).at(0); }

// A chain tip with one applied block holding two coins of the wallet.
class BlockBuilderTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so the tip view goes before the database and the
    // directory it was loaded with.
    TempDir dir;
    std::shared_ptr<MemDBWrapper> db = std::make_shared<MemDBWrapper>();
    TestWallet wallet;
    std::vector<WalletCoin> coins;
    mw::Transaction::CPtr block1_tx;
    std::shared_ptr<CoinsViewCache> tip;
    MwebLogLines log;

    void SetUp() override
    {
        tip = std::make_shared<CoinsViewCache>(mw::CoinsViewDB::Load(FilePath(dir.path().string()), nullptr, db));
        // The outputs take 60000 + 30000 = 90000 of the 100000 pegged in, which leaves 10000 for
        // the fee. coins[0] is the 60000 coin the tests spend.
        block1_tx = wallet.Pay({}, {60000, 30000}, coins, CAmount{100000});
        // The block is put together on a layer over the tip, and the tip changes only when the
        // finished block is applied to it.
        CoinsViewCache scratch(tip);
        tip->ApplyBlock(scratch.BuildNextBlock(1, {block1_tx}));
        // Drops lines logged during setup, so the first Offer sees only its own.
        log.Take();
    }

    // Offers the transaction and returns the one refusal line ("" when accepted).
    std::string Offer(BlockBuilder& builder, const mw::Transaction::CPtr& tx, const std::vector<PegInCoin>& pegins = {})
    {
        // Taken before the call, to show below that a refusal leaves the builder's weight alone.
        const uint64_t weight = builder.GetWeight();
        const bool accepted = builder.AddTransaction(tx, pegins);
        const std::vector<std::string> lines = log.Take();
        if (accepted) {
            EXPECT_TRUE(lines.empty());
            return "";
        }
        EXPECT_EQ(builder.GetWeight(), weight);
        EXPECT_EQ(lines.size(), 1u);
        // The EXPECT above doesn't leave the function, so an empty list has to be caught here
        // before lines[0] is read.
        if (lines.empty()) return "?";
        const std::string& line = lines[0];
        EXPECT_EQ(line.rfind("AddTransaction(", 0), 0u) << line;
        // Keeps the text after the first " - " and drops the final newline. In "AddTransaction(x)
        // - abc\n" the separator is at 17 and the size is 24, so 24 - 17 - 4 = 3 characters
        // remain: "abc".
        return line.substr(line.find(" - ") + 3, line.size() - line.find(" - ") - 4);
    }
};

} // namespace

TEST_F(BlockBuilderTest, BuildsABlockThatValidatesAndApplies)
{
    BlockBuilder builder(2, tip);
    // Pay appends to this list, so the indexes follow the order of the calls: 0 and 1 come from
    // spend, 2 from chained, 3 from pegin.
    std::vector<WalletCoin> made;
    auto spend = wallet.Pay({coins[0]}, {25000, 34000}, made);
    auto chained = wallet.Pay({made[0]}, {24000}, made); // spends an output staged just before
    auto pegin = wallet.Pay({}, {9000}, made, CAmount{10000});
    EXPECT_EQ(Offer(builder, spend), "");
    EXPECT_EQ(Offer(builder, chained), "");
    EXPECT_EQ(Offer(builder, pegin, {PegInOf(pegin)}), "");
    EXPECT_EQ(builder.GetWeight(), MwebWeight(spend->GetBody()) + MwebWeight(chained->GetBody()) + MwebWeight(pegin->GetBody()));

    const auto pBlock = builder.BuildBlock();
    EXPECT_EQ(pBlock->GetHeight(), 2);
    EXPECT_EQ(pBlock->GetKernels().size(), 3u);
    EXPECT_EQ(builder.BuildBlock()->GetHash(), pBlock->GetHash()); // repeatable: nothing changed
    // Staging and building work above the tip: the coin that spend consumes is still unspent
    // there.
    EXPECT_NE(tip->GetUTXO(coins[0].id()), nullptr);

    EXPECT_TRUE(BlockValidator::ValidateBlock(pBlock, {PegInOf(pegin)}, {}));
    CoinsViewCache connect(tip);
    EXPECT_NO_THROW(connect.ApplyBlock(pBlock));
    // coins[0] is spent by the block. made[0] is created and spent inside it, so it must not show
    // up as unspent, while made[2], the output of the chained payment, must.
    EXPECT_EQ(connect.GetUTXO(coins[0].id()), nullptr);
    EXPECT_EQ(connect.GetUTXO(made[0].id()), nullptr);
    EXPECT_NE(connect.GetUTXO(made[2].id()), nullptr);
}

TEST_F(BlockBuilderTest, Refusals)
{
    std::vector<WalletCoin> made;
    auto spend = wallet.Pay({coins[0]}, {59000}, made);
    auto double_spend = wallet.Pay({coins[0]}, {58000}, made);
    // This payment is never offered to the builder, so its coin exists neither on chain nor among
    // the staged outputs, and spending it gives the "input nowhere" case.
    std::vector<WalletCoin> never_applied_coins;
    auto never_applied = wallet.Pay({}, {1000}, never_applied_coins, CAmount{2000});
    auto spend_unknown = wallet.Pay({never_applied_coins[0]}, {900}, made);
    auto pegin = wallet.Pay({}, {99000}, made, CAmount{100000});
    const PegInCoin claim = PegInOf(pegin);
    const mw::Hash other(std::vector<uint8_t>(32, 0x21));

    // A body whose kernel no longer matches its signature.
    const Kernel& k = pegin->GetKernels()[0];
    // Fee and peg-in both drop by one, so their difference, and with it the balance of amounts,
    // stays the same. What no longer fits is the signature, which was made over the old values.
    const auto forged = std::make_shared<const mw::Transaction>(
        pegin->GetKernelOffset(), pegin->GetStealthOffset(),
        TxBody(pegin->GetInputs(), pegin->GetOutputs(),
               {Kernel(k.GetFeatures(), *k.GetFee() - 1, CAmount{*k.GetPegIn() - 1}, {}, std::nullopt, std::nullopt, {}, k.GetExcess(), k.GetSignature())}));

    BlockBuilder builder(2, tip);
    ASSERT_EQ(Offer(builder, spend), "");
    // The block with spend alone; the hash must be the same again after all the refusals.
    const mw::Hash block_before = builder.BuildBlock()->GetHash();

    // Junk transactions whose weight fills the block exactly or overfills it
    // by one: the first gets past the weight test and fails the checks.
    const uint64_t room = mw::MAX_BLOCK_WEIGHT - builder.GetWeight();
    // Relies on an output weighing 18 units plus one for each 42 bytes of extra data: heavy(20)
    // carries 42 * 2 = 84 bytes. A weight below 18 would wrap the unsigned subtraction.
    auto heavy = [](uint64_t weight) {
        const std::vector<uint8_t> extra(42 * (weight - 18), 0xee);
        Output out(Commitment(mwtest::Fill(33, 0x08)), PublicKey(mwtest::Fill(33, 2)), PublicKey(mwtest::Fill(33, 2)),
                   mwtest::MakeMessage(0x03, 0x20, extra), std::make_shared<const RangeProof>(), Signature());
        return mwtest::MakeTx({}, {out}, {});
    };
    auto exact = heavy(room);
    auto over = heavy(room + 1);

    struct Case {
        const char* name;
        mw::Transaction::CPtr tx;
        std::vector<PegInCoin> pegins;
        // A trailing '*' means that only the text before it is compared.
        std::string line;
    };
    // Each peg-in row satisfies the checks that come before the one it is after. Two claims of
    // 50000 add up to the right 100000, so the duplicate is what gets reported; a claim of 0
    // leaves the total alone and trips the count. Offering spend again repeats both its input and
    // its output, and the output is named first; double_spend has a different output and so
    // reaches the input check.
    const std::vector<Case> cases = {
        {"one weight unit too many", over, {}, "Exceeds max block weight"},
        {"exactly full: refused by the checks only", exact, {}, "Failed to add transaction " + exact->Format() + ". Error: *"},
        {"peg-in not claimed", pegin, {}, "Mismatched pegin amount"},
        {"peg-in total differs", pegin, {PegInCoin(claim.GetAmount() + 1, claim.GetKernelID())}, "Mismatched pegin amount"},
        {"same kernel twice", pegin, {PegInCoin(50000, claim.GetKernelID()), PegInCoin(50000, claim.GetKernelID())}, "Duplicate pegin kernels"},
        {"one peg-in too many", pegin, {claim, PegInCoin(0, other)}, "Mismatched pegin count"},
        {"unknown kernel", pegin, {PegInCoin(claim.GetAmount(), other)}, "Pegin kernel " + claim.GetKernelID().ToHex() + " not found"},
        {"forged kernel", forged, {PegInOf(forged)},
         "Failed to add transaction " + forged->Format() + ". Error: Validate: Consensus Error: INVALID_SIG"},
        {"input nowhere", spend_unknown, {}, "Input " + never_applied_coins[0].id().ToHex() + " not found on chain"},
        {"output on chain", block1_tx, {PegInOf(block1_tx)}, "Output " + block1_tx->GetOutputs()[0].GetOutputID().ToHex() + " already on chain"},
        {"offered twice", spend, {}, "Output " + spend->GetOutputs()[0].GetOutputID().ToHex() + " already staged"},
        {"second spend of a staged input", double_spend, {},
         "Input " + coins[0].id().ToHex() + " already spent by a staged transaction"},
    };
    // All rows share one builder, so a refusal that left something staged would disturb the rows
    // after it or the final hash.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = Offer(builder, c.tx, c.pegins);
        if (c.line.back() == '*') {
            EXPECT_EQ(line.substr(0, c.line.size() - 1), c.line.substr(0, c.line.size() - 1));
        } else {
            EXPECT_EQ(line, c.line);
        }
    }
    EXPECT_EQ(Offer(builder, nullptr), "Failed to add transaction NULL. Error: no transaction");

    // Nothing refused left a trace; the block still builds and applies.
    const auto pBlock = builder.BuildBlock();
    EXPECT_EQ(pBlock->GetHash(), block_before);
    CoinsViewCache connect(tip);
    EXPECT_NO_THROW(connect.ApplyBlock(pBlock));
}

// Only the total of the claimed amounts is compared with the kernels'.
TEST_F(BlockBuilderTest, PegInAmountsComparedAsATotal)
{
    std::vector<WalletCoin> made;
    auto a = wallet.Pay({}, {9000}, made, CAmount{10000});
    auto b = wallet.Pay({}, {29000}, made, CAmount{30000});
    // Merged into one transaction, so that two kernels and two claims meet in a single offer.
    auto both = mw::AggregateTransactions({a, b});
    const PegInCoin pa = PegInOf(a), pb = PegInOf(b);

    BlockBuilder builder(2, tip);
    // The amounts are swapped: 30000 is claimed for the kernel of a and 10000 for that of b. Both
    // sides total 40000, and the offer is accepted.
    EXPECT_EQ(Offer(builder, both, {PegInCoin(pb.GetAmount(), pa.GetKernelID()), PegInCoin(pa.GetAmount(), pb.GetKernelID())}), "");
    // The block check gets the pairs as the kernels state them, not the swapped claims.
    EXPECT_TRUE(BlockValidator::ValidateBlock(builder.BuildBlock(), {pa, pb}, {}));
}
