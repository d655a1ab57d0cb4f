// Transaction bytes: reading, writing back, identifiers and the context-free checks.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/roundtrip.h>

#include <consensus/tx_check.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <univalue.h>
#include <version.h>

#include <stdexcept>

// Reads a transaction through ReadAndWriteBack, which checks the byte round trip, then compares
// its mutable and immutable forms: both must serialize alike and give the same identifier, also
// after converting back. The sanity check must agree with the state it fills in.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Left unset when the input is empty, so it may be read only once mtx is known to hold a
    // value.
    int version;
    const std::optional<CMutableTransaction> mtx = ReadAndWriteBack<CMutableTransaction>(data, size, version);
    if (!mtx) return 0;

    const CTransaction tx(*mtx);
    CDataStream mutable_out(STREAM_TYPE_NETWORK, version);
    mutable_out << *mtx;
    CDataStream frozen_out(STREAM_TYPE_NETWORK, version);
    frozen_out << tx;
    FUZZ_ASSERT(frozen_out.str() == mutable_out.str());
    FUZZ_ASSERT(tx.GetHash() == mtx->ComputeTxid());
    FUZZ_ASSERT(CMutableTransaction(tx).ComputeTxid() == tx.GetHash());
    FUZZ_ASSERT(tx.SerializedSize() == GetSerializeSize(tx, PROTOCOL_VERSION));

    TxValidationState state;
    const bool sane = CheckTxSanity(tx, state);
    FUZZ_ASSERT(sane == state.IsValid());
    try {
        (void)tx.GetValueOut();
    } catch (const std::runtime_error&) {
        // Checked one way only: an output sum that throws must belong to a transaction that failed
        // the sanity check.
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
