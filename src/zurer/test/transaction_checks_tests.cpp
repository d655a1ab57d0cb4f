/*
 * Checks the rules for MWEB transactions and block kernels against one complete, valid transaction
 * that is built once and shared. Most tests take its parts, alter one thing and compare the exact
 * error text, so they also pin the order in which the rules run. The remaining tests use small
 * hand-made kernels and commitments whose balance can be worked out on paper. Block tests add a
 * header whose kernel root and count can be set apart from the body.
 */
#include <mw/common/Logger.h>
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/crypto/Schnorr.h>
#include <mw/crypto/SecretKeys.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/MMR.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/BlockChecks.h>
#include <mw/models/tx/InputBuilder.h>
#include <mw/models/tx/KernelBuilder.h>
#include <mw/models/tx/OutputBuilder.h>
#include <mw/models/tx/TransactionChecks.h>
#include <test/util/mw_values.h>
#include <test/util/mw_log_guard.h>
#include <test/util/zkp_call_counter.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Moves a secret key into the type the sums work on; the scalar is unchanged.
BlindingFactor AsBlind(const SecretKey& key) { return BlindingFactor(key.GetBigInt()); }

// At 22 bytes the script fits in one 42-byte weight unit, which the peg-out weights below rely on.
const std::vector<uint8_t> SCRIPT_BYTES(22, 0x51);
const CScript PEGOUT_SCRIPT(SCRIPT_BYTES.begin(), SCRIPT_BYTES.end());

// A complete transaction: one input spending an earlier output of ours, two
// outputs, a peg-in kernel with a fee and a stealth excess, and a peg-out
// kernel.
struct TxFixture {
    SecretKey scan = Scalar(11);
    SecretKey spend = Scalar(23);
    StealthAddress address;

    // Never part of a block here: the checks work from what the input states and look up no coin.
    Output coin;           // the output being spent
    BlindingFactor coin_blind;
    uint64_t coin_value = 50000;

    SecretKey input_key = Scalar(31);
    SecretKey sender1 = Scalar(41);
    SecretKey sender2 = Scalar(42);
    SecretKey stealth_blind = Scalar(51);

    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<Kernel> kernels;
    BlindingFactor kernel_offset;
    BlindingFactor stealth_offset;
    // The sorted form. Its outputs may stand in another order than in the vector above, so tests
    // must not assume that output 0 belongs to sender1.
    mw::Transaction::CPtr tx;

    TxFixture()
    {
        // The address needs both keys, so it has to exist before any output is made to it.
        const PublicKey B = PublicKeyOps::Calculate(spend);
        address = StealthAddress(PublicKeyOps::MultiplyKey(B, scan), B);
        coin = CreateMwebOutput(&coin_blind, Scalar(61), address, coin_value);

        // The wallet recognises the coin and derives its spend key.
        const PublicKey shared = PublicKeyOps::MultiplyKey(coin.GetOutputMessage().GetKeyExchangePubKey(), scan);
        const mw::Hash t = TaggedHash(EHashTag::DERIVE, shared.vec());
        // The spend secret times a hash of the shared secret. Only this product matches the coin's
        // receiver key, so it signs the input and later enters the stealth offset.
        const SecretKey coin_key = SecretKeyBuilder::From(spend).Mul(SecretKey(TaggedHash(EHashTag::OUT_KEY, t.vec()))).Total();
        inputs.push_back(CreateMwebInput(coin.GetOutputID(), coin.GetCommitment(), input_key, coin_key));

        // supply change: +100000 - 1000 - 60000 = 39000, so outputs hold 89000.
        BlindingFactor r1, r2;
        outputs.push_back(CreateMwebOutput(&r1, sender1, address, 30000));
        outputs.push_back(CreateMwebOutput(&r2, sender2, address, 59000));

        // Offset and first excess are free choices; the second excess is then whatever closes the
        // equation x1 + x2 + offset = output blinds - input blind. Blinds enter switched with
        // their value, as the commitments hold them.
        kernel_offset = AsBlind(mw::RandomSecret());
        const BlindingFactor x1 = AsBlind(mw::RandomSecret());
        const BlindingFactor x2 = PedersenOps::SumBlindingFactors(
            {PedersenOps::BlindSwitch(r1, 30000), PedersenOps::BlindSwitch(r2, 59000)},
            {PedersenOps::BlindSwitch(coin_blind, coin_value), x1, kernel_offset});
        // Supply change +99000 here and -60000 in the next kernel, which fixes their canonical
        // order.
        kernels.push_back(CreateMwebKernel(x1, stealth_blind, CAmount{1000}, CAmount{100000}, {}, std::nullopt));
        kernels.push_back(CreateMwebKernel(x2, std::nullopt, std::nullopt, std::nullopt, {PegOutCoin(60000, PEGOUT_SCRIPT)}, std::nullopt));

        // Sender keys and input key on one side, coin key and the kernel's stealth blind on the
        // other; the offset is the difference. Leaving out one of the five breaks the stealth
        // sums.
        stealth_offset = PedersenOps::SumBlindingFactors(
            {AsBlind(sender1), AsBlind(sender2), AsBlind(input_key)}, {AsBlind(coin_key), AsBlind(stealth_blind)});

        tx = MakeSortedTransaction(kernel_offset, stealth_offset, inputs, outputs, kernels);
    }

