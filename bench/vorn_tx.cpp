// vorn-tx in process: its "sign" command against ProduceScriptSignature alone,
// and reading a transaction and printing -json against the library calls alone.
#include <chainparams.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <tx_editor.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <univalue.h>

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Both signing benchmarks share this count and report it as items processed, so their rates are in
// inputs per second and compare directly. The JSON pair does the same with JSON_INPUTS.
constexpr int SIGN_INPUTS = 1000;
constexpr int JSON_INPUTS = 2000;
// Must agree with the "amount" text written into prevtxs_json: 0.001 coin times 100000000 units is
// 100000. Witness v0 signatures commit to the amount, so a mismatch would make the two benchmarks
// sign different hashes.
constexpr CAmount PREVOUT_VALUE = 100000;

// Puts the low 16 bits of i into the first two bytes, low byte first, over a constant fill. For i
// = 1999 (0x07cf) they are 0xcf and 0x07. Ids are distinct for i from 0 to 65535 and repeat beyond
// that, so input counts must stay within that range.
uint256 PrevTxid(int i)
{
    std::vector<unsigned char> bytes(32, 0x5a);
    bytes[0] = i & 0xff;
    bytes[1] = (i >> 8) & 0xff;
    return uint256(bytes);
}

/** A fixed key, an unsigned transaction spending SIGN_INPUTS P2WPKH outputs of it, and the registers for it. */
struct SignSetup {
    CKey key;
    CScript script;
    CMutableTransaction unsigned_tx;
    std::string keys_json;
    std::string prevtxs_json;

    SignSetup()
    {
        // Chosen before EncodeSecret, whose text form of a key depends on the selected chain.
        SelectChainParams("main");
        // Needed for deriving the public key below, and ends with this constructor, so code that
        // signs later needs a scope of its own.
        Secp256k1Scope scope;
        const std::vector<unsigned char> secret(32, 0x2b);
        key.Set(secret.begin(), secret.end(), /*fCompressedIn=*/true);
        script = ScriptForDestination(WitnessV0KeyHash(KeyHashOf(key.GetPubKey())));
        keys_json = "[\"" + EncodeSecret(key) + "\"]";

        std::string list;
        for (int i = 0; i < SIGN_INPUTS; ++i) {
            unsigned_tx.vin.emplace_back(PrevTxid(i), 0);
            // The separator is empty for the first entry only, which keeps the list valid JSON.
            list += strprintf("%s{\"txid\":\"%s\",\"vout\":0,\"scriptPubKey\":\"%s\",\"amount\":\"0.001\"}",
                              i ? "," : "", PrevTxid(i).ToHexText(), BytesToHex(script));
        }
        unsigned_tx.vout.emplace_back(PREVOUT_VALUE * SIGN_INPUTS / 2, script);
        prevtxs_json = "[" + list + "]";
    }
};

const SignSetup& Signing()
{
    // Built once, on the first call from either signing benchmark, and const afterwards; each
    // iteration therefore signs its own copy of unsigned_tx.
    static const SignSetup setup;
    return setup;
}

void VornTxSignTool(benchmark::State& state)
{
    const SignSetup& s = Signing();
    for (auto _ : state) {
        // The registers are global and outlive an iteration, so they are emptied to make every
        // pass start from the same state.
        TxRegisters.clear();
        CMutableTransaction tx = s.unsigned_tx;
        // Both registers have to be filled before "sign" runs. Parsing their JSON is thus part of
        // the measured time, unlike in the library benchmark, which fills its keystore before the
        // loop.
        ApplyEditCommand(tx, "set", "privatekeys:" + s.keys_json);
        ApplyEditCommand(tx, "set", "prevtxs:" + s.prevtxs_json);
        ApplyEditCommand(tx, "sign", "ALL");
        benchmark::DoNotOptimize(tx.vin.back().scriptWitness.stack.size());
    }
    state.SetItemsProcessed(state.iterations() * SIGN_INPUTS);
}

