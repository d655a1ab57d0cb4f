// PSBT commands over a regtest harness chain with a mempool: the creator,
// updater, combiner, finalizer and extractor steps on fixtures signed with
// known keys, decoding (signature-hash names, fees and a non-witness UTXO
// without the spent output), joining and analysis.
#include <rpc/rawtransaction.h>

#include <core_io.h>
#include <hash.h>
#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <streams.h>
#include <test/util/ecc.h>
#include <test/util/pool_spends.h>
#include <test/util/rpc_node.h>
#include <util/strencodings.h>
#include <version.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using pool_spends::Funded;

// The text goes into the JSON parameters without escaping, so it must hold no quote or backslash.
// The hex, base64, addresses and descriptors passed here meet that.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Writes the PSBT with the network stream settings, giving the text form that the commands take
// and return.
std::string ToBase64(const PartiallySignedTransaction& psbtx)
{
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << psbtx;
    return Base64FromBytes(MakeUCharSpan(ss));
}

// Throws when the text does not parse, so a test ends at once instead of going on with a half-read
// PSBT.
PartiallySignedTransaction FromBase64(const std::string& text)
{
    PartiallySignedTransaction psbtx;
    std::string error;
    if (!ParsePSBTBase64(psbtx, text, error)) throw std::runtime_error(error);
    return psbtx;
}

/** A PSBT of one input (spending txid 1:n) and outputs of the given values. */
PartiallySignedTransaction OneInputPsbt(std::vector<CAmount> outputs, uint32_t n = 0)
{
    CMutableTransaction mtx;
    // Txid 1 names no coin of a harness chain, so whatever the commands report about this input
    // comes from the PSBT itself.
    mtx.vin.emplace_back(COutPoint(uint256::ONE, n));
    for (CAmount v : outputs) mtx.vout.emplace_back(v, CScript() << OP_TRUE);
    // Building from the transaction also creates one PSBT input and output record per vin and
    // vout. Callers rely on that when they write to inputs[0] straight away.
    return PartiallySignedTransaction(mtx);
}

// Gives the key's Hash160 in its stored byte order by copying the bytes first. analyzepsbt names a
// missing signature by this hash and not by the public key.
std::string KeyHashHex(const std::vector<unsigned char>& pubkey)
{
    const uint160 id = Hash160(pubkey);
    const std::vector<unsigned char> bytes(id.begin(), id.end());
    return BytesToHex(MakeUCharSpan(bytes));
}

// googletest builds a new fixture object for each test, so coins funded by one test do not show up
// in another.
class RpcPsbt : public ::testing::Test
{
public:
    RpcNode m_node{3};
    // Refers into m_node, so it must stay declared after it: members are initialized in
    // declaration order.
    regtest::RegtestHarness& m_h{m_node.h};
};

