/*
 * Runs BlockValidator on one valid block and on altered copies of it, and calls the two peg checks
 * on their own. The block is built once from wallet transactions and shared through Valid();
 * mutations are new blocks made from its header and body, so the shared one never changes.
 * ValidateBlock returns just a bool, so the reason for a failure is read from the one line it
 * logs. Rows that break two things at once fix which error is reported first.
 */
#include <mw/exceptions/ValidationException.h>
#include <mw/node/BlockValidator.h>
#include <mw/node/CoinsView.h>

#include <test/util/mw_memdb.h>
#include <test/util/tempdir.h>
#include <zurer/test/node_test_wallet.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using nodetest::MwebLogLines;
using nodetest::TestWallet;
using nodetest::WalletCoin;

namespace {

// Repeats one byte, so scripts with different fill values differ everywhere. At the default size
// the last index is 21, the byte that one table row changes.
CScript Script(uint8_t fill, size_t size = 22)
{
    const std::vector<uint8_t> bytes(size, fill);
    return CScript(bytes.begin(), bytes.end());
}

// One valid block with two peg-in kernels, one of them also pegging out the
// same coin twice and a second script once.
struct ValidBlock {
    TestWallet wallet;
    std::vector<WalletCoin> coins;
    mw::Transaction::CPtr tx_a, tx_b;
    mw::Block::CPtr block;

    // tx_b pegs in 50000 and uses 10000 + 15000 + 15000 + 5000 = 45000, leaving 5000 for the fee;
    // tx_a leaves 10000. The view, its database and the directory end with the constructor, while
    // the block is kept by its shared pointer.
    ValidBlock()
    {
        tx_a = wallet.Pay({}, {90000}, coins, CAmount{100000});
        tx_b = wallet.Pay({}, {10000}, coins, CAmount{50000},
                          {PegOutCoin(15000, Script(0x51)), PegOutCoin(15000, Script(0x51)), PegOutCoin(5000, Script(0x52))});
        TempDir dir;
        auto db = std::make_shared<MemDBWrapper>();
        mw::CoinsViewCache cache(mw::CoinsViewDB::Load(FilePath(dir.path().string()), nullptr, db));
        block = cache.BuildNextBlock(1, {tx_a, tx_b});
    }

    // Reads the kernel from the transaction, not from the block, so the result doesn't depend on
    // where the block's ordering places it. The reference is good for as long as the transaction
    // lives.
    const Kernel& KernelOf(const mw::Transaction::CPtr& tx) const { return tx->GetKernels()[0]; }
    // The kernel must have a peg-in, since the optional amount is dereferenced without a test.
    PegInCoin PegIn(const mw::Transaction::CPtr& tx) const { return PegInCoin(*KernelOf(tx).GetPegIn(), KernelOf(tx).GetKernelID()); }
};

// A function-local static: the block is built on first use and then shared, and const keeps one
// test from changing it for another.
const ValidBlock& Valid()
{
    static const ValidBlock valid;
    return valid;
}

// Replaces the kernel count, kernel root and stealth offset and copies the rest, body included.
// The body isn't adjusted to the new header, which is how a row makes the two disagree.
mw::Block::CPtr WithHeader(const mw::Block::CPtr& b, uint64_t num_kernels, const mw::Hash& kernel_root, const BlindingFactor& stealth)
{
    const mw::Header& h = *b->GetHeader();
    return std::make_shared<const mw::Block>(
        std::make_shared<const mw::Header>(h.GetHeight(), h.GetOutputRoot(), kernel_root, h.GetLeafsetRoot(), h.GetKernelOffset(),
                                           stealth, h.GetNumTXOs(), num_kernels),
        b->GetTxBody());
}

} // namespace