    mw::Transaction::CPtr With(std::vector<Input> in, std::vector<Output> out, std::vector<Kernel> kern) const
    {
        // Keeps the order of the lists as given, unlike MakeSortedTransaction, so unsorted and
        // duplicate parts reach the checks. The offsets stay those of the valid transaction.
        return std::make_shared<const mw::Transaction>(tx->GetKernelOffset(), tx->GetStealthOffset(),
                                                       TxBody(std::move(in), std::move(out), std::move(kern)));
    }
};

const TxFixture& Fixture()
{
    // Built on first use and then shared, so its random scalars are the same for all tests of one
    // run but differ between runs.
    static const TxFixture fixture;
    return fixture;
}

TEST(MwTransactionTest, CompleteTransactionWithPegInAndPegOutVerifies)
{
    const TxFixture& f = Fixture();
    const mw::Transaction& tx = *f.tx;
    ASSERT_EQ(tx.GetKernels().size(), 2u);
    EXPECT_TRUE(tx.GetKernels()[0].HasPegIn()); // largest supply change first
    EXPECT_TRUE(tx.GetKernels()[1].HasPegOut());
    EXPECT_LT(tx.GetOutputs()[0].GetOutputID(), tx.GetOutputs()[1].GetOutputID());
    EXPECT_NO_THROW(CheckMwebTransaction(tx));
    EXPECT_TRUE(MwebTxLooksStandard(tx));
    // Inputs weigh nothing, each output 17 + 1 for its standard fields, the first kernel 2 + 1 for
    // its stealth excess, the second 2 + 1 for its peg-out script: 42 in all.
    EXPECT_EQ(MwebWeight(tx.GetBody()), 0u + 18 + 18 + 3 + (2 + 1));

    // A second check is served by the caches: no verification, and the keys
    // the input's and the stealth kernel's signatures are checked against are
    // not derived again (the only multiplications left are the sums').
    uint64_t key_muls = zkp_calls::KeyMultiplications();
    // Running the two sums alone measures how many multiplications they cost. It must come after
    // the full check above, so that the baseline is taken with warm caches.
    CheckMwebBodySums(tx);
    CheckStealthSums(tx.GetStealthOffset(), tx.GetBody());
    const uint64_t sums_muls = zkp_calls::KeyMultiplications() - key_muls;
    const uint64_t sig_calls = zkp_calls::SchnorrVerifications();
    const uint64_t proof_calls = zkp_calls::RangeProofVerifications();
    key_muls = zkp_calls::KeyMultiplications();
    // Read after the sums have run, so their commitments have been parsed by now and the count
    // must stand still.
    const uint64_t parses = zkp_calls::CommitmentParses();
    EXPECT_NO_THROW(CheckMwebTransaction(tx));
    EXPECT_EQ(zkp_calls::CommitmentParses(), parses); // the sums' commitments are known parsed
    EXPECT_EQ(zkp_calls::SchnorrVerifications(), sig_calls);
    EXPECT_EQ(zkp_calls::RangeProofVerifications(), proof_calls);
    // Equal to the baseline, so everything outside the sums cost no multiplication.
    EXPECT_EQ(zkp_calls::KeyMultiplications() - key_muls, sums_muls);
}