TEST_F(RpcPsbt, CreateUpdateSignCombineFinalize)
{
    // The coin holds 1000000, that is 0.01, and the output takes 0.0099. The fee expected further
    // down is therefore 10000, or 0.00010000.
    const Funded coin = pool_spends::Fund(m_h, 1000000, 1);
    const std::string inputs = "[{\"txid\":" + Quote(coin.outpoint.hash.ToHexText()) + ",\"vout\":0}]";
    // The payment goes back to the harness key, so one descriptor later describes the spent coin
    // and the new output alike.
    const std::string address = DestinationToString(WitnessV0KeyHash(Hash160(m_h.Key().pub33)));
    const std::string outputs = "[{" + Quote(address) + ":0.0099}]";

    // The creator: createpsbt equals converttopsbt of the same raw transaction.
    const std::string created = m_node.Call(createpsbt, "[" + inputs + ", " + outputs + "]").get_str();
    // Neither call passes a lock time or the replaceable flag, so both build the same unsigned
    // transaction and the PSBT texts can be compared directly.
    const std::string raw = m_node.Call(createrawtransaction, "[" + inputs + ", " + outputs + "]").get_str();
    EXPECT_EQ(m_node.Call(converttopsbt, "[" + Quote(raw) + "]").get_str(), created);
    const UniValue fresh = m_node.Call(analyzepsbt, "[" + Quote(created) + "]");
    EXPECT_EQ(fresh["next"].get_str(), "updater");
    // With no UTXO nothing is known about the coin, so there is no "missing" entry, and without an
    // input amount there can be no fee or fee rate either.
    EXPECT_EQ(fresh["inputs"][0].getKeys(), (std::vector<std::string>{"has_utxo", "is_final", "next"}));
    EXPECT_FALSE(fresh.exists("fee") || fresh.exists("estimated_vsize") || fresh.exists("estimated_feerate"));

    // The updater: the coin becomes the witness UTXO; the descriptor adds the key's origin.
    const std::string updated_plain = m_node.Call(utxoupdatepsbt, "[" + Quote(created) + "]").get_str();
    // The coin brings amount and script, but a key-hash script does not reveal the public key. The
    // role therefore stays "updater" with a missing pubkey, while the fee can already be computed:
    // 1000000 - 990000 = 10000.
    const UniValue needs_key = m_node.Call(analyzepsbt, "[" + Quote(updated_plain) + "]");
    EXPECT_EQ(needs_key["next"].get_str(), "updater");
    EXPECT_TRUE(needs_key["inputs"][0]["missing"].exists("pubkeys"));
    EXPECT_EQ(needs_key["fee"].getValStr(), "0.00010000");

    const std::string desc = Quote("wpkh(" + BytesToHex(m_h.Key().pub33) + ")");
    const std::string updated = m_node.Call(utxoupdatepsbt, "[" + Quote(created) + ", [" + desc + "]]").get_str();
    const UniValue decoded = m_node.Call(decodepsbt, "[" + Quote(updated) + "]");
    EXPECT_EQ(decoded["inputs"][0]["witness_utxo"]["amount"].getValStr(), "0.01000000");
    EXPECT_EQ(decoded["inputs"][0]["bip32_derivs"][0]["pubkey"].get_str(), BytesToHex(m_h.Key().pub33));
    // The descriptor is matched against outputs as well as inputs. The single output pays the same
    // key and so gets one origin entry.
    EXPECT_EQ(decoded["outputs"][0]["bip32_derivs"].size(), 1U);
    EXPECT_EQ(decoded["fee"].getValStr(), "0.00010000");
    const UniValue needs_sig = m_node.Call(analyzepsbt, "[" + Quote(updated) + "]");
    EXPECT_EQ(needs_sig["next"].get_str(), "signer");
    EXPECT_EQ(needs_sig["inputs"][0]["missing"]["signatures"][0].get_str(), KeyHashHex(m_h.Key().pub33));
    // Once the key is known, the size of the signed input can be estimated before a signature
    // exists. The exact estimate is left open; it just has to be positive.
    EXPECT_GT(needs_sig["estimated_vsize"].get_int(), 0);

    // Unfinalized: complete false, the PSBT comes back.
    const UniValue not_final = m_node.Call(finalizepsbt, "[" + Quote(updated) + "]");
    EXPECT_EQ(not_final.getKeys(), (std::vector<std::string>{"psbt", "complete"}));
    EXPECT_FALSE(not_final["complete"].get_bool());

    // A signer holding the key (outside the node), then the combiner and the finalizer.
    PartiallySignedTransaction signed_psbt = FromBase64(updated);
    FillableSigningProvider keys;
    CKey key;
    // The last argument marks the key as compressed. It has to agree with pub33, or the key ID
    // would differ and the provider would not find the key for this coin.
    key.Set(m_h.Key().secret, m_h.Key().secret + 32, true);
    keys.AddKey(key);
    ASSERT_TRUE(SignPSBTInputAt(keys, signed_psbt, 0, SIGHASH_ALL));
    // The unsigned copy comes first, so the signature in the result can only come from the second.
    // One signature is all this coin needs, hence the jump from "signer" to "extractor".
    const std::string combined = m_node.Call(combinepsbt, "[[" + Quote(updated) + ", " + Quote(ToBase64(signed_psbt)) + "]]").get_str();
    EXPECT_EQ(m_node.Call(analyzepsbt, "[" + Quote(combined) + "]")["next"].get_str(), "extractor");

    // With extraction turned off, even a complete PSBT comes back as a PSBT. With null in the same
    // place the default applies, and the result holds "hex" instead.
    const UniValue kept = m_node.Call(finalizepsbt, "[" + Quote(combined) + ", false]");
    EXPECT_EQ(kept.getKeys(), (std::vector<std::string>{"psbt", "complete"}));
    EXPECT_TRUE(kept["complete"].get_bool());
    const UniValue extracted = m_node.Call(finalizepsbt, "[" + Quote(combined) + ", null]");
    EXPECT_EQ(extracted.getKeys(), (std::vector<std::string>{"hex", "complete"}));
    // Running the extracted transaction against the mempool rules shows that the signature is
    // valid for the real coin, which "complete" alone would not prove.
    const UniValue accept = m_node.Call(testmempoolaccept, "[[" + Quote(extracted["hex"].get_str()) + "]]");
    EXPECT_TRUE(accept[0]["allowed"].get_bool()) << accept.write();

    // converttopsbt of the signed transaction needs permitsigdata.
    EXPECT_EQ(m_node.Fails(converttopsbt, "[" + Quote(extracted["hex"].get_str()) + "]"),
              std::make_pair(-22, std::string("Inputs must not have scriptSigs and scriptWitnesses")));
    // With signature data permitted, the signatures are dropped during conversion. What remains is
    // the unsigned transaction, so the text equals the creator's.
    EXPECT_EQ(m_node.Call(converttopsbt, "[" + Quote(extracted["hex"].get_str()) + ", true]").get_str(), created);

    // The combiner refuses PSBTs of different transactions, an empty list and bad text.
    const std::string other = m_node.Call(createpsbt, "[[], " + outputs + "]").get_str();
    // The other PSBT has the same output but no input, which makes its unsigned transaction a
    // different one. Text that is not base64 is reported as a decode failure even though the
    // second entry is good.
    const struct {
        std::string params;
        int code;
        std::string message;
    } failures[] = {
        {"[[" + Quote(created) + ", " + Quote(other) + "]]", -8, "PSBTs not compatible (different transactions)"},
        {"[[]]", -8, "Parameter 'txs' cannot be empty"},
        {"[[\"!!\", " + Quote(other) + "]]", -22, "TX decode failed invalid base64"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.params);
        EXPECT_EQ(m_node.Fails(combinepsbt, f.params), std::make_pair(f.code, f.message));
    }
}

