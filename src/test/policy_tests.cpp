/*
 * Tests the relay policy rules, from weights and dust limits to output scripts, whole
 * transactions, MWEB kernels and the inputs' spent coins and witnesses. Small builders at the top
 * produce scripts of known length, kernels and one standard transaction. The tests are largely
 * tables: a row describes or alters a script, input or transaction, the loop calls the policy
 * function, and the result is compared with the row's. Many rows sit right at a limit, so a
 * builder that came out one byte longer would change results. The input tests share a coins view,
 * which must hold the spent coin before the check runs.
 */
#include <amount.h>
#include <coins.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/standard.h>
#include <serialize.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/chain_guards.h>
#include <version.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Fill(size_t n, unsigned char value) { return Bytes(n, value); }

COutPoint Prevout(uint8_t n) { return COutPoint(uint256S(std::string(64, 'b')), n); }

// Script lengths matter to the weight and dust tables below: this one is 25 bytes (3 + 20 + 2),
// P2SH 23, P2WPKH 22, and the programs with 32 bytes of data 34.
CScript P2PKH() { return CScript() << OP_DUP << OP_HASH160 << Fill(20, 0x11) << OP_EQUALVERIFY << OP_CHECKSIG; }
CScript P2SH() { return CScript() << OP_HASH160 << Fill(20, 0x22) << OP_EQUAL; }
CScript P2WPKH() { return CScript() << OP_0 << Fill(20, 0x33); }
CScript P2WSH() { return CScript() << OP_0 << Fill(32, 0x44); }
CScript P2TR() { return CScript() << OP_1 << Fill(32, 0x55); }
CScript WitnessV2() { return CScript() << OP_2 << Fill(32, 0x66); }
CScript HogAddr() { return CScript() << OP_8 << Fill(32, 0x77); }
// The program is the kernel ID itself, so the output names one kernel; the kernel has to be
// complete before its ID is taken, or the two will not match.
CScript PegIn(const mw::Hash& kernel_id) { return CScript() << OP_9 << kernel_id.vec(); }
CScript OpTrue() { return CScript() << OP_TRUE; }

/** OP_RETURN and one push, script_size bytes in all (any size but 78). */
CScript NullData(size_t script_size)
{
    // Up to 75 bytes are pushed after a 1-byte length, longer data after OP_PUSHDATA1 and its length.
    const size_t data = script_size <= 77 ? script_size - 2 : script_size - 3;
    // For script_size 83, data is 80 and the opcode, OP_PUSHDATA1 and length add 3; for 78, data
    // would be 75 and the script just 77 bytes. The size must be at least 2, because the
    // subtraction is unsigned.
    return CScript() << OP_RETURN << Fill(data, 0x6a);
}

// Keys take 33 bytes, 34 with the length byte, so a 1-of-3 script has 3 + 3 x 34 = 105 bytes. Both
// counts must lie within 0 to 16 for EncodeOP_N.
CScript Multisig(int required, int keys)
{
    CScript script;
    script << CScript::EncodeOP_N(required);
    for (int i = 0; i < keys; ++i) {
        Bytes key = Fill(33, 0x80 + i);
        // The first byte of a public key determines its expected length. 0x02 marks a 33-byte
        // compressed key; with 0x80 left in place the push would not be recognised as a key.
        key[0] = 0x02;
        script << key;
    }
    script << CScript::EncodeOP_N(keys) << OP_CHECKMULTISIG;
    return script;
}

CScript RepeatedOp(size_t n, opcodetype op)
{
    const Bytes bytes(n, static_cast<unsigned char>(op));
    return CScript(bytes.begin(), bytes.end());
}

// The feature bits follow from the arguments, so flags and contents agree: a peg-in with extra
// data gives 0x01 | 0x02 | 0x20 = 0x23. The seed changes the commitment and signature, which sets
// apart kernels with otherwise equal fields.
Kernel MakeKernel(std::optional<CAmount> pegin, std::vector<PegOutCoin> pegouts = {}, uint8_t seed = 0x40,
                  std::vector<uint8_t> extra = {})
{
    uint8_t features = 0x01;
    if (pegin) features |= 0x02;
    if (!pegouts.empty()) features |= 0x04;
    if (!extra.empty()) features |= 0x20;
    // The vectors are moved here, after the emptiness checks above; moving them earlier could lose
    // the feature bits derived from them.
    return Kernel(features, CAmount{1000}, pegin, std::move(pegouts), std::nullopt, std::nullopt, std::move(extra),
                  Commitment(mwtest::Fill(33, seed)), Signature(mwtest::Fill(64, seed + 1)));
}

mw::Transaction::CPtr MwebTx(std::vector<Kernel> kernels)
{
    return mwtest::MakeTx({mwtest::MakeInput()}, {mwtest::MakeOutput()}, std::move(kernels));
}

/** One input with an empty scriptSig and one 10,000-tovrani P2WPKH output: 82 bytes, standard. */
CMutableTransaction StandardTx()
{
    // Base for the tables below: 10,000 is well above the 2,940 dust limit of a P2WPKH output, so
    // a case fails because of its own change. The witness is empty, hence the weight is 4 x 82 =
    // 328.
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.vin.emplace_back(Prevout(0));
    mtx.vout.emplace_back(10000, P2WPKH());
    return mtx;
}

int64_t Weight(const CMutableTransaction& mtx) { return TransactionWeight(CTransaction(mtx)); }