TEST(MwTransactionTest, EachBrokenRuleHasItsError)
{
    const TxFixture& f = Fixture();
    const mw::Transaction& tx = *f.tx;
    const std::vector<Input>& in = tx.GetInputs();
    const std::vector<Output>& out = tx.GetOutputs();
    const std::vector<Kernel>& kern = tx.GetKernels();

    // A kernel whose signature belongs to the other kernel.
    const Kernel& k0 = kern[0];
    // All fields but the signature are kept, so supply change and sums still hold and only the
    // signature check can object.
    const Kernel bad_sig_kernel(k0.GetFeatures(), k0.GetFee(), k0.GetPegIn(), k0.GetPegOuts(), k0.GetLockHeight(),
                                k0.GetStealthExcess(), k0.GetExtraData(), k0.GetExcess(), kern[1].GetSignature());

    // An output correctly signed over the other output's range proof.
    const Output& o0 = out[0];
    // Sorting by output id may have swapped the outputs, so the sender is found by its public key.
    const SecretKey& o0_key = o0.GetSenderPubKey() == PublicKeyOps::Calculate(f.sender1) ? f.sender1 : f.sender2;
    const RangeProof::CPtr& wrong_proof = out[1].GetRangeProof();
    // The message must be hashed in this field order, or the output would already fail as
    // INVALID_SIG and never reach the range proof.
    const mw::Hash m = Blake3Hasher()
                           .Append(o0.GetCommitment().GetBigInt())
                           .Append(o0.GetSenderPubKey().GetBigInt())
                           .Append(o0.GetReceiverPubKey().GetBigInt())
                           .Append(o0.GetOutputMessage().GetHash())
                           .Append(wrong_proof->GetHash())
                           .hash();
    const Output bad_proof_output(o0.GetCommitment(), o0.GetSenderPubKey(), o0.GetReceiverPubKey(), o0.GetOutputMessage(),
                                  wrong_proof, Schnorr::Sign(o0_key, m));

    // A heavy kernel: extra data worth more than the block weight.
    const Kernel heavy(k0.GetFeatures() | 0x20, k0.GetFee(), k0.GetPegIn(), k0.GetPegOuts(), k0.GetLockHeight(),
                       k0.GetStealthExcess(), std::vector<uint8_t>(42 * 200000, 1), k0.GetExcess(), k0.GetSignature());

    struct Case {
        std::string name;
        mw::Transaction::CPtr tx;
        std::string what;
    };
    // Each case breaks the rule it is named for, and the text shows which check stopped it. Where
    // a part was rebuilt the transaction is sorted again, so a changed id cannot end in
    // NOT_SORTED. The input listed twice would also upset the sums, but duplicates are found
    // first.
    const std::vector<Case> cases{
        {"outputs out of order", f.With(in, {out[1], out[0]}, kern), "Validate: Consensus Error: NOT_SORTED"},
        {"kernels out of order", f.With(in, out, {kern[1], kern[0]}), "Validate: Consensus Error: NOT_SORTED"},
        {"input twice", f.With({in[0], in[0]}, out, kern), "Validate: Consensus Error: DUPLICATES"},
        {"bad signature", MakeSortedTransaction(tx.GetKernelOffset(), tx.GetStealthOffset(), in, out, {bad_sig_kernel, kern[1]}),
         "Validate: Consensus Error: INVALID_SIG"},
        {"bad range proof", MakeSortedTransaction(tx.GetKernelOffset(), tx.GetStealthOffset(), in, {bad_proof_output, out[1]}, kern),
         "Validate: Consensus Error: BULLETPROOF"},
        {"kernel offset changed", std::make_shared<const mw::Transaction>(Blind(1), tx.GetStealthOffset(), tx.GetBody()),
         "ValidateSums: Consensus Error: BLOCK_SUMS"},
        {"stealth offset changed", std::make_shared<const mw::Transaction>(tx.GetKernelOffset(), Blind(1), tx.GetBody()),
         "Validate: Consensus Error: STEALTH_SUMS"},
        {"too heavy", MakeSortedTransaction(tx.GetKernelOffset(), tx.GetStealthOffset(), in, out, {heavy, kern[1]}),
         "Validate: Consensus Error: BLOCK_WEIGHT"},
    };
    // The whole text is compared, including the prefix that tells the ValidateSums failure from
    // the others.
    for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { CheckMwebTransaction(*c.tx); }), c.what) << c.name;
}