// The calls get an empty context, since decodepsbt works from the text alone and needs no node.
TEST(RpcPsbtDecode, SighashNamesAndFees)
{
    // A type of 0 or -1 gives no field. 0x81 is ALL (0x01) plus ANYONECANPAY (0x80), 0x101 is
    // named by its low byte 0x01, and 0x04 has no name, so the field is there but empty.
    const struct {
        int sighash;
        const char* name; // null: no "sighash"
    } sighashes[] = {{0, nullptr}, {-1, nullptr}, {0x81, "ALL|ANYONECANPAY"}, {0x101, "ALL"}, {0x04, ""}};
    {
        // RpcFailureOf returns code 0 when nothing was thrown. This first run proves that the
        // plain PSBT decodes, so a failure in the loop comes from the signature-hash type.
        const auto f = RpcFailureOf([&] { CallRpc(util::Ref{}, decodepsbt, "[" + Quote(ToBase64(OneInputPsbt({1000}))) + "]"); });
        ASSERT_EQ(f.first, 0) << f.second;
    }
    for (const auto& c : sighashes) {
        SCOPED_TRACE(c.sighash);
        PartiallySignedTransaction psbtx = OneInputPsbt({1000});
        // The type passes through serialization before it is decoded, so a row covers what
        // survives writing and reading, not just the naming.
        psbtx.inputs[0].sighash_type = c.sighash;
        UniValue in;
        const auto f = RpcFailureOf([&] { in = CallRpc(util::Ref{}, decodepsbt, "[" + Quote(ToBase64(psbtx)) + "]")["inputs"][0]; });
        ASSERT_EQ(f.first, 0) << f.second;
        EXPECT_EQ(in.exists("sighash"), c.name != nullptr);
        if (c.name) {
            EXPECT_EQ(in["sighash"].get_str(), c.name);
        }
    }

    CMutableTransaction prev;
    prev.vin.emplace_back(COutPoint(uint256::ONE, 7));
    // One output, so index 0 exists and the table's index 3 points past the end.
    prev.vout.emplace_back(7000, CScript() << OP_TRUE);
    const CTransactionRef prev_ref = MakeTransactionRef(prev);
    // Worked fees: 5000 - 3000 = 2000, 5000 - 6000 = -1000, and 7000 - 3000 = 4000 where the
    // previous transaction overrides the witness amount. An amount or total outside the money
    // range, or an absent spent output, drops "fee" without failing the command.
    const struct {
        const char* what;
        // The marker must differ from the table's real negative amount, -5, and from -1, the
        // amount by which a CTxOut counts as null.
        CAmount witness_amount; // -2: no witness UTXO
        bool non_witness;       // the previous transaction as non-witness UTXO
        uint32_t n;             // the spent output's index
        std::vector<CAmount> outputs;
        const char* fee; // null: no "fee"
    } fees[] = {
        {"witness UTXO", 5000, false, 0, {3000}, "0.00002000"},
        {"outputs above inputs", 5000, false, 0, {6000}, "-0.00001000"},
        {"no UTXO", -2, false, 0, {3000}, nullptr},
        {"negative spent amount", -5, false, 0, {3000}, nullptr},
        {"spent amount above the money range", MAX_MONEY + 1, false, 0, {3000}, nullptr},
        {"output total above the money range", 5000, false, 0, {MAX_MONEY, 1}, nullptr},
        {"non-witness wins over witness", 5000, true, 0, {3000}, "0.00004000"},
        {"non-witness UTXO without the spent output", -2, true, 3, {3000}, nullptr},
        {"both, non-witness without the spent output", 5000, true, 3, {3000}, nullptr},
    };
    for (const auto& c : fees) {
        SCOPED_TRACE(c.what);
        CMutableTransaction mtx;
        // A non-witness UTXO belongs to an input through its txid, so the outpoint must carry the
        // hash of prev in those rows; the index alone then decides whether the output exists.
        mtx.vin.emplace_back(COutPoint(c.non_witness ? prev_ref->GetHash() : uint256::ONE, c.n));
        for (CAmount v : c.outputs) mtx.vout.emplace_back(v, CScript() << OP_TRUE);
        PartiallySignedTransaction psbtx(mtx);
        if (c.witness_amount != -2) psbtx.inputs[0].witness_utxo = CTxOut(c.witness_amount, CScript() << OP_TRUE);
        if (c.non_witness) psbtx.inputs[0].non_witness_utxo = prev_ref;
        UniValue r;
        const auto f = RpcFailureOf([&] { r = CallRpc(util::Ref{}, decodepsbt, "[" + Quote(ToBase64(psbtx)) + "]"); });
        ASSERT_EQ(f.first, 0) << f.second;
        EXPECT_EQ(r.exists("fee"), c.fee != nullptr);
        if (c.fee) {
            EXPECT_EQ(r["fee"].getValStr(), c.fee);
        }
        // The UTXO fields are checked in every row, including those without a fee: a bad amount
        // suppresses the sum, not the display. The reference points into r, which must outlive it.
        const UniValue& in = r["inputs"][0];
        EXPECT_EQ(in.exists("witness_utxo"), c.witness_amount != -2);
        EXPECT_EQ(in.exists("non_witness_utxo"), c.non_witness);
        if (c.non_witness) {
            EXPECT_EQ(in["non_witness_utxo"]["txid"].get_str(), prev_ref->GetHash().ToHexText());
        }
        // Field order is fixed here: the witness UTXO is printed first although the fee is taken
        // from the non-witness one.
        if (c.non_witness && c.witness_amount != -2) {
            EXPECT_EQ(in.getKeys().front(), "witness_utxo");
        }
    }

    // Empty transaction: empty lists and a zero fee; global "unknown" always there.
    CMutableTransaction empty;
    const UniValue r = CallRpc(util::Ref{}, decodepsbt, "[" + Quote(ToBase64(PartiallySignedTransaction(empty))) + "]");
    // Without inputs the fee is 0 - 0, a known zero and not an unknown amount, so "fee" is
    // present. The comparison also pins the order of the keys.
    EXPECT_EQ(r.getKeys(), (std::vector<std::string>{"tx", "unknown", "inputs", "outputs", "fee"}));
    EXPECT_TRUE(r["unknown"].isObject());
    EXPECT_EQ(r["fee"].getValStr(), "0.00000000");
    // "AAAA" is valid base64 for three zero bytes, so it passes the text decoding and fails when
    // read as a PSBT. The code is -22 either way.
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, decodepsbt, "[\"AAAA\"]"); }).first, -22);
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, decodepsbt, "[null]"); }),
              std::make_pair(-3, std::string("Expected type string, got null")));
}