// Each way a block can disagree with itself or with its base block, and the
// error the one log line names.
TEST(BlockValidatorTest, MutationTable)
{
    const ValidBlock& v = Valid();
    const mw::Block::CPtr& good = v.block;
    const mw::Header& h = *good->GetHeader();
    const PegInCoin pegin_a = v.PegIn(v.tx_a);
    const PegInCoin pegin_b = v.PegIn(v.tx_b);
    const std::vector<PegInCoin> pegins{pegin_a, pegin_b};
    const PegOutCoin p1(15000, Script(0x51)), p2(5000, Script(0x52));
    const std::vector<PegOutCoin> pegouts{p2, p1, p1}; // another order than the kernel's

    // Body mutations: a kernel whose signature does not match, an unsorted body.
    std::vector<Kernel> kernels = good->GetKernels();
    const Kernel& k0 = kernels[0];
    // The new kernel is complete before it is assigned over kernels[0], so k0 still reads the old
    // fields here. The fee goes up by one while the old signature is kept.
    kernels[0] = Kernel(k0.GetFeatures(), *k0.GetFee() + 1, k0.GetPegIn(), k0.GetPegOuts(), k0.GetLockHeight(),
                        k0.GetStealthExcess(), k0.GetExtraData(), k0.GetExcess(), k0.GetSignature());
    const auto bad_sig = std::make_shared<const mw::Block>(good->GetHeader(), TxBody(good->GetInputs(), good->GetOutputs(), kernels));
    // The block has two outputs in sorted order, so reversing them is enough to break it.
    std::vector<Output> reversed(good->GetOutputs().rbegin(), good->GetOutputs().rend());
    const auto unsorted = std::make_shared<const mw::Block>(good->GetHeader(), TxBody(good->GetInputs(), reversed, good->GetKernels()));

    struct Case {
        const char* name;
        mw::Block::CPtr block;
        std::vector<PegInCoin> pegins;
        std::vector<PegOutCoin> pegouts;
        std::string error; // empty: valid
    };
    // The text before the first colon names the check that failed, so a row also tells which stage
    // rejected the block.
    const std::string MMR = "Validate: Consensus Error: MMR_MISMATCH";
    const std::string PEGIN = "ValidatePegInCoins: Consensus Error: PEGIN_MISMATCH";
    const std::string PEGOUT = "ValidatePegOutCoins: Consensus Error: PEGOUT_MISMATCH";
    const mw::Hash other_root(std::vector<uint8_t>(32, 0x33));
    // The MMR rows with empty peg lists show that the block's own checks run before the peg
    // checks. For a repeated peg-in id the first amount counts: 1 is compared with the kernel's
    // 50000 and fails, although the right pair follows. Peg-outs are compared as a multiset: {p1,
    // p2, p2} has three entries like the kernel's {p1, p1, p2}, yet doesn't match, while the
    // reordered list in the valid row does.
    const std::vector<Case> cases = {
        {"valid", good, pegins, pegouts, ""},
        {"peg-ins repeated: counted once", good, {pegin_a, pegin_b, PegInCoin(pegin_a.GetAmount(), pegin_a.GetKernelID())}, pegouts, ""},
        {"kernel count one too high", WithHeader(good, h.GetNumKernels() + 1, h.GetKernelRoot(), h.GetStealthOffset()), pegins, pegouts, MMR},
        {"kernel count wins over bad signatures", WithHeader(bad_sig, h.GetNumKernels() + 1, h.GetKernelRoot(), h.GetStealthOffset()), {}, {}, MMR},
        {"kernel root", WithHeader(good, h.GetNumKernels(), other_root, h.GetStealthOffset()), {}, {}, MMR},
        {"kernel signature", bad_sig, pegins, pegouts, "Validate: Consensus Error: INVALID_SIG"},
        {"unsorted outputs", unsorted, pegins, pegouts, "Validate: Consensus Error: NOT_SORTED"},
        {"stealth offset", WithHeader(good, h.GetNumKernels(), h.GetKernelRoot(), BlindingFactor()), pegins, pegouts,
         "Validate: Consensus Error: STEALTH_SUMS"},
        {"no peg-ins given", good, {}, pegouts, PEGIN},
        {"one peg-in missing", good, {pegin_b}, pegouts, PEGIN},
        {"peg-in amount one less", good, {pegin_a, PegInCoin(pegin_b.GetAmount() - 1, pegin_b.GetKernelID())}, pegouts, PEGIN},
        {"repeated id keeps the first amount", good, {pegin_a, PegInCoin(1, pegin_b.GetKernelID()), pegin_b}, pegouts, PEGIN},
        {"unknown peg-in kernel", good, {pegin_a, PegInCoin(pegin_b.GetAmount(), other_root)}, pegouts, PEGIN},
        {"no peg-outs given", good, pegins, {}, PEGOUT},
        {"repeated peg-out given once", good, pegins, {p1, p2, p2}, PEGOUT},
        {"script differs in one byte", good, pegins, {p1, p1, PegOutCoin(5000, [] { auto s = Script(0x52); s[21] = 0x53; return s; }())}, PEGOUT},
        {"peg-out amount differs", good, pegins, {p1, p1, PegOutCoin(5001, Script(0x52))}, PEGOUT},
        {"extra peg-out", good, pegins, {p1, p1, p2, p2}, PEGOUT},
    };

    MwebLogLines log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears anything left from before, so the count below belongs to this call alone.
        log.Take();
        const bool ok = BlockValidator::ValidateBlock(c.block, c.pegins, c.pegouts);
        const std::vector<std::string> lines = log.Take();
        EXPECT_EQ(ok, c.error.empty());
        if (c.error.empty()) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // An ASSERT, because lines[0] is read next; a failure here ends the whole test, not just
        // this row.
        ASSERT_EQ(lines.size(), 1u);
        const std::string expected = "Failed to validate " + c.block->Format() + ". Error: " + c.error + "\n";
        EXPECT_EQ(lines[0].substr(0, 14), "ValidateBlock(");
        // Only the start and the end of the line are compared. If the line were shorter than the
        // expected text, the offset would wrap and substr would throw, which also fails the test.
        EXPECT_EQ(lines[0].substr(lines[0].size() - expected.size()), expected);
    }
}

// The peg checks on their own, against a block of unsigned kernels.
TEST(BlockValidatorTest, PegChecksWithoutPegs)
{
    const ValidBlock& v = Valid();
    // The kernel has a fee but no pegs. The header belongs to the other block, which the peg
    // checks don't mind.
    const auto no_pegs = std::make_shared<const mw::Block>(
        v.block->GetHeader(), TxBody({}, {}, {CreateMwebKernel(BlindingFactor(BigInt<32>::ValueOf(3)), std::nullopt, CAmount{1}, std::nullopt, {}, std::nullopt)}));
    EXPECT_NO_THROW(BlockValidator::ValidatePegInCoins(no_pegs, {}));
    EXPECT_NO_THROW(BlockValidator::ValidatePegOutCoins(no_pegs, {}));
    // Without pegs in the kernels, a single given coin is already a mismatch; the empty lists
    // above match.
    EXPECT_THROW(BlockValidator::ValidatePegInCoins(no_pegs, {v.PegIn(v.tx_a)}), ValidationException);
    EXPECT_THROW(BlockValidator::ValidatePegOutCoins(no_pegs, {PegOutCoin(1, Script(0x51))}), ValidationException);
}

TEST(BlockValidatorTest, NoBlockIsNotValid)
{
    // A null block gives false rather than an exception or a crash.
    EXPECT_FALSE(BlockValidator::ValidateBlock(nullptr, {}, {}));
}