TEST(MwTransactionTest, OutOfRangeKernelAmountsAreRefused)
{
    const Kernel fee_too_big = CreateMwebKernel(Blind(3), std::nullopt, MAX_MONEY + 1, std::nullopt, {}, std::nullopt);
    // Each of these two is within range, but together they reach MAX_MONEY + 1, so the running
    // total has to be checked as well as the single amounts.
    const Kernel max_pegin = CreateMwebKernel(Blind(4), std::nullopt, std::nullopt, MAX_MONEY, {}, std::nullopt);
    const Kernel one_pegin = CreateMwebKernel(Blind(5), std::nullopt, std::nullopt, CAmount{1}, {}, std::nullopt);
    // Two maximal amounts do not fit in a signed 64-bit sum, so the range must be tested before
    // adding.
    const Kernel huge_pegouts = CreateMwebKernel(
        Blind(6), std::nullopt, std::nullopt, std::nullopt,
        {PegOutCoin(std::numeric_limits<CAmount>::max(), PEGOUT_SCRIPT), PegOutCoin(std::numeric_limits<CAmount>::max(), PEGOUT_SCRIPT)},
        std::nullopt);
    const Kernel negative_fee = CreateMwebKernel(Blind(7), std::nullopt, CAmount{-1}, std::nullopt, {}, std::nullopt);

    const std::vector<std::vector<Kernel>> refused{{fee_too_big}, {max_pegin, one_pegin}, {huge_pegouts}, {negative_fee}};
    for (size_t i = 0; i < refused.size(); ++i) {
        const auto tx = MakeSortedTransaction(BlindingFactor(), BlindingFactor(), {}, {}, refused[i]);
        // The refusal comes from the body check alone, before commitments are summed, although it
        // uses the same error code as a failed balance.
        EXPECT_EQ(ErrorOf([&] { CheckMwebBody(tx->GetBody()); }), "Validate: Consensus Error: BLOCK_SUMS") << "case " << i;
    }
    // The whole money range itself is fine.
    const auto ok = MakeSortedTransaction(BlindingFactor(), BlindingFactor(), {}, {}, {max_pegin});
    // This kernel pegs in money that no output holds and still passes: CheckMwebBody does not look
    // at the balance.
    EXPECT_NO_THROW(CheckMwebBody(ok->GetBody()));
}