void VornTxSignProduceScriptSignature(benchmark::State& state)
{
    const SignSetup& s = Signing();
    // Opened after Signing() has returned, so it does not overlap the scope inside the set-up's
    // constructor.
    Secp256k1Scope scope;
    FillableSigningProvider keystore;
    keystore.AddKeyPubKey(s.key, s.key.GetPubKey());
    for (auto _ : state) {
        CMutableTransaction tx = s.unsigned_tx;
        for (unsigned int i = 0; i < tx.vin.size(); ++i) {
            // Fresh for each input, so no signature data carries over from the previous one.
            SignatureData sigdata;
            ProduceScriptSignature(keystore, MutableTransactionSignatureCreator(&tx, i, PREVOUT_VALUE, SIGHASH_ALL),
                                   s.script, sigdata);
            ApplySignatureToInput(tx.vin[i], sigdata);
        }
        benchmark::DoNotOptimize(tx.vin.back().scriptWitness.stack.size());
    }
    state.SetItemsProcessed(state.iterations() * SIGN_INPUTS);
}

/** Hex of a transaction with JSON_INPUTS inputs carrying signature-sized scripts and witnesses. */
const std::string& JsonInputHex()
{
    static const std::string hex = [] {
        CMutableTransaction tx;
        const std::vector<unsigned char> sig(72, 0x30), pub(33, 0x02);
        for (int i = 0; i < JSON_INPUTS; ++i) {
            tx.vin.emplace_back(PrevTxid(i), i % 3, CScript() << sig << pub, 0xfffffffd);
            // Odd inputs only: 1000 of the 2000 carry a witness, so the encoding covers both empty
            // and filled stacks.
            if (i % 2) tx.vin.back().scriptWitness.stack = {sig, pub};
        }
        tx.vout.emplace_back(12345678, CScript() << OP_0 << std::vector<unsigned char>(20, 0x11));
        tx.vout.emplace_back(87654321, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x22)
                                                 << OP_EQUALVERIFY << OP_CHECKSIG);
        return TransactionToHex(CTransaction(tx));
    }();
    return hex;
}

void VornTxJsonTool(benchmark::State& state)
{
    const std::string& hex = JsonInputHex();
    const char* const argv[] = {"vorn-tx", "-json", hex.c_str()};
    // The library may call this function several times while settling on an iteration count; the
    // static runs the option set-up once per process and remembers its outcome. Here -1 is the
    // result that means carry on, not a failure.
    static const bool initialised = [&] {
        g_option_manager.ClearArgs();
        return AppInitRawTx(3, argv) == -1;
    }();
    if (!initialised) {
        state.SkipWithError("option set-up failed");
        return;
    }
    std::ostringstream err;
    for (auto _ : state) {
        // A new stream for each pass, so output does not pile up across iterations.
        std::ostringstream out;
        if (CommandLineRawTx(3, argv, out, err) != 0) {
            state.SkipWithError("vorn-tx failed");
            // SkipWithError does not leave the loop by itself, hence the break.
            break;
        }
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetItemsProcessed(state.iterations() * JSON_INPUTS);
}

void VornTxJsonLibrary(benchmark::State& state)
{
    // This benchmark does not go through AppInitRawTx and may be run alone by a filter, so it
    // selects the chain itself.
    SelectChainParams("main");
    const std::string& hex = JsonInputHex();
    for (auto _ : state) {
        std::ostringstream out;
        CMutableTransaction mtx;
        if (!ParseHexTransaction(mtx, hex, true, true)) {
            state.SkipWithError("decode failed");
            break;
        }
        UniValue entry(UniValue::VOBJ);
        TransactionToJson(CTransaction(mtx), uint256(), entry, true, 0);
        // Indented text is written through a stream, so formatting and copying count towards the
        // library time too.
        out << entry.write(4) << "\n";
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetItemsProcessed(state.iterations() * JSON_INPUTS);
}

} // namespace

BENCHMARK(VornTxSignTool)->Unit(benchmark::kMillisecond);
BENCHMARK(VornTxSignProduceScriptSignature)->Unit(benchmark::kMillisecond);
BENCHMARK(VornTxJsonTool)->Unit(benchmark::kMillisecond);
BENCHMARK(VornTxJsonLibrary)->Unit(benchmark::kMillisecond);
