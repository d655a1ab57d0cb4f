// Transaction bytes: reading, writing back, identifiers and the context-free checks.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/presence.h>
#include <test/fuzz/setup.h>

#include <consensus/tx_check.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <univalue.h>
#include <version.h>

#include <ios>
#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetupMainChainAndKeys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the parts the stream leaves out.
    int version = PROTOCOL_VERSION;
    if (data[0] & 1) version |= SERIALIZE_WITHOUT_WITNESS;
    if (data[0] & 2) version |= SERIALIZE_WITHOUT_MWEB;
    const Span<const uint8_t> input(data + 1, size - 1);

    CDataStream in(input, STREAM_TYPE_NETWORK, version);
    CMutableTransaction mtx;
    try {
        in >> mtx;
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const size_t consumed = input.size() - in.size();

    CDataStream out(STREAM_TYPE_NETWORK, version);
    out << mtx;
    std::vector<size_t> absent;
    AppendAbsentPresencePositions(mtx, version, 0, absent);
    AssertRoundTrip(input.first(consumed), MakeUCharSpan(out), absent);

    const CTransaction tx(mtx);
    CDataStream out_frozen(STREAM_TYPE_NETWORK, version);
    out_frozen << tx;
    FUZZ_ASSERT(out_frozen.str() == out.str());
    FUZZ_ASSERT(tx.GetHash() == mtx.GetHash());
    FUZZ_ASSERT(CMutableTransaction(tx).GetHash() == tx.GetHash());
    FUZZ_ASSERT(tx.SerializedSize() == GetSerializeSize(tx, PROTOCOL_VERSION));

    TxValidationState state;
    const bool sane = CheckTxSanity(tx, state);
    FUZZ_ASSERT(sane == state.IsValid());
    try {
        (void)tx.GetValueOut();
    } catch (const std::runtime_error&) {
        FUZZ_ASSERT(!sane);
    }
    (void)TransactionWeight(tx);
    (void)tx.GetAllInputs();
    (void)tx.GetAllOutputs();
    (void)tx.ToDebugString();
    std::string reason;
    (void)CheckMWEBStandardness(tx, reason);
    UniValue json(UniValue::VOBJ);
    TransactionToJson(tx, uint256(), json);
    return 0;
}