TEST(MwTransactionTest, CanonicalKernelOrder)
{
    // Peg-in 10 coins with fee 1 coin (+9 coins) before fee-only (-1), and
    // zero supply between them whatever the ids.
    const Kernel pegin = CreateMwebKernel(Blind(3), std::nullopt, CAmount{COIN}, CAmount{10 * COIN}, {}, std::nullopt);
    const Kernel fee_only = CreateMwebKernel(Blind(4), std::nullopt, CAmount{1}, std::nullopt, {}, std::nullopt);
    const Kernel zero = CreateMwebKernel(Blind(5), std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
    // Handed over in the wrong order, so the result shows the sorting and not the order of the
    // arguments.
    const auto tx = MakeSortedTransaction(BlindingFactor(), BlindingFactor(), {}, {}, {fee_only, zero, pegin});
    ASSERT_EQ(tx->GetKernels().size(), 3u);
    EXPECT_EQ(tx->GetKernels()[0], pegin);
    EXPECT_EQ(tx->GetKernels()[1], zero);
    EXPECT_EQ(tx->GetKernels()[2], fee_only);

    // Equal supply change: by kernel id, as unsigned bytes.
    std::vector<Kernel> equal{CreateMwebKernel(Blind(6), std::nullopt, CAmount{5}, std::nullopt, {}, std::nullopt),
                              CreateMwebKernel(Blind(7), std::nullopt, CAmount{5}, std::nullopt, {}, std::nullopt)};
    const auto sorted = MakeSortedTransaction(BlindingFactor(), BlindingFactor(), {}, {}, equal);
    EXPECT_LT(sorted->GetKernels()[0].GetKernelID(), sorted->GetKernels()[1].GetKernelID());
    EXPECT_NO_THROW(CheckMwebBody(sorted->GetBody()));

    // An empty body passes the body checks and the sums.
    const auto empty = MakeSortedTransaction(BlindingFactor(), BlindingFactor(), {}, {}, {});
    // With zero offsets both sides of the two sums are empty and so equal.
    EXPECT_NO_THROW(CheckMwebTransaction(*empty));
}

TEST(MwTransactionTest, Weights)
{
    // The fixture's peg-out kernel, second because of its supply change of -60000. Its excess and
    // signature are also lent to the oversized kernels below.
    const Kernel& fee_kernel = Fixture().tx->GetKernels()[1];
    const Output& output = Fixture().tx->GetOutputs()[0];
    const OutputMessage& m = output.GetOutputMessage();
    // Changes the message's feature bits and extra data length and keeps the rest; the old
    // signature does not matter, since weighing verifies nothing.
    auto with_message = [&](uint8_t features, size_t extra) {
        return Output(output.GetCommitment(), output.GetSenderPubKey(), output.GetReceiverPubKey(),
                      OutputMessage(features, m.GetKeyExchangePubKey(), 0, 0, BigInt<16>(), std::vector<uint8_t>(extra, 1)),
                      output.GetRangeProof(), output.GetSignature());
    };
    // An output weighs 17, the standard fields (0x01) add 1, and extra data adds 1 for each
    // started 42 bytes: 42 bytes give 17 + 1 + 1 = 19 and 43 bytes give 20.
    EXPECT_EQ(MwebWeight(with_message(0x00, 0)), 17u);
    EXPECT_EQ(MwebWeight(with_message(0x01, 0)), 18u);
    EXPECT_EQ(MwebWeight(with_message(0x03, 42)), 19u);
    EXPECT_EQ(MwebWeight(with_message(0x03, 43)), 20u);
    EXPECT_EQ(MwebWeight(CreateMwebKernel(Blind(3), std::nullopt, CAmount{1}, std::nullopt, {}, std::nullopt)), 2u);
    // The stealth excess adds 1 to the kernel's base of 2.
    EXPECT_EQ(MwebWeight(CreateMwebKernel(Blind(3), Scalar(2), CAmount{1}, std::nullopt, {}, std::nullopt)), 3u);
    EXPECT_EQ(MwebWeight(fee_kernel), 3u); // 22-byte peg-out script adds 1

    // Exactly 200000 passes the weight step; one more fails it.
    const size_t exact_extra = 42 * (200000 - 2);
    const Kernel at_limit(0x20, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt,
                          std::vector<uint8_t>(exact_extra, 1), fee_kernel.GetExcess(), fee_kernel.GetSignature());
    EXPECT_EQ(MwebWeight(at_limit), 200000u);
    // The borrowed signature does not fit this kernel, so INVALID_SIG proves that the weight step
    // was passed.
    EXPECT_EQ(ErrorOf([&] { CheckMwebBody(TxBody({}, {}, {at_limit})); }), "Validate: Consensus Error: INVALID_SIG");
    // One byte more starts another unit, which makes 200001.
    const Kernel over(0x20, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt,
                      std::vector<uint8_t>(exact_extra + 1, 1), fee_kernel.GetExcess(), fee_kernel.GetSignature());
    EXPECT_EQ(ErrorOf([&] { CheckMwebBody(TxBody({}, {}, {over})); }), "Validate: Consensus Error: BLOCK_WEIGHT");

    // Too many inputs fail on their count alone.
    const Input& input = Fixture().tx->GetInputs()[0];
    // Inputs add no weight, so their number has a limit of its own. At 50001 the count stops the
    // check before the duplicates are noticed; at 50000 the duplicates are what is found.
    EXPECT_EQ(ErrorOf([&] { CheckMwebBody(TxBody(std::vector<Input>(50001, input), {}, {})); }),
              "Validate: Consensus Error: BLOCK_WEIGHT");
    EXPECT_EQ(ErrorOf([&] { CheckMwebBody(TxBody(std::vector<Input>(50000, input), {}, {})); }),
              "Validate: Consensus Error: DUPLICATES");
}

TEST(MwTransactionTest, KernelSumsAndLogLine)
{
    const Commitment out = PedersenOps::Commit(1000, Blind(9));
    const Commitment excess = PedersenOps::Commit(0, Blind(5));
    // Peg-in p with no inputs: out - p*H = excess + offset*G (9 = 5 + 4).
    EXPECT_NO_THROW(ValidateSums({}, {out}, {excess}, Blind(4), 1000));
    // A supply change of 999 leaves one unit of value uncancelled, which no blind can make up.
    EXPECT_EQ(ErrorOf([&] { ValidateSums({}, {out}, {excess}, Blind(4), 999); }), "ValidateSums: Consensus Error: BLOCK_SUMS");
    EXPECT_NO_THROW(ValidateSums({}, {}, {}, BlindingFactor(), 0));
    EXPECT_NO_THROW(ValidateSums({Commitment()}, {Commitment()}, {}, BlindingFactor(), 0));

    std::vector<std::string> lines;
    {
        // The guard lives only in this block, so the sink is gone before the lines are examined.
        // The offset of 3 fails because 5 + 3 is not 9.
        MwebLogSinkGuard sink([&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(ErrorOf([&] { ValidateSums({}, {out}, {excess}, Blind(3), 1000); }), "ValidateSums: Consensus Error: BLOCK_SUMS");
    }
    // A failed sum writes exactly one line; the searches below fix its wording but not the
    // commitments printed in it.
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "ValidateSums(";
    EXPECT_EQ(lines[0].compare(0, prefix.size(), prefix), 0) << lines[0];
    EXPECT_NE(lines[0].find(") - UTXO sum "), std::string::npos);
    EXPECT_NE(lines[0].find(" does not match kernel excess sum "), std::string::npos);
}

TEST(MwTransactionTest, FeeOnlySums)
{
    // Fee f and no peg-in: outputs - inputs + f*H = excess + offset.
    const Commitment in = PedersenOps::Commit(1500, Blind(20));
    const Commitment out = PedersenOps::Commit(1000, Blind(12));
    // Blinds are counted modulo the secp256k1 group order, which ends in 4141, so -8 is written as
    // the order minus 8, ending in 4139.
    const Commitment excess = PedersenOps::Commit(0, BlindingFactor(BigInt<32>::FromHex(
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364139"))); // 12 - 20 = -8
    // The value side cancels as 1000 - 1500 + 500 = 0; the fee enters as a negative supply change.
    // With -499 one unit is left over.
    EXPECT_NO_THROW(ValidateSums({in}, {out}, {excess}, BlindingFactor(), -500));
    EXPECT_EQ(ErrorOf([&] { ValidateSums({in}, {out}, {excess}, BlindingFactor(), -499); }),
              "ValidateSums: Consensus Error: BLOCK_SUMS");
}

TEST(MwTransactionTest, StealthSums)
{
    EXPECT_NO_THROW(CheckStealthSums(BlindingFactor(), TxBody()));
    const Output& output = Fixture().tx->GetOutputs()[0];
    // The sender key stands alone on the left with nothing to match it.
    EXPECT_EQ(ErrorOf([&] { CheckStealthSums(BlindingFactor(), TxBody({}, {output}, {})); }),
              "Validate: Consensus Error: STEALTH_SUMS");
    // The sender key balanced by the offset.
    const SecretKey& key = output.GetSenderPubKey() == PublicKeyOps::Calculate(Fixture().sender1) ? Fixture().sender1 : Fixture().sender2;
    // An offset equal to the sender's secret gives the same point on the right, so the sums close
    // without kernels or inputs.
    EXPECT_NO_THROW(CheckStealthSums(AsBlind(key), TxBody({}, {output}, {})));
    // An input without an input key still puts its output key on the right.
    const PublicKey Ko = PublicKeyOps::Calculate(Scalar(6));
    // Ko has to count even though the feature byte is 0 and no input key exists; if such inputs
    // were skipped, both sides would be empty and the sums would pass.
    const Input keyless(0x00, mw::Hash::ValueOf(1), Commitment(), std::nullopt, Ko, {}, Signature());
    EXPECT_EQ(ErrorOf([&] { CheckStealthSums(BlindingFactor(), TxBody({keyless}, {}, {})); }),
              "Validate: Consensus Error: STEALTH_SUMS");
}

TEST(MwTransactionTest, Standardness)
{
    const mw::Transaction& tx = *Fixture().tx;
    const Input& in = tx.GetInputs()[0];
    const Output& out = tx.GetOutputs()[0];
    const Kernel& k = tx.GetKernels()[1];
    // Parts present exactly as the feature bits say.
    auto input_with = [&](uint8_t features) {
        // The borrowed signatures fit none of these variants. That is no obstacle, as the
        // standardness test judges by form and verifies nothing.
        return Input(features, in.GetOutputID(), in.GetCommitment(),
                     (features & 0x01) ? in.GetInputPubKey() : std::nullopt, in.GetOutputPubKey(),
                     (features & 0x02) ? std::vector<uint8_t>{1} : std::vector<uint8_t>{}, in.GetSignature());
    };
    auto kernel_with = [&](uint8_t features) {
        // Bits 0x01 to 0x10 switch on fee, peg-in, peg-out, lock height and stealth excess; 0x20
        // switches on extra data.
        return Kernel(features,
                      (features & 0x01) ? std::optional<CAmount>(1) : std::nullopt,
                      (features & 0x02) ? std::optional<CAmount>(1) : std::nullopt,
                      (features & 0x04) ? std::vector<PegOutCoin>{PegOutCoin(1, PEGOUT_SCRIPT)} : std::vector<PegOutCoin>{},
                      (features & 0x08) ? std::optional<int32_t>(1) : std::nullopt,
                      (features & 0x10) ? std::optional<PublicKey>(in.GetOutputPubKey()) : std::nullopt,
                      (features & 0x20) ? std::vector<uint8_t>{1} : std::vector<uint8_t>{},
                      k.GetExcess(), k.GetSignature());
    };
    auto output_with = [&](uint8_t features) {
        const OutputMessage& m = out.GetOutputMessage();
        return Output(out.GetCommitment(), out.GetSenderPubKey(), out.GetReceiverPubKey(),
                      OutputMessage(features, m.GetKeyExchangePubKey(), m.GetViewTag(), m.GetMaskedValue(), m.GetMaskedNonce(), {1}),
                      out.GetRangeProof(), out.GetSignature());
    };
    struct Case {
        std::vector<Input> inputs;
        std::vector<Output> outputs;
        std::vector<Kernel> kernels;
        bool standard;
    };
    // An input may carry a key (0x01) but no extra data (0x02). A kernel may use all of 0x1F, but
    // neither 0x20 nor the undefined 0x40. An output must have exactly 0x01: both 0 and 3 are
    // refused. One part that is not standard is enough to refuse the transaction.
    const std::vector<Case> cases{
        {{}, {}, {}, true},
        {{input_with(0), input_with(1)}, {output_with(1)}, {kernel_with(0), kernel_with(0x1F)}, true},
        {{input_with(2)}, {}, {}, false},
        {{input_with(3)}, {}, {}, false},
        {{}, {}, {kernel_with(0x20)}, false},
        {{}, {}, {kernel_with(0x3F)}, false},
        {{}, {}, {kernel_with(0x40)}, false},
        {{}, {output_with(0)}, {}, false},
        {{}, {output_with(3)}, {}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const mw::Transaction t(BlindingFactor(), BlindingFactor(), TxBody(cases[i].inputs, cases[i].outputs, cases[i].kernels));
        EXPECT_EQ(MwebTxLooksStandard(t), cases[i].standard) << "case " << i;
    }
}

TEST(MwTransactionTest, HasDuplicates)
{
    EXPECT_FALSE(HasDuplicates({}));
    EXPECT_FALSE(HasDuplicates({mw::Hash::ValueOf(1), mw::Hash::ValueOf(2)}));
    // The equal hashes are not neighbours, so comparing adjacent entries of the unsorted list
    // would miss them.
    EXPECT_TRUE(HasDuplicates({mw::Hash::ValueOf(1), mw::Hash::ValueOf(2), mw::Hash::ValueOf(1)}));
}

mw::Header::CPtr HeaderFor(const TxBody& body, const BlindingFactor& stealth_offset, uint64_t num_kernels,
                           const std::vector<Kernel>& root_kernels)
{
    // The kernel root is computed from root_kernels and the count is taken as given, so a caller
    // can make either disagree with the body while the other stays right.
    mmr::MemMMR mmr;
    for (const Kernel& kernel : root_kernels) mmr.Add(kernel);
    (void)body;
    return std::make_shared<const mw::Header>(1, mw::Hash(), mmr::MmrRoot(mmr), mw::Hash(), BlindingFactor(),
                                              stealth_offset, 0, num_kernels);
}

TEST(MwBlockCheckTest, KernelCountBodyAndRoot)
{
    const mw::Transaction& tx = *Fixture().tx;
    const TxBody& body = tx.GetBody();
    const std::vector<Kernel>& kernels = body.GetKernels();

    const mw::Block good(HeaderFor(body, tx.GetStealthOffset(), 2, kernels), body);
    EXPECT_NO_THROW(CheckBlockKernelMmr(good));

    // Same kernels and same count, but the root depends on the leaf order, so the header no longer
    // commits to this body.
    const mw::Block wrong_order(HeaderFor(body, tx.GetStealthOffset(), 2, {kernels[1], kernels[0]}), body);
    EXPECT_EQ(ErrorOf([&] { CheckBlockKernelMmr(wrong_order); }), "Validate: Consensus Error: MMR_MISMATCH");

    // The count comes first, before any signature work.
    const Kernel& k = kernels[0];
    // An empty signature in a kernel that the root does cover. Only the count, 3 against 2, is
    // wrong in the header, so getting MMR_MISMATCH and not INVALID_SIG shows which comes first.
    const Kernel bad_sig(k.GetFeatures(), k.GetFee(), k.GetPegIn(), k.GetPegOuts(), k.GetLockHeight(), k.GetStealthExcess(),
                         k.GetExtraData(), k.GetExcess(), Signature());
    const TxBody bad_body(body.GetInputs(), body.GetOutputs(), {bad_sig, kernels[1]});
    const mw::Block miscounted(HeaderFor(bad_body, tx.GetStealthOffset(), 3, {bad_sig, kernels[1]}), bad_body);
    EXPECT_EQ(ErrorOf([&] { CheckBlockKernelMmr(miscounted); }), "Validate: Consensus Error: MMR_MISMATCH");

    // Root and count are right; the header's stealth offset is what the body's keys are summed
    // against.
    const mw::Block wrong_stealth(HeaderFor(body, Blind(1), 2, kernels), body);
    EXPECT_EQ(ErrorOf([&] { CheckBlockKernelMmr(wrong_stealth); }), "Validate: Consensus Error: STEALTH_SUMS");

    // With no kernels the root is that of an empty range, which the check must accept together
    // with a count of 0.
    const mw::Block empty(HeaderFor(TxBody(), BlindingFactor(), 0, {}), TxBody());
    EXPECT_NO_THROW(CheckBlockKernelMmr(empty));
}

} // namespace