TEST(RpcPsbtJoin, VersionLockTimeAndInputsOnce)
{
    // This test has no harness, so elliptic-curve support is started here before keys are used.
    EnsureEccStarted();
    PartiallySignedTransaction a = OneInputPsbt({1000, 2000}, 0);
    a.unsigned_tx->nVersion = 1;
    a.unsigned_tx->nLockTime = 0;
    const test_signer::Key key3(3);
    const CPubKey signer(key3.pub33.begin(), key3.pub33.end());
    // These three bytes are no real signature. They only have to survive serialization, so that
    // their absence after the join shows that partial signatures were dropped; they could not fit
    // the new transaction anyway.
    a.inputs[0].partial_signatures[signer.GetID()] = {signer, {0x30, 1, 2}};
    a.inputs[0].witness_utxo = CTxOut(5000, CScript() << OP_TRUE);
    // Index 1 keeps this input distinct from the one at index 0 in the first PSBT; equal inputs
    // would make the join fail.
    PartiallySignedTransaction b = OneInputPsbt({3000}, 1);
    b.unsigned_tx->nVersion = 2;
    b.unsigned_tx->nLockTime = 500;

    UniValue joined;
    const auto f = RpcFailureOf([&] {
        joined = CallRpc(util::Ref{}, decodepsbt,
                         "[" + Quote(CallRpc(util::Ref{}, joinpsbts, "[[" + Quote(ToBase64(a)) + ", " + Quote(ToBase64(b)) + "]]").get_str()) + "]");
    });
    ASSERT_EQ(f.first, 0) << f.second;
    // The join takes the higher version, 2 of {1, 2}, and the lower lock time, 0 of {0, 500}.
    EXPECT_EQ(joined["tx"]["version"].get_int(), 2);
    EXPECT_EQ(joined["tx"]["locktime"].get_int(), 0);
    // Multisets leave the order of the joined inputs and outputs open but still notice one that is
    // lost or doubled.
    std::multiset<uint32_t> vouts;
    for (const UniValue& in : joined["tx"]["vin"].getValues()) vouts.insert(in["vout"].get_int());
    EXPECT_EQ(vouts, (std::multiset<uint32_t>{0, 1}));
    std::multiset<std::string> values;
    for (const UniValue& out : joined["tx"]["vout"].getValues()) values.insert(out["value"].getValStr());
    EXPECT_EQ(values, (std::multiset<std::string>{"0.00001000", "0.00002000", "0.00003000"}));
    for (const UniValue& in : joined["inputs"].getValues()) EXPECT_FALSE(in.exists("partial_signatures"));

    // An unsigned 0xffffffff version wins the comparison.
    b.unsigned_tx->nVersion = -1;
    const PartiallySignedTransaction top = FromBase64(CallRpc(util::Ref{}, joinpsbts, "[[" + Quote(ToBase64(a)) + ", " + Quote(ToBase64(b)) + "]]").get_str());
    // As an unsigned number -1 is 0xffffffff and beats 1; a signed comparison would have picked
    // version 1.
    EXPECT_EQ(top.unsigned_tx->nVersion, -1);

    // The same outpoint with another sequence number is a distinct input.
    PartiallySignedTransaction a2 = OneInputPsbt({1}, 0);
    a2.unsigned_tx->vin[0].nSequence = 5;
    // Inputs are compared as a whole, not by outpoint: sequence 5 against the default 0xffffffff
    // keeps both. The table below has the opposite case, where outpoint and sequence both match
    // and the join is refused.
    EXPECT_EQ(FromBase64(CallRpc(util::Ref{}, joinpsbts, "[[" + Quote(ToBase64(a)) + ", " + Quote(ToBase64(a2)) + "]]").get_str()).inputs.size(), 2U);

    const struct {
        std::string params;
        int code;
        std::string message;
    } failures[] = {
        {"[[" + Quote(ToBase64(a)) + "]]", -8, "At least two PSBTs are required to join PSBTs."},
        {"[[" + Quote(ToBase64(a)) + ", " + Quote(ToBase64(OneInputPsbt({1}, 0))) + "]]", -8,
         "Input " + uint256::ONE.ToHexText() + ":0 exists in multiple PSBTs"},
        {"[[" + Quote(ToBase64(a)) + ", \"x\"]]", -22, "TX decode failed invalid base64"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.params);
        EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, joinpsbts, f.params); }), std::make_pair(f.code, f.message));
    }
}