/** Pads the first input's witness so the transaction weighs exactly target (above ~70,000). */
void PadWitnessToWeight(CMutableTransaction& mtx, int64_t target)
{
    // Replaces whatever witness the input had. At 70,000 bytes the element's length already takes
    // 5 bytes, the width needed above 65,535, so growing the element leaves the prefix alone and
    // adds exactly one weight unit per byte.
    mtx.vin[0].scriptWitness.stack = {Fill(70000, 0x01)};
    const int64_t missing = target - Weight(mtx);
    // For StandardTx() the trial weight is 328 + 2 + 1 + 5 + 70,000 = 70,336; a target of 400,000
    // leaves 329,664 missing and gives an element of 399,664 bytes.
    mtx.vin[0].scriptWitness.stack[0].resize(70000 + missing, 0x01);
}


/** The default relay policy with bare multisig outputs permitted or not. */
PolicyOptions BareMultisig(bool permit)
{
    PolicyOptions policy;
    policy.permit_bare_multisig = permit;
    return policy;
}

// ---------------------------------------------------------------------------
// Weights and virtual sizes

TEST(PolicySize, VirtualSizeFromWeight)
{
    // The expected size is the larger of weight and sigop_cost x bytes_per_sigop, divided by 4 and
    // rounded up. For {400, 21, 20} the sigops give 420, which beats 400, so the result is 105.
    struct Case {
        int64_t weight, sigop_cost;
        unsigned int bytes_per_sigop;
        int64_t vsize;
    } cases[] = {
        {400, 30, 20, 150}, // sigops dominate: 600 / 4
        {401, 0, 20, 101},  // rounds up
        {400, 0, 20, 100},
        {400, 20, 20, 100}, // equal: no change
        {400, 21, 20, 105},
        {0, 0, 0, 0},
        {1, 0, 0, 1},
        {4000000, 80000, 20, 1000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VirtualSizeFromWeight(c.weight, c.sigop_cost, c.bytes_per_sigop), c.vsize)
            << c.weight << " " << c.sigop_cost << " " << c.bytes_per_sigop;
    }
}

TEST(PolicySize, VirtualInputSize)
{
    // The stripped input counts four times and its witness stack once; the sigop comparison and
    // rounding then follow as for a transaction. In the empty case 165 / 4 rounds up to 42.
    struct Case {
        const char* name;
        CScript script_sig;
        std::vector<Bytes> witness;
        int64_t sigop_cost;
        int64_t vsize;
    } cases[] = {
        // 4 x 41 + 1 (empty witness count) = 165
        {"empty", CScript(), {}, 0, 42},
        // 4 x (40 + 1 + 107) + 1 = 593
        {"107-byte scriptSig", RepeatedOp(107, OP_1), {}, 0, 149},
        // 4 x 41 + (1 + 1 + 72 + 1 + 33) = 272
        {"witness key spend", CScript(), {Fill(72, 0x30), Fill(33, 0x02)}, 0, 68},
        // sigop cost 10 x 20 bytes = 200 > 165
        {"sigops dominate", CScript(), {}, 10, 50},
        // 253-byte scriptSig needs a 3-byte length: 4 x (40 + 3 + 253) + 1 = 1185
        {"3-byte scriptSig length", RepeatedOp(253, OP_1), {}, 0, 297},
    };
    for (const auto& c : cases) {
        CTxIn txin(Prevout(1), c.script_sig);
        txin.scriptWitness.stack = c.witness;
        EXPECT_EQ(VirtualInputSize(txin, c.sigop_cost, DEFAULT_BYTES_PER_SIGOP), c.vsize) << c.name;
    }
}

TEST(PolicySize, TransactionWeight)
{
    // Stripped: version 4 + count 1 + input 41 + count 1 + output 31 + lock time 4 = 82 bytes.
    CMutableTransaction plain = StandardTx();
    EXPECT_EQ(Weight(plain), 4 * 82);

    // Witness adds marker and flag 2, stack count 1, elements 73 + 34: 110 bytes at weight 1.
    CMutableTransaction segwit = StandardTx();
    segwit.vin[0].scriptWitness.stack = {Fill(72, 0x30), Fill(33, 0x02)};
    // Stripped bytes count four times and witness bytes once, which equals 3 x stripped + total:
    // 246 + 192 = 438. Divided by 4 and rounded up that is 110.
    EXPECT_EQ(Weight(segwit), 3 * 82 + 192);
    EXPECT_EQ(VirtualTxSize(CTransaction(segwit)), 110);
    EXPECT_EQ(VirtualTxSize(CTransaction(segwit), 100, 20), 500);

    // MWEB-only: one peg-out to a 22-byte script weighs 4 x (8 + 1 + 22); its MWEB bytes do not count.
    CMutableTransaction mweb_only;
    mweb_only.mweb_transaction = MwebTx({MakeKernel(std::nullopt, {PegOutCoin(50000, P2WPKH())})});
    EXPECT_EQ(Weight(mweb_only), 124);
    EXPECT_EQ(VirtualTxSize(CTransaction(mweb_only)), 31);

    // MWEB-only without peg-outs weighs nothing, peg-ins included.
    CMutableTransaction mweb_pegin_only;
    mweb_pegin_only.mweb_transaction = MwebTx({MakeKernel(CAmount{70000})});
    EXPECT_EQ(Weight(mweb_pegin_only), 0);

    // Two kernels, three peg-outs (22-, 25- and 34-byte scripts).
    CMutableTransaction two_kernels;
    two_kernels.mweb_transaction = MwebTx({MakeKernel(std::nullopt, {PegOutCoin(1, P2WPKH()), PegOutCoin(2, P2PKH())}, 0x40),
                                           MakeKernel(std::nullopt, {PegOutCoin(3, P2TR())}, 0x60)});
    EXPECT_EQ(Weight(two_kernels), 4 * (31 + 34 + 43));

    // Peg-in transaction: input plus a 34-byte peg-in output (43 bytes) gives a stripped size of 94;
    // one peg-in kernel adds 164 and its peg-out 124.
    const Kernel pegin_kernel = MakeKernel(CAmount{70000}, {PegOutCoin(50000, P2WPKH())});
    CMutableTransaction pegin;
    pegin.vin.emplace_back(Prevout(0));
    pegin.vout.emplace_back(70000, PegIn(pegin_kernel.GetKernelID()));
    pegin.mweb_transaction = MwebTx({pegin_kernel});
    // The three parts are 376 + 164 + 124 = 664. The peg-out weighs the same here as in an
    // MWEB-only transaction, whereas a peg-in kernel, weightless there, now counts.
    EXPECT_EQ(Weight(pegin), 4 * 94 + 164 + 124);

    // A kernel without peg-in adds nothing beside the transparent weight.
    CMutableTransaction no_pegin = StandardTx();
    no_pegin.mweb_transaction = MwebTx({MakeKernel(std::nullopt)});
    EXPECT_EQ(Weight(no_pegin), 4 * 82);
}

