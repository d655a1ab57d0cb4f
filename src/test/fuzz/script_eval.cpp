// The script engine: one input of a small transaction spends an output, under
// random verification flags, plus bare evaluation of a script on a stack.
#include <test/fuzz/fuzz.h>

#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>

#include <fuzzer/FuzzedDataProvider.h>

// Each input becomes verification flags, an amount with its output script, and a one-input
// transaction whose scriptSig and witness try to spend that output. VerifyScript runs the whole
// spend, then EvalScript runs the output script alone, with the witness items as its starting
// stack. Both runs share the flags and the checker, and both must return true exactly when they
// report SCRIPT_ERR_OK.
static CScript ConsumeScript(FuzzedDataProvider& provider)
{
    const std::vector<uint8_t> bytes = provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 520));
    return CScript(bytes.begin(), bytes.end());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    unsigned int flags = provider.ConsumeIntegral<unsigned int>();
    // The engine's stated preconditions: clean stack needs witness, witness needs P2SH.
    if (flags & SCRIPT_VERIFY_CLEAN_STACK) flags |= SCRIPT_VERIFY_WITNESS;
    // This test comes second so that a lone clean-stack flag, which has just gained witness, gains
    // P2SH as well; in the other order it would stop at witness.
    if (flags & SCRIPT_VERIFY_WITNESS) flags |= SCRIPT_VERIFY_P2SH;

    const CAmount amount = provider.ConsumeIntegral<CAmount>();
    const CScript script_pubkey = ConsumeScript(provider);

    CMutableTransaction tx;
    tx.nVersion = provider.ConsumeIntegral<int32_t>();
    tx.nLockTime = provider.ConsumeIntegral<uint32_t>();
    tx.vin.resize(1);
    tx.vin[0].prevout.n = provider.ConsumeIntegral<uint32_t>();
    tx.vin[0].nSequence = provider.ConsumeIntegral<uint32_t>();
    tx.vin[0].scriptSig = ConsumeScript(provider);
    const size_t witness_items = provider.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < witness_items; ++i) {
        tx.vin[0].scriptWitness.stack.push_back(provider.ConsumeBytes<unsigned char>(provider.ConsumeIntegralInRange<size_t>(0, 600)));
    }
    tx.vout.emplace_back(provider.ConsumeIntegral<CAmount>(), ConsumeScript(provider));

    PrecomputedTransactionData txdata;
    // The spent output is optional here, so the checker meets transaction data prepared both with
    // and without it.
    if (provider.ConsumeBool()) {
        txdata.Init(tx, {CTxOut(amount, script_pubkey)});
    } else {
        txdata.Init(tx, {});
    }
    const MutableTransactionSignatureChecker checker(&tx, 0, amount, txdata);

    ScriptError error;
    const bool ok = VerifyScript(tx.vin[0].scriptSig, script_pubkey, &tx.vin[0].scriptWitness, flags, checker, &error);
    FUZZ_ASSERT(ok == (error == SCRIPT_ERR_OK));
    (void)CountWitnessSigOps(tx.vin[0].scriptSig, script_pubkey, &tx.vin[0].scriptWitness, flags);
    (void)script_pubkey.CountSigOps(true);
    (void)script_pubkey.IsOnlyPushes();

    // EvalScript changes the stack it is given, so it gets a copy and the transaction behind the
    // checker keeps its witness.
    std::vector<std::vector<unsigned char>> stack = tx.vin[0].scriptWitness.stack;
    const SigVersion sigversion = provider.ConsumeBool() ? SigVersion::WITNESS_V0 : SigVersion::BASE;
    const bool eval_ok = EvalScript(stack, script_pubkey, flags, checker, sigversion, &error);
    FUZZ_ASSERT(eval_ok == (error == SCRIPT_ERR_OK));
    return 0;
}
