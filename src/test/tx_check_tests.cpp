/*
 * Checks the context-free transaction rules and the state object that carries their verdict. A
 * table test applies one change at a time to a small valid transaction, runs CheckTxSanity and
 * compares the reject reason, which also pins the order of the checks where a transaction breaks
 * several rules. A second test finds the exact serialized size limit, and a third calls the
 * validation state directly to show what a later failure overwrites. No chain or coin data is
 * involved.
 */
#include <amount.h>
#include <consensus/tx_check.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <test/util/mweb_fixtures.h>
#include <version.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The txid is fixed, so two calls with the same index give equal outpoints, which is how the
// duplicate case is made.
COutPoint Prevout(uint8_t n) { return COutPoint(uint256S(std::string(64, 'a')), n); }

// The valid starting point for the other cases: one non-null input with an empty script and one
// small output.
CMutableTransaction OneInOneOut()
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(Prevout(0));
    mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    return mtx;
}

// Only the size matters to the checks under test, so the content is plain OP_NOP filler.
CScript ScriptOfSize(size_t n)
{
    const std::vector<unsigned char> bytes(n, OP_NOP);
    return CScript(bytes.begin(), bytes.end());
}

struct SanityCase {
    const char* name;
    // Runs on a fresh transaction for each case, so changes never carry over.
    std::function<void(CMutableTransaction&)> mutate;
    const char* reason; // empty: passes
};

TEST(TxSanity, RejectReasonTable)
{
    // Order shows in several rows: missing inputs are reported before missing outputs, and a
    // duplicate before a null input. Empty lists pass only when both are empty and MWEB data is
    // present. One output of MAX_MONEY is allowed, but two exceed the limit as a sum. A single
    // null input makes a coinbase, whose script must be 2 to 100 bytes; with a second input the
    // null one is an error.
    const SanityCase cases[] = {
        {"valid", [](CMutableTransaction&) {}, ""},
        {"no inputs, no outputs", [](CMutableTransaction& m) { m.vin.clear(); m.vout.clear(); }, "bad-txns-vin-empty"},
        {"no outputs", [](CMutableTransaction& m) { m.vout.clear(); }, "bad-txns-vout-empty"},
        {"mweb with outputs but no inputs", [](CMutableTransaction& m) { m.vin.clear(); m.mweb_transaction = mwtest::MakeSimpleTx(); }, "bad-txns-vin-empty"},
        {"mweb with inputs but no outputs", [](CMutableTransaction& m) { m.vout.clear(); m.mweb_transaction = mwtest::MakeSimpleTx(); }, "bad-txns-vout-empty"},
        {"mweb only", [](CMutableTransaction& m) { m.vin.clear(); m.vout.clear(); m.mweb_transaction = mwtest::MakeSimpleTx(); }, ""},
        {"hogex without inputs", [](CMutableTransaction& m) { m.vin.clear(); m.is_hogex = true; }, "bad-txns-vin-empty"},
        {"hogex without inputs or outputs", [](CMutableTransaction& m) { m.vin.clear(); m.vout.clear(); m.is_hogex = true; }, "bad-txns-vin-empty"},
        {"negative output before a too large one", [](CMutableTransaction& m) { m.vout[0].nValue = -1; m.vout.emplace_back(MAX_MONEY + 1, CScript()); }, "bad-txns-vout-negative"},
        {"output too large", [](CMutableTransaction& m) { m.vout[0].nValue = MAX_MONEY + 1; }, "bad-txns-vout-toolarge"},
        {"one output of the whole money range", [](CMutableTransaction& m) { m.vout[0].nValue = MAX_MONEY; }, ""},
        {"two outputs of the whole money range", [](CMutableTransaction& m) { m.vout[0].nValue = MAX_MONEY; m.vout.emplace_back(MAX_MONEY, CScript()); }, "bad-txns-txouttotal-toolarge"},
        {"duplicate inputs", [](CMutableTransaction& m) { m.vin.emplace_back(Prevout(0)); }, "bad-txns-inputs-duplicate"},
        {"duplicate null inputs", [](CMutableTransaction& m) { m.vin[0].prevout.SetNull(); m.vin.emplace_back(COutPoint()); }, "bad-txns-inputs-duplicate"},
        {"coinbase script 1 byte", [](CMutableTransaction& m) { m.vin[0].prevout.SetNull(); m.vin[0].scriptSig = ScriptOfSize(1); }, "bad-cb-length"},
        {"coinbase script 2 bytes", [](CMutableTransaction& m) { m.vin[0].prevout.SetNull(); m.vin[0].scriptSig = ScriptOfSize(2); }, ""},
        {"coinbase script 100 bytes", [](CMutableTransaction& m) { m.vin[0].prevout.SetNull(); m.vin[0].scriptSig = ScriptOfSize(100); }, ""},
        {"coinbase script 101 bytes", [](CMutableTransaction& m) { m.vin[0].prevout.SetNull(); m.vin[0].scriptSig = ScriptOfSize(101); }, "bad-cb-length"},
        {"second input null", [](CMutableTransaction& m) { m.vin.emplace_back(COutPoint()); }, "bad-txns-prevout-null"},
    };
    for (const auto& c : cases) {
        CMutableTransaction mtx = OneInOneOut();
        c.mutate(mtx);
        TxValidationState state;
        // CTransaction is immutable, so it is built only after the change has been applied.
        const bool ok = CheckTxSanity(CTransaction(mtx), state);
        EXPECT_EQ(ok, std::string(c.reason).empty()) << c.name;
        EXPECT_EQ(state.GetRejectReason(), c.reason) << c.name;
        if (!ok) {
            EXPECT_EQ(state.GetResult(), TxValidationResult::TX_CONSENSUS) << c.name;
            EXPECT_EQ(state.GetDebugMessage(), "") << c.name;
        }
    }
}

