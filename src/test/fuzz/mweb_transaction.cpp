// MWEB transaction bytes: reading, writing back, weight and the context-free checks.
#include <test/fuzz/fuzz.h>

#include <mw/models/tx/Transaction.h>
#include <mw/models/tx/TransactionChecks.h>
#include <streams.h>
#include <version.h>

#include <exception>
#include <ios>

// Parses the input as one MWEB transaction, requires both ways of serializing it to reproduce the
// bytes read, then runs the weight, standardness, print and context-free checks on it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Span<const uint8_t> input(data, size);
    CDataStream in(input, STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    mw::Transaction::CPtr tx;
    try {
        tx = mw::ReadMwebTransaction(in);
    } catch (const std::ios_base::failure&) {
        // Only stream failures count as malformed input; another exception type would escape and
        // end the run.
        return 0;
    }
    // The stream's size is its unread remainder: 100 bytes with 30 left gives 70, so trailing
    // bytes stay out of the comparisons.
    const size_t consumed = input.size() - in.size();

    CDataStream out(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    tx->Serialize(out);
    AssertRoundTrip(input.first(consumed), MakeUCharSpan(out), {});
    FUZZ_ASSERT(tx->Serialized() == std::vector<uint8_t>(input.begin(), input.begin() + consumed));

    (void)MwebWeight(tx->GetBody());
    (void)MwebTxLooksStandard(*tx);
    (void)tx->Print();
    try {
        CheckMwebTransaction(*tx);
    } catch (const std::exception&) {
        // Refused: the checks report through exceptions.
    }
    return 0;
}