TEST(RpcPsbtAnalyze, RolesAndErrors)
{
    // Failures are recorded with EXPECT because the ASSERT macros cannot be used in a function
    // that returns a value. After a failure the caller gets a null result.
    auto analyze = [](const PartiallySignedTransaction& psbtx) {
        UniValue r;
        const auto f = RpcFailureOf([&] { r = CallRpc(util::Ref{}, analyzepsbt, "[" + Quote(ToBase64(psbtx)) + "]"); });
        EXPECT_EQ(f.first, 0) << f.second;
        return r;
    };
    // No inputs: the extractor, with a fee of minus the outputs.
    CMutableTransaction no_inputs;
    no_inputs.vout.emplace_back(1500, CScript() << OP_TRUE);
    const UniValue empty = analyze(PartiallySignedTransaction(no_inputs));
    // The empty input list is left out altogether. With no input to hold the role back, "next" is
    // already "extractor", and the fee is 0 - 1500.
    EXPECT_FALSE(empty.exists("inputs"));
    EXPECT_EQ(empty["next"].get_str(), "extractor");
    EXPECT_EQ(empty["fee"].getValStr(), "-0.00001500");

    // Spending an OP_RETURN output makes the PSBT invalid.
    PartiallySignedTransaction unspendable = OneInputPsbt({1000});
    unspendable.inputs[0].witness_utxo = CTxOut(5000, CScript() << OP_RETURN);
    const UniValue bad = analyze(unspendable);
    // An invalid PSBT yields just the role and the reason, without per-input data or fee, and the
    // role falls back to the creator.
    EXPECT_EQ(bad.getKeys(), (std::vector<std::string>{"next", "error"}));
    EXPECT_EQ(bad["next"].get_str(), "creator");
    EXPECT_EQ(bad["error"].get_str(), "PSBT is not valid. Input 0 spends unspendable output");

    // A final input: the extractor; nothing missing means no "missing".
    PartiallySignedTransaction final_psbt = OneInputPsbt({1000});
    final_psbt.inputs[0].witness_utxo = CTxOut(5000, CScript() << OP_TRUE);
    // A non-empty final script is enough to make the input count as final. The fee still comes
    // from the UTXO: 5000 - 1000 = 4000.
    final_psbt.inputs[0].final_script_sig = CScript() << OP_TRUE;
    const UniValue done = analyze(final_psbt);
    EXPECT_EQ(done["inputs"][0].getKeys(), (std::vector<std::string>{"has_utxo", "is_final", "next"}));
    EXPECT_TRUE(done["inputs"][0]["is_final"].get_bool());
    EXPECT_EQ(done["next"].get_str(), "extractor");
    EXPECT_EQ(done["fee"].getValStr(), "0.00004000");

    // A non-witness UTXO without the spent output.
    CMutableTransaction prev;
    prev.vin.emplace_back(COutPoint(uint256::ONE, 7));
    prev.vout.emplace_back(7000, CScript() << OP_TRUE);
    CMutableTransaction spend;
    // The hash matches prev, so the index is the sole defect: prev has one output and index 4 lies
    // beyond it. decodepsbt merely omits the fee in that case, whereas analyzepsbt reports an
    // error.
    spend.vin.emplace_back(COutPoint(CTransaction(prev).GetHash(), 4));
    PartiallySignedTransaction short_prev(spend);
    short_prev.inputs[0].non_witness_utxo = MakeTransactionRef(prev);
    EXPECT_EQ(analyze(short_prev)["error"].get_str(), "PSBT is not valid. Input 0 specifies invalid prevout");
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, analyzepsbt, "[5]"); }),
              std::make_pair(-3, std::string("Expected type string, got number")));
}

} // namespace