TEST(TxSanity, StrippedSizeLimit)
{
    // 10 bytes of framing + 41-byte input + 9 bytes of output value and script length.
    CMutableTransaction mtx = OneInOneOut();
    // The total is 10 + 41 + 9 + 1 script byte = 61. Taking off the script and its 1-byte length
    // leaves 59, the part that stays the same when the script grows.
    const size_t fixed = ::GetSerializeSize(CTransaction(mtx), PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB) - mtx.vout[0].scriptPubKey.size() - 1;
    // A script length of 1,000,000 - fixed - 5 needs a 5-byte CompactSize.
    mtx.vout[0].scriptPubKey = ScriptOfSize(1000000 - fixed - 5);
    // These 5000 bytes would push the transaction over the limit if witness data were included in
    // the measured size.
    mtx.vin[0].scriptWitness.stack.push_back(std::vector<unsigned char>(5000, 1)); // never counts
    TxValidationState at_limit;
    EXPECT_TRUE(CheckTxSanity(CTransaction(mtx), at_limit)) << at_limit.ToString();
    // One script byte more: 59 + 5 + 999937 = 1000001, where the script of 999936 bytes above gave
    // exactly 1000000.
    mtx.vout[0].scriptPubKey = ScriptOfSize(1000000 - fixed - 4);
    TxValidationState over;
    EXPECT_FALSE(CheckTxSanity(CTransaction(mtx), over));
    EXPECT_EQ(over.GetRejectReason(), "bad-txns-oversize");
}

TEST(ValidationState, ModesAndText)
{
    TxValidationState state;
    EXPECT_EQ(state.ToString(), "Valid");
    state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txnmrklroot", "hashMerkleRoot mismatch");
    EXPECT_EQ(state.ToString(), "bad-txnmrklroot, hashMerkleRoot mismatch");
    // Raising an error on an already invalid state changes the mode but leaves the recorded reason
    // alone.
    state.Error("disk");
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "bad-txnmrklroot"); // the first reason stays
    // The reverse order behaves differently: the reason, the result and the debug text are
    // replaced while the error mode stays. That is why the text below is just "other", without the
    // earlier message.
    state.MarkInvalid(TxValidationResult::TX_INPUTS_MISSING, "other");
    EXPECT_TRUE(state.IsError()); // error mode is kept
    EXPECT_EQ(state.GetResult(), TxValidationResult::TX_INPUTS_MISSING);
    EXPECT_EQ(state.ToString(), "other");

    BlockValidationState block;
    // Error returns false, so a caller can return its result directly. On a fresh state the
    // message becomes the reject reason.
    EXPECT_FALSE(block.Error("fatal"));
    EXPECT_EQ(block.GetRejectReason(), "fatal");
}

} // namespace