// ---------------------------------------------------------------------------
// Dust

TEST(PolicyDust, LimitsAtRates)
{
    // The limit is the output's size plus the cost of spending it, times the rate per 1,000 bytes.
    // A key hash output takes 8 + 1 + 25 = 34 bytes and its spend 148, so 182 x 30 = 5,460; a
    // witness program's spend counts as 67, so 31 + 67 = 98 gives 2,940. A positive rate that
    // would round down to 0 yields 1. Unspendable scripts have limit 0.
    struct Case {
        const char* name;
        CScript script;
        CAmount rate;
        CAmount limit;
    } cases[] = {
        {"key hash, 182 bytes", P2PKH(), DUST_RELAY_TX_FEE, 5460},
        {"v0 key hash program, 98 bytes", P2WPKH(), DUST_RELAY_TX_FEE, 2940},
        {"v0 script hash program, 110 bytes", P2WSH(), DUST_RELAY_TX_FEE, 3300},
        {"taproot program", P2TR(), DUST_RELAY_TX_FEE, 3300},
        {"peg-in program", PegIn(mw::Hash(mwtest::Fill(32, 0x99))), DUST_RELAY_TX_FEE, 3300},
        {"script hash, 180 bytes", P2SH(), DUST_RELAY_TX_FEE, 5400},
        {"key hash at 3,000 per kvB", P2PKH(), 3000, 546},
        {"key hash at rate 0", P2PKH(), 0, 0},
        {"key hash at 1 per kvB rounds to 1", P2PKH(), 1, 1},
        {"OP_RETURN", NullData(40), DUST_RELAY_TX_FEE, 0},
        {"bare OP_RETURN", CScript() << OP_RETURN, DUST_RELAY_TX_FEE, 0},
        // 8 + 3 + 10,000 + 148 bytes
        {"10,000-byte script", RepeatedOp(10000, OP_NOP), DUST_RELAY_TX_FEE, 304770},
        {"10,001-byte script is unspendable", RepeatedOp(10001, OP_NOP), DUST_RELAY_TX_FEE, 0},
    };
    for (const auto& c : cases) {
        const CFeeRate rate(c.rate);
        EXPECT_EQ(DustLimitOf(CTxOut(0, c.script), rate), c.limit) << c.name;
        // A limit of 0 has no smaller valid amount to try, so this check is left out; the one
        // after it still shows that an output of 0 passes.
        if (c.limit > 0) {
            EXPECT_TRUE(IsBelowDustLimit(CTxOut(c.limit - 1, c.script), rate)) << c.name;
        }
        // An amount equal to the limit is accepted, so the comparison is strictly less than: for a
        // key hash 5,459 is dust and 5,460 is not.
        EXPECT_FALSE(IsBelowDustLimit(CTxOut(c.limit, c.script), rate)) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Output scripts

TEST(PolicySettings, StandardOutputScripts)
{
    // The type and the verdict are separate results: a 1-of-4 multisig is still reported as
    // MULTISIG although it is refused, since three keys is the most accepted. The 83-byte data
    // carrier limit covers the whole script, which leaves 80 bytes of data.
    struct Case {
        const char* name;
        CScript script;
        TxoutType type;
        bool standard;
    } cases[] = {
        {"key hash", P2PKH(), TxoutType::PUBKEYHASH, true},
        {"script hash", P2SH(), TxoutType::SCRIPTHASH, true},
        {"v0 key hash", P2WPKH(), TxoutType::WITNESS_V0_KEYHASH, true},
        {"v0 script hash", P2WSH(), TxoutType::WITNESS_V0_SCRIPTHASH, true},
        {"taproot", P2TR(), TxoutType::WITNESS_V1_TAPROOT, true},
        {"unknown witness", WitnessV2(), TxoutType::WITNESS_UNKNOWN, true},
        {"peg-in", PegIn(mw::Hash(mwtest::Fill(32, 0x99))), TxoutType::WITNESS_MWEB_PEGIN, true},
        {"HogEx address", HogAddr(), TxoutType::WITNESS_MWEB_HOGADDR, true},
        {"OP_TRUE", OpTrue(), TxoutType::NONSTANDARD, false},
        {"empty", CScript(), TxoutType::NONSTANDARD, false},
        {"1-of-1", Multisig(1, 1), TxoutType::MULTISIG, true},
        {"1-of-3", Multisig(1, 3), TxoutType::MULTISIG, true},
        {"3-of-3", Multisig(3, 3), TxoutType::MULTISIG, true},
        {"1-of-4", Multisig(1, 4), TxoutType::MULTISIG, false},
        {"4-of-4", Multisig(4, 4), TxoutType::MULTISIG, false},
        {"bare OP_RETURN", CScript() << OP_RETURN, TxoutType::NULL_DATA, true},
        {"83-byte data carrier", NullData(83), TxoutType::NULL_DATA, true},
        {"84-byte data carrier", NullData(84), TxoutType::NULL_DATA, false},
    };
    for (const auto& c : cases) {
        TxoutType type = TxoutType::NONSTANDARD;
        EXPECT_EQ(IsStandardOutputScript(c.script, type, PolicyOptions{}), c.standard) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }

    // A 0-of-1 multisig does not classify as multisig at all.
    TxoutType type = TxoutType::MULTISIG;
    CScript zero_of_one = Multisig(1, 1);
    // The required count is the script's first byte, so overwriting it turns 1-of-1 into 0-of-1.
    // type starts as MULTISIG, so the last check passes only if the call has written NONSTANDARD.
    zero_of_one[0] = OP_0;
    EXPECT_FALSE(IsStandardOutputScript(zero_of_one, type, PolicyOptions{}));
    EXPECT_EQ(type, TxoutType::NONSTANDARD);
}

TEST(PolicySettings, DataCarrierSettings)
{
    TxoutType type;
    ASSERT_EQ(NullData(83).size(), 83u);
    ASSERT_EQ(NullData(84).size(), 84u);

    PolicyOptions policy;
    policy.max_data_carrier_bytes = 40;
    EXPECT_TRUE(IsStandardOutputScript(NullData(40), type, policy));
    EXPECT_FALSE(IsStandardOutputScript(NullData(41), type, policy));

    // Restoring the size limit leaves accept_data_carrier as the one cause of the refusal below; a
    // bare OP_RETURN of one byte is well within the limit.
    policy.max_data_carrier_bytes = MAX_OP_RETURN_RELAY;
    policy.accept_data_carrier = false;
    EXPECT_FALSE(IsStandardOutputScript(CScript() << OP_RETURN, type, policy));
    // The type is reported even on refusal, so a disabled data carrier can be told from an
    // unrecognised script.
    EXPECT_EQ(type, TxoutType::NULL_DATA);
    EXPECT_TRUE(IsStandardOutputScript(P2PKH(), type, policy));

    CMutableTransaction mtx = StandardTx();
    mtx.vout.emplace_back(0, NullData(20));
    std::string reason;
    EXPECT_FALSE(CheckTxStandardness(CTransaction(mtx), policy, reason));
    EXPECT_EQ(reason, "scriptpubkey");
}

// ---------------------------------------------------------------------------
// Transaction standardness

struct StandardnessCase {
    const char* name;
    std::function<void(CMutableTransaction&)> mutate;
    const char* reason; // empty: standard
    // The default lets rows leave the field out; it must stay last for that, since rows are filled
    // in by position.
    bool permit_bare_multisig = true;
};

TEST(PolicyStandardness, ReasonTable)
{
    const Kernel pegin_kernel = MakeKernel(CAmount{70000});
    // Rows with two defects fix the order of the checks: version before size, bare multisig before
    // dust, one output after another, then multi-op-return, then the MWEB checks. With dust in
    // output 0 and a bad script in output 1, "dust" is reported. Clearing vin and vout makes a row
    // MWEB-only; with transparent outputs left in place, a kernel without peg-in would end in
    // "kernel-mismatch".
    const StandardnessCase cases[] = {
        {"standard", [](CMutableTransaction&) {}, ""},
        {"version 1", [](CMutableTransaction& m) { m.nVersion = 1; }, ""},
        {"version 0", [](CMutableTransaction& m) { m.nVersion = 0; }, "version"},
        {"version 3", [](CMutableTransaction& m) { m.nVersion = 3; }, "version"},
        {"version -1", [](CMutableTransaction& m) { m.nVersion = -1; }, "version"},
        {"version before size", [](CMutableTransaction& m) { m.nVersion = 3; m.vin[0].scriptSig = RepeatedOp(1651, OP_1); }, "version"},
        {"weight 400,000", [](CMutableTransaction& m) { PadWitnessToWeight(m, 400000); }, ""},
        {"weight 400,001", [](CMutableTransaction& m) { PadWitnessToWeight(m, 400001); }, "tx-size"},
        {"scriptSig 1,650 bytes", [](CMutableTransaction& m) { m.vin[0].scriptSig = RepeatedOp(1650, OP_1); }, ""},
        {"scriptSig 1,651 bytes", [](CMutableTransaction& m) { m.vin[0].scriptSig = RepeatedOp(1651, OP_1); }, "scriptsig-size"},
        {"scriptSig with pushes", [](CMutableTransaction& m) { m.vin[0].scriptSig = CScript() << Fill(72, 0x30) << Fill(33, 0x02) << OP_16; }, ""},
        {"scriptSig not push-only", [](CMutableTransaction& m) { m.vin[0].scriptSig = CScript() << OP_1 << OP_DUP; }, "scriptsig-not-pushonly"},
        {"second scriptSig not push-only", [](CMutableTransaction& m) { m.vin.emplace_back(Prevout(1), CScript() << OP_NOP); }, "scriptsig-not-pushonly"},
        {"nonstandard output", [](CMutableTransaction& m) { m.vout.emplace_back(10000, OpTrue()); }, "scriptpubkey"},
        {"one 83-byte data carrier", [](CMutableTransaction& m) { m.vout.emplace_back(0, NullData(83)); }, ""},
        {"one 84-byte data carrier", [](CMutableTransaction& m) { m.vout.emplace_back(0, NullData(84)); }, "scriptpubkey"},
        {"two 40-byte data carriers", [](CMutableTransaction& m) { m.vout.emplace_back(0, NullData(40)); m.vout.emplace_back(0, NullData(40)); }, "multi-op-return"},
        {"1-of-4 bare multisig", [](CMutableTransaction& m) { m.vout.emplace_back(10000, Multisig(1, 4)); }, "scriptpubkey"},
        {"1-of-3 bare multisig permitted", [](CMutableTransaction& m) { m.vout.emplace_back(10000, Multisig(1, 3)); }, ""},
        {"1-of-3 bare multisig not permitted", [](CMutableTransaction& m) { m.vout.emplace_back(10000, Multisig(1, 3)); }, "bare-multisig", false},
        {"bare multisig checked before dust", [](CMutableTransaction& m) { m.vout.emplace_back(0, Multisig(1, 3)); }, "bare-multisig", false},
        {"bare multisig below dust", [](CMutableTransaction& m) { m.vout.emplace_back(1, Multisig(1, 3)); }, "dust"},
        {"v0 key hash at 2,940", [](CMutableTransaction& m) { m.vout[0].nValue = 2940; }, ""},
        {"v0 key hash at 2,939", [](CMutableTransaction& m) { m.vout[0].nValue = 2939; }, "dust"},
        {"key hash at 5,459", [](CMutableTransaction& m) { m.vout.emplace_back(5459, P2PKH()); }, "dust"},
        {"dust before a later bad script", [](CMutableTransaction& m) { m.vout[0].nValue = 1; m.vout.emplace_back(10000, OpTrue()); }, "dust"},
        {"data carrier never dust", [](CMutableTransaction& m) { m.vout.emplace_back(0, CScript() << OP_RETURN); }, ""},
        {"bad output before multi-op-return", [](CMutableTransaction& m) { m.vout.emplace_back(0, NullData(40)); m.vout.emplace_back(0, NullData(40)); m.vout.emplace_back(1, P2PKH()); }, "dust"},
        {"peg-out standard", [](CMutableTransaction& m) { m.vin.clear(); m.vout.clear(); m.mweb_transaction = MwebTx({MakeKernel(std::nullopt, {PegOutCoin(5460, P2PKH())})}); }, ""},
        {"peg-out below dust", [](CMutableTransaction& m) { m.vin.clear(); m.vout.clear(); m.mweb_transaction = MwebTx({MakeKernel(std::nullopt, {PegOutCoin(5459, P2PKH())})}); }, "dust"},
        {"peg-out to nonstandard script", [](CMutableTransaction& m) { m.vin.clear(); m.vout.clear(); m.mweb_transaction = MwebTx({MakeKernel(std::nullopt, {PegOutCoin(50000, OpTrue())})}); }, "scriptpubkey"},
        {"peg-out data carrier counts", [](CMutableTransaction& m) { m.vout.emplace_back(0, NullData(40)); m.mweb_transaction = MwebTx({MakeKernel(std::nullopt, {PegOutCoin(0, NullData(40))})}); }, "multi-op-return"},
        {"peg-in output without kernel", [&](CMutableTransaction& m) { m.vout.emplace_back(70000, PegIn(pegin_kernel.GetKernelID())); }, "kernel-mismatch"},
        {"matched peg-in", [&](CMutableTransaction& m) { m.vout.emplace_back(70000, PegIn(pegin_kernel.GetKernelID())); m.mweb_transaction = MwebTx({pegin_kernel}); }, ""},
        {"nonstandard MWEB part", [](CMutableTransaction& m) { m.vin.clear(); m.vout.clear(); m.mweb_transaction = MwebTx({MakeKernel(std::nullopt, {}, 0x40, {0x01})}); }, "non-standard-mweb-tx"},
    };
    for (const auto& c : cases) {
        CMutableTransaction mtx = StandardTx();
        c.mutate(mtx);
        const CTransaction tx(mtx);
        std::string reason;
        const bool standard = CheckTxStandardness(tx, BareMultisig(c.permit_bare_multisig), reason);
        // An empty reason in the row stands for a standard transaction; the reason text is
        // compared only for refusals, so its content on success is left open.
        EXPECT_EQ(standard, std::string(c.reason).empty()) << c.name << ": " << reason;
        if (!standard) {
            EXPECT_EQ(reason, c.reason) << c.name;
        }
    }
}

TEST(PolicyStandardness, WeightBoundaries)
{
    CMutableTransaction at_limit = StandardTx();
    PadWitnessToWeight(at_limit, 400000);
    EXPECT_EQ(Weight(at_limit), 400000);

    // A 100,001-byte transaction without witness weighs 400,004.
    CMutableTransaction stripped = StandardTx();
    // The 22-byte script and its 1-byte length give way to a 5-byte length and the padding.
    stripped.vout[0].scriptPubKey = RepeatedOp(100001 - (82 - 1 - 22) - 5, OP_NOP);
    // The script gets 100,001 - 59 - 5 = 99,937 bytes, which is long enough to need the 5-byte
    // length. The assertion stops the test if that arithmetic no longer fits StandardTx().
    ASSERT_EQ(::GetSerializeSize(CTransaction(stripped), PROTOCOL_VERSION), 100001u);
    // Without a witness the weight is a multiple of 4, so 400,004 is the smallest weight above
    // 400,000 that such a transaction can have.
    EXPECT_EQ(Weight(stripped), 400004);
    std::string reason;
    EXPECT_FALSE(CheckTxStandardness(CTransaction(stripped), PolicyOptions{}, reason));
    // The output script of plain OP_NOPs is nonstandard as well, so this reason also shows that
    // size is checked before the outputs.
    EXPECT_EQ(reason, "tx-size");
}

// ---------------------------------------------------------------------------
// MWEB kernels against peg-in outputs

TEST(PolicyMweb, KernelMismatchTable)
{
    const Kernel k1 = MakeKernel(CAmount{70000}, {}, 0x40);
    const Kernel k2 = MakeKernel(CAmount{80000}, {}, 0x60);
    const Kernel plain = MakeKernel(std::nullopt, {}, 0x80);
    const Kernel nonstandard = MakeKernel(CAmount{70000}, {}, 0xa0, {0x01});
    // If both IDs were equal, the row whose output names another kernel would match instead of
    // failing.
    ASSERT_NE(k1.GetKernelID(), k2.GetKernelID());

    // The IDs named by peg-in outputs are compared with those of the carried kernels, without
    // regard to order or repeated outputs. With an output for k1 and kernels {k1, plain}, no
    // output names plain, so the result is a mismatch even though plain has no peg-in. This
    // comparison comes before the check for nonstandard content.
    struct Case {
        const char* name;
        std::vector<CScript> outputs;
        std::optional<std::vector<Kernel>> kernels; // none: no MWEB part
        // False with outputs present still leads to the comparison, so missing inputs alone do not
        // make a transaction MWEB-only.
        bool transparent_input;
        const char* reason;
    } cases[] = {
        {"transparent only", {P2WPKH()}, std::nullopt, true, ""},
        {"peg-in output without MWEB part", {P2WPKH(), PegIn(k1.GetKernelID())}, std::nullopt, true, "kernel-mismatch"},
        {"one peg-in matched", {PegIn(k1.GetKernelID())}, std::vector<Kernel>{k1}, true, ""},
        {"two peg-ins matched, any order", {PegIn(k2.GetKernelID()), P2WPKH(), PegIn(k1.GetKernelID())}, std::vector<Kernel>{k1, k2}, true, ""},
        {"repeated peg-in output counts once", {PegIn(k1.GetKernelID()), PegIn(k1.GetKernelID())}, std::vector<Kernel>{k1}, true, ""},
        {"second kernel without peg-in output", {PegIn(k1.GetKernelID())}, std::vector<Kernel>{k1, k2}, true, "kernel-mismatch"},
        {"kernel without peg-in carried", {PegIn(k1.GetKernelID())}, std::vector<Kernel>{k1, plain}, true, "kernel-mismatch"},
        {"peg-in output names another kernel", {PegIn(k2.GetKernelID())}, std::vector<Kernel>{k1}, true, "kernel-mismatch"},
        {"MWEB part, transparent outputs only", {P2WPKH()}, std::vector<Kernel>{plain}, false, "kernel-mismatch"},
        {"MWEB only skips the comparison", {}, std::vector<Kernel>{k1, plain}, false, ""},
        {"MWEB only, nonstandard", {}, std::vector<Kernel>{nonstandard}, false, "non-standard-mweb-tx"},
        {"matched but nonstandard", {PegIn(nonstandard.GetKernelID())}, std::vector<Kernel>{nonstandard}, true, "non-standard-mweb-tx"},
        {"mismatch reported first", {P2WPKH()}, std::vector<Kernel>{nonstandard}, true, "kernel-mismatch"},
    };
    for (const auto& c : cases) {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        if (c.transparent_input) mtx.vin.emplace_back(Prevout(0));
        // Every output pays 70,000, yet the one naming k2, whose peg-in is 80,000, is expected to
        // match: IDs are compared here, not amounts.
        for (const CScript& script : c.outputs) mtx.vout.emplace_back(70000, script);
        if (c.kernels) mtx.mweb_transaction = MwebTx(*c.kernels);
        std::string reason;
        const bool ok = CheckMWEBStandardness(CTransaction(mtx), reason);
        EXPECT_EQ(ok, std::string(c.reason).empty()) << c.name << ": " << reason;
        if (!ok) {
            EXPECT_EQ(reason, c.reason) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Spent outputs and witnesses

class PolicyInputs : public ::testing::Test
{
protected:
    // Must be declared before view, which is constructed with its address; members are built in
    // this order and destroyed in reverse. It holds no coins, so view finds just what Spend() has
    // added.
    CCoinsView base;
    CCoinsViewCache view{&base};
    // Gives each coin its own outpoint. It starts at 0 for each test, as the fixture is created
    // anew, and can number 256 coins before it wraps.
    uint8_t next = 0;

    /** Adds a coin with the script and returns an input spending it. */
    CTxIn Spend(const CScript& prev_script, CScript script_sig = CScript(), std::vector<Bytes> witness = {})
    {
        const COutPoint outpoint(uint256S(std::string(64, 'c')), next++);
        view.AddCoin(outpoint, Coin(CTxOut(100000, prev_script), 1, false), false);
        CTxIn txin(outpoint, std::move(script_sig));
        txin.scriptWitness.stack = std::move(witness);
        return txin;
    }

    static CTransaction TxOf(std::vector<CTxIn> inputs)
    {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        mtx.vin = std::move(inputs);
        mtx.vout.emplace_back(10000, P2WPKH());
        return CTransaction(mtx);
    }

    // Turns the script into data, so operator<< emits it as one push. Used as a scriptSig, this
    // leaves the script on the stack as the redeem script.
    static CScript PushOf(const CScript& script) { return CScript() << Bytes(script.begin(), script.end()); }
};

TEST_F(PolicyInputs, SpentScriptTypes)
{
    // Redeem scripts: CHECKMULTISIG after OP_15 counts 15, after OP_16 counts 16, without a count 20.
    const CScript redeem15 = CScript() << OP_1 << OP_15 << OP_CHECKMULTISIG;
    // The count is read from the opcode in front of OP_CHECKMULTISIG, so the script needs no keys:
    // 16 is one over the accepted 15.
    const CScript redeem16 = CScript() << OP_1 << OP_16 << OP_CHECKMULTISIG;
    const CScript redeem_uncounted = CScript() << OP_CHECKMULTISIG;
    const CScript fifteen_checksigs = RepeatedOp(15, OP_CHECKSIG);

    // For P2SH the scriptSig is run and the top stack element is taken as the redeem script, which
    // may hold at most 15 sigops. An empty stack or a failing script is refused. The hash is not
    // compared: P2SH() holds filler, yet redeem15 is accepted. In the last row the redeem script
    // is pushed after the signature check, so it is on top and gets counted.
    struct Case {
        const char* name;
        CScript prev;
        CScript script_sig;
        // Decides the result for P2TR outputs; the higher witness version is refused even when
        // this is true.
        bool taproot_active;
        bool standard;
    } cases[] = {
        {"key hash", P2PKH(), CScript(), false, true},
        {"v0 key hash", P2WPKH(), CScript(), false, true},
        {"v0 script hash", P2WSH(), CScript(), false, true},
        {"multisig", Multisig(1, 3), CScript(), false, true},
        {"peg-in", PegIn(mw::Hash(mwtest::Fill(32, 0x99))), CScript(), false, true},
        {"HogEx address", HogAddr(), CScript(), false, true},
        {"nonstandard", OpTrue(), CScript(), true, false},
        {"unknown witness", WitnessV2(), CScript(), true, false},
        {"taproot active", P2TR(), CScript(), true, true},
        {"taproot inactive", P2TR(), CScript(), false, false},
        {"P2SH, 15 counted sigops", P2SH(), PushOf(redeem15), false, true},
        {"P2SH, 15 checksigs", P2SH(), CScript() << OP_0 << Bytes(fifteen_checksigs.begin(), fifteen_checksigs.end()), false, true},
        {"P2SH, 16 counted sigops", P2SH(), PushOf(redeem16), false, false},
        {"P2SH, uncounted multisig", P2SH(), PushOf(redeem_uncounted), false, false},
        {"P2SH, empty scriptSig", P2SH(), CScript(), false, false},
        {"P2SH, failing scriptSig", P2SH(), CScript() << OP_RETURN, false, false},
        {"P2SH, scriptSig checks a signature", P2SH(), CScript() << Fill(71, 0x30) << Fill(33, 0x02) << OP_CHECKSIG << Bytes(redeem15.begin(), redeem15.end()), false, true},
    };
    for (const auto& c : cases) {
        const CTransaction tx = TxOf({Spend(c.prev, c.script_sig)});
        EXPECT_EQ(InputsMeetStandardness(tx, view, c.taproot_active), c.standard) << c.name;
    }
}

TEST_F(PolicyInputs, InputListCases)
{
    // A bad second input spoils the transaction.
    EXPECT_FALSE(InputsMeetStandardness(TxOf({Spend(P2PKH()), Spend(OpTrue())}), view, true));
    // Both Spend() calls run while the arguments are evaluated, so the coins are in view before
    // the check starts. A good second input passes, which pins the failure above on OpTrue().
    EXPECT_TRUE(InputsMeetStandardness(TxOf({Spend(P2PKH()), Spend(P2WPKH())}), view, true));

    // A coinbase spends nothing; nor does a transaction without inputs.
    CTxIn coinbase_in(COutPoint(), CScript() << OP_1 << OP_1);
    // A single input with a null outpoint makes a coinbase. view has no coin for it, so the checks
    // must return before they need one.
    EXPECT_TRUE(InputsMeetStandardness(TxOf({coinbase_in}), view, false));
    EXPECT_TRUE(WitnessMeetsStandardness(TxOf({coinbase_in}), view));
    CMutableTransaction mweb_only;
    mweb_only.mweb_transaction = MwebTx({MakeKernel(std::nullopt)});
    EXPECT_TRUE(InputsMeetStandardness(CTransaction(mweb_only), view, false));
    EXPECT_TRUE(WitnessMeetsStandardness(CTransaction(mweb_only), view));
}

TEST_F(PolicyInputs, WitnessLimits)
{
    // Exactly the largest P2WSH script accepted; the rows below add one script byte, one element
    // or one byte to an element to cross a limit.
    const Bytes script3600 = Fill(3600, OP_NOP);
    // The leaf version is the first byte with its lowest bit cleared: 0xc1 gives 0xc0, tapscript.
    // 33 bytes is the shortest control block, one with no Merkle path.
    const Bytes control_tapscript = [] { Bytes b = Fill(33, 0x02); b[0] = 0xc1; return b; }();
    // 0xc2 gives leaf version 0xc2, which is not tapscript, so the 80-byte element limit does not
    // apply to it.
    const Bytes control_other_leaf = [] { Bytes b = Fill(33, 0x02); b[0] = 0xc2; return b; }();
    const Bytes annex = [] { Bytes b = Fill(10, 0x00); b[0] = TAPROOT_ANNEX_TAG; return b; }();
    const CScript p2sh_p2wsh_sig = PushOf(P2WSH());
    // The annex rule is tied to native taproot outputs, so this nested program is expected to pass
    // with one.
    const CScript p2sh_p2tr_sig = PushOf(P2TR());

    // count leaves out the last element: elements(100, 80, script3600) makes 101 entries, and the
    // P2WSH limit of 100 applies to those before the script.
    auto elements = [](size_t count, size_t size, Bytes last) {
        std::vector<Bytes> stack(count, Fill(size, 0x01));
        stack.push_back(std::move(last));
        return stack;
    };

    // P2WSH allows 100 elements of 80 bytes and a 3,600-byte script. For tapscript the 80-byte
    // limit applies to the elements before the script and control block, so a 5,000-byte script
    // passes. The 25-byte v0 program passes with 200 elements because the P2WSH limits are for
    // 32-byte v0 programs. A witness on a coin that is no witness program, directly or behind
    // P2SH, is refused.
    struct Case {
        const char* name;
        CScript prev;
        CScript script_sig;
        std::vector<Bytes> witness;
        bool standard;
    } cases[] = {
        {"no witness on nonstandard coin", OpTrue(), CScript(), {}, true},
        {"witness on key hash coin", P2PKH(), CScript(), {Fill(72, 0x30)}, false},
        {"v0 key hash, large element", P2WPKH(), CScript(), {Fill(200, 0x30), Fill(33, 0x02)}, true},
        {"P2WSH 100 x 80 bytes + 3,600-byte script", P2WSH(), CScript(), elements(100, 80, script3600), true},
        {"P2WSH 101 elements", P2WSH(), CScript(), elements(101, 80, script3600), false},
        {"P2WSH 81-byte element", P2WSH(), CScript(), elements(1, 81, Fill(10, OP_NOP)), false},
        {"P2WSH 3,601-byte script", P2WSH(), CScript(), elements(1, 10, Fill(3601, OP_NOP)), false},
        {"P2WSH script alone", P2WSH(), CScript(), {script3600}, true},
        {"P2SH-P2WSH within limits", P2SH(), p2sh_p2wsh_sig, elements(100, 80, script3600), true},
        {"P2SH-P2WSH 101 elements", P2SH(), p2sh_p2wsh_sig, elements(101, 80, script3600), false},
        {"P2SH, scriptSig fails", P2SH(), CScript() << OP_RETURN, {Fill(10, 0x01)}, false},
        {"P2SH, redeem script not a program", P2SH(), PushOf(P2PKH()), {Fill(10, 0x01)}, false},
        {"taproot key path", P2TR(), CScript(), {Fill(64, 0x01)}, true},
        {"taproot key path with annex", P2TR(), CScript(), {Fill(64, 0x01), annex}, false},
        {"taproot empty last element", P2TR(), CScript(), {Fill(64, 0x01), Bytes()}, false},
        {"tapscript 80-byte elements", P2TR(), CScript(), {Fill(80, 0x01), Fill(80, 0x01), Fill(300, OP_NOP), control_tapscript}, true},
        {"tapscript 81-byte element", P2TR(), CScript(), {Fill(81, 0x01), Fill(10, OP_NOP), control_tapscript}, false},
        {"tapscript, large script is fine", P2TR(), CScript(), {Fill(80, 0x01), Fill(5000, OP_NOP), control_tapscript}, true},
        {"other leaf version, 81-byte element", P2TR(), CScript(), {Fill(81, 0x01), Fill(10, OP_NOP), control_other_leaf}, true},
        {"P2SH-wrapped taproot with annex", P2SH(), p2sh_p2tr_sig, {Fill(64, 0x01), annex}, true},
        {"unknown witness version", WitnessV2(), CScript(), {Fill(500, 0x01), annex}, true},
        {"peg-in program", PegIn(mw::Hash(mwtest::Fill(32, 0x99))), CScript(), {Fill(500, 0x01)}, true},
        {"v0 program of 25 bytes", CScript() << OP_0 << Fill(25, 0x01), CScript(), elements(200, 100, Bytes()), true},
    };
    for (const auto& c : cases) {
        const CTransaction tx = TxOf({Spend(c.prev, c.script_sig, c.witness)});
        // Limits are checked here, not hashes: P2WSH() holds filler, yet a script that does not
        // hash to it passes when its sizes fit.
        EXPECT_EQ(WitnessMeetsStandardness(tx, view), c.standard) << c.name;
    }

    // Only inputs with a witness are examined; one bad input decides.
    EXPECT_FALSE(WitnessMeetsStandardness(TxOf({Spend(P2WSH(), CScript(), {script3600}),
                                                Spend(P2TR(), CScript(), {Fill(64, 0x01), annex})}),
                                          view));
}

} // namespace
