// Raw-transaction commands over a regtest harness chain with a mempool:
// transaction JSON and decoding forms, the fee ceiling, script decoding,
// retrieval, creation, signing with keys, combining, test acceptance and
// inclusion proofs.
#include <rpc/rawtransaction.h>

#include <chainparams.h>
#include <core_io.h>
#include <hash.h>
#include <index/txindex.h>
#include <key.h>
#include <key_io.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <script/script.h>
#include <script/standard.h>
#include <streams.h>
#include <test/util/chain_events.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/p2wpkh_spends.h>
#include <test/util/pool_spends.h>
#include <test/util/rpc_node.h>
#include <test/util/rpc_options.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>
#include <validation_mempool.h>
#include <version.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pool_spends::Funded;

// Adds no escaping, so it suits hex, keys, addresses and hashes. Parameters with inner quotes are
// spelled out by hand in the tests.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// With flags 0 the text carries witness and MWEB data. The SERIALIZE_WITHOUT_ flags take them out,
// which is how the tests obtain the legacy form.
std::string HexOf(const CMutableTransaction& mtx, int flags = 0) { return TransactionToHex(CTransaction(mtx), flags); }

/** The harness key as WIF text. */
std::string HarnessWif(const regtest::RegtestHarness& h)
{
    CKey key;
    // The key is marked compressed, matching pub33, from which the harness addresses are built.
    key.Set(h.Key().secret, h.Key().secret + 32, true);
    // The WIF prefix depends on the selected chain, so a harness must have selected regtest first,
    // which the parameter makes sure of.
    return EncodeSecret(key);
}

// Gives each test its own node and chain, plus two helpers that chain together: Fund makes a coin
// and Spend signs it away.
class RpcRawTx : public ::testing::Test
{
public:
    RpcNode m_node{3};
    // Bound to a part of m_node, which therefore has to be declared first.
    regtest::RegtestHarness& m_h{m_node.h};

    // Without a script the coin goes to the harness key, which is what Spend needs in order to
    // sign. A test passing its own script has to do the signing itself.
    Funded Fund(CAmount amount = 1000000, const CScript* script = nullptr) { return pool_spends::Fund(m_h, amount, 1, script); }

    /** A signed spend of one funded coin to two outputs of the harness key, paying fee. */
    CTransactionRef Spend(const Funded& in, CAmount fee)
    {
        // The second output takes the remainder, so an odd sum loses nothing and the fee is exact.
        // For example, 100000000 - 2000001 = 97999999 splits into 48999999 and 49000000.
        const CAmount half = (in.amount - fee) / 2;
        return pool_spends::SignedSpend(m_h, {in}, {CTxOut(half, m_h.KeyScript()), CTxOut(in.amount - fee - half, m_h.KeyScript())});
    }
};

TEST(RpcRawTxJson, MwebTransactionObject)
{
    regtest::RegtestHarness h; // selects regtest for addresses
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256::ONE, 3));
    mtx.vout.emplace_back(5000, h.KeyScript());
    // One MWEB input, output and kernel next to one ordinary input and output make the merged
    // lists two entries long, so the order of the two kinds can be seen.
    mtx.mweb_transaction = mwtest::MakeTx({mwtest::MakeInput()}, {mwtest::MakeOutput()}, {mwtest::MakeKernel(std::nullopt)});
    const UniValue decoded = CallRpc(util::Ref{}, decoderawtransaction, "[" + Quote(HexOf(mtx)) + "]");

    const UniValue& vin = decoded["vin"];
    // The ordinary entries come first and the MWEB ones are appended to the same lists, with
    // "ismweb" telling them apart.
    ASSERT_EQ(vin.size(), 2U);
    EXPECT_FALSE(vin[0]["ismweb"].get_bool());
    EXPECT_EQ(vin[0]["vout"].get_int(), 3);
    EXPECT_TRUE(vin[1]["ismweb"].get_bool());
    EXPECT_EQ(vin[1]["output_id"].get_str(), BytesToHex(MakeUCharSpan(mwtest::Fill(32, 0x10))));
    // An MWEB input shows its output ID and nothing else: there is no txid, index or script to
    // report.
    EXPECT_EQ(vin[1].getKeys(), (std::vector<std::string>{"ismweb", "output_id"}));
    const UniValue& vout = decoded["vout"];
    ASSERT_EQ(vout.size(), 2U);
    EXPECT_FALSE(vout[0]["ismweb"].get_bool());
    EXPECT_EQ(vout[1].getKeys(), (std::vector<std::string>{"ismweb", "output_id"}));
    const UniValue& vkern = decoded["vkern"];
    ASSERT_EQ(vkern.size(), 1U);
    // The kernel was built without a fee. Absent amounts are printed as zero and an absent peg-out
    // as an empty list, so readers of the JSON find the same fields each time.
    EXPECT_EQ(vkern[0]["fee"].getValStr(), "0.00000000");
    EXPECT_EQ(vkern[0]["pegin"].getValStr(), "0.00000000");
    EXPECT_TRUE(vkern[0]["pegout"].empty());
    // decoderawtransaction does not echo the text it was given and knows no block; both fields
    // belong to getrawtransaction.
    EXPECT_FALSE(decoded.exists("hex"));
    EXPECT_FALSE(decoded.exists("blockhash"));

    // The MWEB body needs the extended form: the legacy form refuses it.
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, decoderawtransaction, "[" + Quote(HexOf(mtx)) + ", false]"); }),
              std::make_pair(-22, std::string("TX decode failed")));
    // With the MWEB part gone the same transaction has no kernel list at all, not an empty one.
    mtx.mweb_transaction.reset();
    EXPECT_FALSE(CallRpc(util::Ref{}, decoderawtransaction, "[" + Quote(HexOf(mtx)) + "]").exists("vkern"));
}

TEST(RpcRawTxJson, DecodingFormsPerCommand)
{
    regtest::RegtestHarness h;
    // No inputs: the extended reading sees a witness marker where the legacy one sees an empty input list.
    CMutableTransaction no_inputs;
    no_inputs.vout.emplace_back(1000, h.KeyScript());
    // After the version, this text has 00 for no inputs and 01 for one output. The extended
    // reading takes the two bytes as witness marker and flag, and then fails on what follows.
    const std::string legacy_hex = HexOf(no_inputs, SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    CMutableTransaction witness_tx;
    witness_tx.vin.emplace_back(COutPoint(uint256::ONE, 0));
    // A non-empty witness makes the extended form necessary, so the legacy reading has to fail on
    // this text.
    witness_tx.vin[0].scriptWitness.stack = {{1, 2, 3}};
    witness_tx.vout.emplace_back(1000, h.KeyScript());
    const std::string witness_hex = HexOf(witness_tx);

    // An empty iswitness means that the argument is left out, and then both readings are open.
    // "true" allows just the extended one and "false" just the legacy one. An odd digit count or a
    // non-hex letter fails like any undecodable text.
    const struct {
        std::string hex;
        std::string iswitness;
        bool decodes;
    } cases[] = {
        {legacy_hex, "", true},
        {legacy_hex, "false", true},
        {legacy_hex, "true", false},
        {witness_hex, "", true},
        {witness_hex, "true", true},
        {witness_hex, "false", false},
        {"0", "", false},
        {"zz", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex + " " + c.iswitness);
        // The second argument is appended only when the row has one, because a null in its place
        // is an error, as checked at the end of this test.
        const std::string params = "[" + Quote(c.hex) + (c.iswitness.empty() ? "" : ", " + c.iswitness) + "]";
        const auto failure = RpcFailureOf([&] { CallRpc(util::Ref{}, decoderawtransaction, params); });
        EXPECT_EQ(failure.first, c.decodes ? 0 : -22) << failure.second;
    }
    // The witness item {1, 2, 3} comes back as 010203, so the default reading did not fall back to
    // a form without witness.
    EXPECT_EQ(CallRpc(util::Ref{}, decoderawtransaction, "[" + Quote(witness_hex) + "]")["vin"][0]["txinwitness"][0].get_str(), "010203");

    // Commands that take only the extended form refuse the legacy-only text before looking at the node.
    const std::string want = "TX decode failed. Make sure the tx has at least one input.";
    // The context is empty, so a command that looked for the node first would report the absent
    // node. Getting -22 proves that the text is decoded before that.
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, testmempoolaccept, "[[" + Quote(legacy_hex) + "]]"); }), std::make_pair(-22, want));
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, signrawtransactionwithkey, "[" + Quote(legacy_hex) + ", []]"); }),
              std::make_pair(-22, want));
    // Only the code is compared: this command's message also names the position of the transaction
    // in the list.
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, combinerawtransaction, "[[" + Quote(legacy_hex) + "]]"); }).first, -22);
    // Type checks: nulls do not pass.
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, decoderawtransaction, "[null]"); }),
              std::make_pair(-3, std::string("Expected type string, got null")));
    // An explicit null for the optional flag is a type error and is not treated as an omitted
    // argument.
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, decoderawtransaction, "[\"00\", null]"); }),
              std::make_pair(-3, std::string("Expected type bool, got null")));
}

TEST(RpcRawTxJson, MaxFeeTable)
{
    CMutableTransaction plain;
    plain.vin.emplace_back(COutPoint(uint256::ONE, 0));
    plain.vout.emplace_back(1000, CScript() << OP_TRUE);
    CMutableTransaction with_mweb = plain;
    with_mweb.mweb_transaction = mwtest::MakeSimpleTx();
    // Input 0 + output (17 + 1 for the standard-fields bit) + fee kernel 2.
    const uint64_t weight = TxMWEBWeight(CTransaction(with_mweb));
    // Pins the weight as 0 for the input, 18 for the output and 2 for the kernel, so the MWEB row
    // in the table rests on a known number.
    ASSERT_EQ(weight, 20U);

    const CTransaction plain_tx(plain);
    // Without witness data this transaction has 61 bytes: 4 version, 1 + 41 for the input, 1 + 10
    // for the output and 4 lock time. Its default ceiling is therefore 610000.
    const int64_t vsize = VirtualTxSize(plain_tx);
    // Rate 0 removes the limit for the ordinary part, but MWEB weight still costs 100 per unit:
    // 100 * 20 = 2000. At rate 1 the product 61 * 1 / 1000 would be 0, and a non-zero rate is
    // rounded up to 1, since a result of 0 means no check.
    const struct {
        const char* what;
        const CTransaction tx;
        CFeeRate rate;
        CAmount max_fee;
    } cases[] = {
        {"default ceiling", plain_tx, DEFAULT_RAW_FEE_RATE_LIMIT, vsize * 10000},
        {"rate 0 switches the check off", plain_tx, CFeeRate(0), 0},
        {"rate 0 still charges MWEB weight", CTransaction(with_mweb), CFeeRate(0), 100 * CAmount(weight)},
        {"below one tovrani rounds up", plain_tx, CFeeRate(1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MaxRawTxFee(c.tx, c.rate), c.max_fee);
    }
    // Rates are per 1000 virtual bytes: 10000000 * 250 / 1000 = 2500000.
    EXPECT_EQ(CFeeRate(10000000).GetFee(250), 2500000);
}

TEST(RpcRawTxJson, DecodeScriptTable)
{
    regtest::RegtestHarness h;
    const test_signer::Key k1(1), k2(2);
    // The same key is used in compressed and uncompressed form, because the segwit wrapping
    // depends on that difference and not on the script type.
    const CScript p2pk_c = CScript() << k1.pub33 << OP_CHECKSIG;
    const CScript p2pk_u = CScript() << k1.pub65 << OP_CHECKSIG;
    const CScript multisig = CScript() << OP_1 << k1.pub33 << k2.pub33 << OP_2 << OP_CHECKMULTISIG;
    const CScript p2sh = ScriptForDestination(ScriptHashOf(multisig));
    const CScript p2wpkh = P2WPKHScript(k1);
    const CScript nulldata = CScript() << OP_RETURN << std::vector<unsigned char>{1, 2};
    // Peg-in and HogEx address scripts have the shape of witness programs, version 9 or 8 followed
    // by 32 bytes, so the version number alone separates these two.
    const CScript pegin = CScript() << OP_9 << std::vector<unsigned char>(32, 7);
    const CScript hogaddr = CScript() << OP_8 << std::vector<unsigned char>(32, 7);

    // A script that is already P2SH is not offered another P2SH wrapping. Witness programs, data
    // outputs and scripts with an uncompressed key get no segwit form, since segwit scripts need
    // compressed keys. The empty script is nonstandard but can still be wrapped.
    const struct {
        const char* what;
        std::string hex;
        std::string type;
        bool p2sh;
        std::string segwit_type; // empty: no "segwit"
    } cases[] = {
        {"empty", "", "nonstandard", true, "witness_v0_scripthash"},
        {"P2SH", BytesToHex(MakeUCharSpan(p2sh)), "scripthash", false, ""},
        {"witness v0", BytesToHex(MakeUCharSpan(p2wpkh)), "witness_v0_keyhash", true, ""},
        {"nulldata", BytesToHex(MakeUCharSpan(nulldata)), "nulldata", true, ""},
        {"peg-in", BytesToHex(MakeUCharSpan(pegin)), "witness_mweb_pegin", true, ""},
        {"HogEx address", BytesToHex(MakeUCharSpan(hogaddr)), "witness_mweb_hogaddr", true, ""},
        {"P2PK compressed", BytesToHex(MakeUCharSpan(p2pk_c)), "pubkey", true, "witness_v0_keyhash"},
        {"P2PK uncompressed", BytesToHex(MakeUCharSpan(p2pk_u)), "pubkey", true, ""},
        {"1-of-2", BytesToHex(MakeUCharSpan(multisig)), "multisig", true, "witness_v0_scripthash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const UniValue r = CallRpc(util::Ref{}, decodescript, "[" + Quote(c.hex) + "]");
        EXPECT_EQ(r["type"].get_str(), c.type);
        // The script's own hex is not repeated at the top level; the segwit part does have one,
        // because that script is derived and new to the caller.
        EXPECT_FALSE(r.exists("hex"));
        EXPECT_EQ(r.exists("p2sh"), c.p2sh);
        EXPECT_EQ(r.exists("segwit"), !c.segwit_type.empty());
        if (!c.segwit_type.empty()) {
            const UniValue& s = r["segwit"];
            EXPECT_EQ(s["type"].get_str(), c.segwit_type);
            // The wrapper counts as one address with one required signature, even around the
            // 1-of-2 script, whose two keys are hidden behind the hash.
            EXPECT_EQ(s["reqSigs"].get_int(), 1);
            EXPECT_EQ(s["addresses"].size(), 1U);
            EXPECT_TRUE(s.exists("hex"));
            const std::vector<unsigned char> ws = DecodeHexString(s["hex"].get_str());
            const CScript witness_script(ws.begin(), ws.end());
            // The nested address must be the script hash of exactly the witness program reported
            // in "hex", so it is recomputed from that field.
            EXPECT_EQ(s["p2sh-segwit"].get_str(), DestinationToString(ScriptHashOf(witness_script)));
        }
        if (c.p2sh) {
            // Rebuilds the script from the input text. For the empty row this gives an empty
            // script, whose hash is still a valid P2SH destination.
            const std::vector<unsigned char> bytes = DecodeHexString(c.hex);
            EXPECT_EQ(r["p2sh"].get_str(), DestinationToString(ScriptHashOf(CScript(bytes.begin(), bytes.end()))));
        }
    }
    // The compressed P2PK wraps the hash of its key.
    const UniValue r = CallRpc(util::Ref{}, decodescript, "[" + Quote(BytesToHex(MakeUCharSpan(p2pk_c))) + "]");
    // For a single compressed key the wrapper is the shorter key-hash program, not the hash of the
    // whole P2PK script.
    EXPECT_EQ(r["segwit"]["hex"].get_str(), BytesToHex(MakeUCharSpan(p2wpkh)));
    // An odd number of digits gives -8 here, whereas decoderawtransaction answers the same text
    // with -22.
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, decodescript, "[\"0\"]"); }),
              std::make_pair(-8, std::string("argument must be hexadecimal string (not '0')")));
}

TEST_F(RpcRawTx, GetRawTransactionLookupsAndMessages)
{
    const CTransactionRef pooled = Spend(Fund(), 10000);
    {
        // Mempool acceptance runs under the chain lock. The braces release it before the funding
        // and mining that follow.
        LOCK(g_chain_mutex);
        TxValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(g_chainman.ActiveChainstate(), *m_node.node.mempool, state, pooled, nullptr, false));
    }
    const Funded confirmed_coin = Fund();
    const CTransactionRef confirmed = Spend(confirmed_coin, 10000);
    regtest::BlockContents contents;
    contents.txs.emplace_back(*confirmed);
    // The block must be told the fees its transactions pay. Here that is the 10000 passed to Spend
    // for the one transaction in it.
    contents.fees = 10000;
    const CBlockIndex* block = m_h.MineBlock(contents);
    // A second block on top gives the confirmed transaction two confirmations and supplies a block
    // hash that contains neither of the two transactions.
    m_h.Mine(1);
    const std::string block_hash = block->GetBlockHash().ToHexText();
    const std::string other_hash = m_h.Tip()->GetBlockHash().ToHexText();
    const std::string wallet_hint = ". Use gettransaction for wallet transactions.";

    // From the mempool: hex, or an object without block data.
    EXPECT_EQ(m_node.Call(getrawtransaction, "[" + Quote(pooled->GetHash().ToHexText()) + "]").get_str(), TransactionToHex(*pooled));
    // The verbose argument may be a boolean or a number; the text "true" is refused in the table
    // below.
    for (const char* verbose : {"true", "1"}) {
        const UniValue v = m_node.Call(getrawtransaction, "[" + Quote(pooled->GetHash().ToHexText()) + ", " + verbose + "]");
        EXPECT_EQ(v["txid"].get_str(), pooled->GetHash().ToHexText());
        EXPECT_EQ(v["hex"].get_str(), TransactionToHex(*pooled));
        // A transaction in the mempool has no block, and the chain flag is tied to a block given
        // by the caller, so none of the three fields appears.
        EXPECT_FALSE(v.exists("blockhash") || v.exists("confirmations") || v.exists("in_active_chain"));
    }
    // -rpcserialversion: 0 drops the witness from the hex; "size" still counts it.
    {
        RpcServerOptions legacy_options;
        legacy_options.serialize_version = 0;
        // The guard holds the changed options for this block alone, so the later lookups see the
        // usual serialization again.
        const RpcServerOptionsGuard rpc_options(legacy_options);
        const UniValue legacy = m_node.Call(getrawtransaction, "[" + Quote(pooled->GetHash().ToHexText()) + ", true]");
        EXPECT_EQ(legacy["hex"].get_str(), TransactionToHex(*pooled, SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB));
        // Two hex digits make one byte. The expected size comes from the full serialization, not
        // from the shortened hex in the same result.
        EXPECT_EQ(legacy["size"].get_int(), static_cast<int>(TransactionToHex(*pooled).size() / 2));
    }

    // From a given block: in_active_chain first, block data after the transaction.
    const UniValue in_block = m_node.Call(getrawtransaction, "[" + Quote(confirmed->GetHash().ToHexText()) + ", true, " + Quote(block_hash) + "]");
    // getKeys returns the fields in insertion order, which lets the test check that the chain flag
    // stands first.
    const std::vector<std::string> keys = in_block.getKeys();
    EXPECT_EQ(keys.front(), "in_active_chain");
    EXPECT_TRUE(in_block["in_active_chain"].get_bool());
    EXPECT_EQ(in_block["blockhash"].get_str(), block_hash);
    // The transaction's own block counts as the first confirmation and the block mined on top as
    // the second.
    EXPECT_EQ(in_block["confirmations"].get_int(), 2);
    // Both time fields are taken from the block's header and so must be equal.
    EXPECT_EQ(in_block["time"].get_int64(), block->GetBlockTime());
    EXPECT_EQ(in_block["blocktime"].get_int64(), block->GetBlockTime());

    // The genesis block has a single transaction, so its merkle root is the txid of its coinbase.
    const std::string genesis_cb = Params().GenesisBlock().hashMerkleRoot.ToHexText();
    // Naming a block restricts the search to it: the pooled transaction is not found there
    // although the mempool holds it. The genesis coinbase is refused by its txid even with an
    // unrelated block given. Arguments of the wrong JSON type give -1 in this command, not the -3
    // seen elsewhere.
    const struct {
        const char* what;
        std::string params;
        int code;
        std::string message;
    } failures[] = {
        {"confirmed, no index", "[" + Quote(confirmed->GetHash().ToHexText()) + "]", -5,
         "No such mempool transaction. Use -txindex or provide a block hash to enable blockchain transaction queries" + wallet_hint},
        {"pooled, other block given", "[" + Quote(pooled->GetHash().ToHexText()) + ", false, " + Quote(other_hash) + "]", -5,
         "No such transaction found in the provided block" + wallet_hint},
        {"unknown block", "[" + Quote(pooled->GetHash().ToHexText()) + ", false, " + Quote(std::string(64, 'a')) + "]", -5, "Block hash not found"},
        {"genesis coinbase", "[" + Quote(genesis_cb) + ", false, " + Quote(block_hash) + "]", -5,
         "The genesis block coinbase is not considered an ordinary transaction and cannot be retrieved"},
        {"verbose as text", "[" + Quote(pooled->GetHash().ToHexText()) + ", \"true\"]", -1, "JSON value is not a boolean as expected"},
        {"short txid", "[\"abcd\"]", -8, "parameter 1 must be of length 64 (not 4, for 'abcd')"},
        {"txid not text", "[5]", -1, "JSON value is not a string as expected"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(m_node.Fails(getrawtransaction, f.params), std::make_pair(f.code, f.message));
    }
    // The same txid gives -5 in the table above. With an empty context the absent node is reported
    // instead, so that check comes before the one on the txid.
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{}, getrawtransaction, "[" + Quote(genesis_cb) + "]"); }),
              std::make_pair(-32603, std::string("Node context not found")));
}

TEST_F(RpcRawTx, CreateRawTransactionSequencesAndErrors)
{
    const std::string txid = uint256::ONE.ToHexText();
    const std::string in = "[{\"txid\":" + Quote(txid) + ",\"vout\":0}]";
    // The sequence follows from the options. A non-zero lock time needs a value below the maximum,
    // as 0xffffffff on every input would disable it, and "replaceable" takes one less again. Null
    // for either option behaves as if it were left out.
    const struct {
        std::string tail;
        uint32_t sequence;
    } cases[] = {
        {"", 0xffffffff},
        {", 1", 0xfffffffe},
        {", 0, true", 0xfffffffd},
        {", null, null", 0xffffffff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        const std::string hex = m_node.Call(createrawtransaction, "[" + in + ", {\"data\":\"00\"}" + c.tail + "]").get_str();
        CMutableTransaction mtx;
        ASSERT_TRUE(ParseHexTransaction(mtx, hex, false, true));
        ASSERT_EQ(mtx.vin.size(), 1U);
        EXPECT_EQ(mtx.vin[0].nSequence, c.sequence);
        // A "data" entry turns into an OP_RETURN output that pushes the bytes; 00 is pushed as one
        // zero byte, not as an empty item.
        EXPECT_EQ(mtx.vout[0].scriptPubKey, CScript() << OP_RETURN << std::vector<unsigned char>{0});
    }
    const std::string address = DestinationToString(WitnessV0KeyHash(Hash160(m_h.Key().pub33)));
    // A given sequence of 4294967295 is the final value and cannot signal replacement, so it
    // clashes with true. Outputs may come as an object or as an array of objects, and in an array
    // the same address can appear twice, which is refused.
    const struct {
        std::string params;
        int code;
        std::string message;
    } failures[] = {
        {"[" + in + ", {\"data\":\"00\"}, 0, \"true\"]", -3, "Expected type bool, got string"},
        {"[" + in + ", null]", -8, "Invalid parameter, output argument must be non-null"},
        {"[[{\"txid\":" + Quote(txid) + ",\"vout\":0,\"sequence\":4294967295}], {\"data\":\"00\"}, 0, true]", -8,
         "Invalid parameter combination: Sequence number(s) contradict replaceable option"},
        {"[[], [{" + Quote(address) + ":1}, {" + Quote(address) + ":2}]]", -8, "Invalid parameter, duplicated address: " + address},
        {"[[], {\"nonsense\":1}]", -5, "Invalid Vorn address: nonsense"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.params);
        EXPECT_EQ(m_node.Fails(createrawtransaction, f.params), std::make_pair(f.code, f.message));
    }
    // An empty input list with "replaceable" does not contradict it.
    EXPECT_NO_THROW(m_node.Call(createrawtransaction, "[[], {\"data\":\"00\"}, 0, true]"));
}

TEST_F(RpcRawTx, SignWithKeysAndReportErrors)
{
    const Funded coin = Fund();
    // The output leaves a fee of 1000, enough for the signed result to pass the mempool check
    // below.
    const CMutableTransaction unsigned_tx = pool_spends::UnsignedSpend({coin}, {CTxOut(coin.amount - 1000, m_h.KeyScript())});
    const std::string hex = Quote(HexOf(unsigned_tx));
    const std::string wif = Quote(HarnessWif(m_h));

    // The node knows the coin: the harness key signs it.
    const UniValue signed_result = m_node.Call(signrawtransactionwithkey, "[" + hex + ", [" + wif + "]]");
    EXPECT_TRUE(signed_result["complete"].get_bool());
    // The "errors" field is present only when an input could not be signed, so its absence goes
    // together with "complete".
    EXPECT_FALSE(signed_result.exists("errors"));
    // Acceptance by the mempool verifies the signature against the real coin, independently of
    // what the signing command says about itself.
    const UniValue accept = m_node.Call(testmempoolaccept, "[[" + Quote(signed_result["hex"].get_str()) + "]]");
    EXPECT_TRUE(accept[0]["allowed"].get_bool()) << accept.write();

    // No keys: reported per input, not an error of the command.
    const UniValue no_keys = m_node.Call(signrawtransactionwithkey, "[" + hex + ", []]");
    EXPECT_FALSE(no_keys["complete"].get_bool());
    // One entry per failed input: the transaction has one input, so one error is expected, and it
    // repeats that input's data for the caller.
    ASSERT_EQ(no_keys["errors"].size(), 1U);
    EXPECT_EQ(no_keys["errors"][0].getKeys(), (std::vector<std::string>{"txid", "vout", "witness", "scriptSig", "sequence", "error"}));

    // An unknown coin.
    CMutableTransaction stray = unsigned_tx;
    stray.vin[0].prevout = COutPoint(uint256::ONE, 9);
    const UniValue unknown = m_node.Call(signrawtransactionwithkey, "[" + Quote(HexOf(stray)) + ", [" + wif + "]]");
    EXPECT_EQ(unknown["errors"][0]["error"].get_str(), "Input not found or already spent");

    // A given previous output without amount overrides the known coin's amount: a segwit spend then needs it.
    const std::string prev = "{\"txid\":" + Quote(coin.outpoint.hash.ToHexText()) + ",\"vout\":0,\"scriptPubKey\":" + Quote(BytesToHex(m_h.KeyScript()));
    // The text in prev stops before its closing brace, so a call can either close it or append an
    // amount first.
    const auto missing_amount = m_node.Fails(signrawtransactionwithkey, "[" + hex + ", [" + wif + "], [" + prev + "}]]");
    EXPECT_EQ(missing_amount.first, -3);
    // rfind with position 0 tests for a prefix. The end of the message depends on the script and
    // is left out of the comparison.
    EXPECT_EQ(missing_amount.second.rfind("Missing amount for CTxOut(nValue=120000000.00000000, scriptPubKey=", 0), 0U) << missing_amount.second;
    // A segwit signature commits to the amount, so the value given must be the coin's real one:
    // 0.01 is the 1000000 that was funded.
    EXPECT_TRUE(m_node.Call(signrawtransactionwithkey, "[" + hex + ", [" + wif + "], [" + prev + ",\"amount\":0.01}]]")["complete"].get_bool());

    CKey other_net;
    other_net.Set(m_h.Key().secret, m_h.Key().secret + 32, true);
    // In the mismatch row, substr cuts the quoted script off the end of prev, its hex digits plus
    // two quotes, and "51" takes its place. That byte is OP_1, shown as "1" in the message. A null
    // list of previous outputs is accepted, so the last row gets as far as the signature-hash
    // name, which must be in capitals.
    const struct {
        std::string params;
        int code;
        std::string message;
    } failures[] = {
        {"[" + hex + ", [\"notakey\"]]", -5, "Invalid private key"},
        {"[" + hex + ", null]", -1, "JSON value is not an array as expected"},
        {"[" + hex + ", [" + wif + "], [5]]", -22, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}"},
        {"[" + hex + ", [" + wif + "], [{\"txid\":" + Quote(coin.outpoint.hash.ToHexText()) + ",\"vout\":0}]]", -3, "Missing scriptPubKey"},
        {"[" + hex + ", [" + wif + "], [{\"txid\":" + Quote(coin.outpoint.hash.ToHexText()) + ",\"vout\":\"0\",\"scriptPubKey\":\"00\"}]]", -3,
         "Expected type number for vout, got string"},
        {"[" + hex + ", [" + wif + "], [{\"txid\":" + Quote(coin.outpoint.hash.ToHexText()) + ",\"vout\":-1,\"scriptPubKey\":\"00\"}]]", -22,
         "vout cannot be negative"},
        {"[" + hex + ", [" + wif + "], [" + prev.substr(0, prev.size() - 2 - BytesToHex(m_h.KeyScript()).size()) + "\"51\"}]]", -22,
         "Previous output scriptPubKey mismatch:\n" + ScriptToAsmText(m_h.KeyScript()) + "\nvs:\n1"},
        {"[" + hex + ", [" + wif + "], null, \"all\"]", -1, "all is not a valid sighash parameter."},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.params);
        EXPECT_EQ(m_node.Fails(signrawtransactionwithkey, f.params), std::make_pair(f.code, f.message));
    }
}

TEST_F(RpcRawTx, CombineTwoHalfSignedMultisigCopies)
{
    const test_signer::Key k1(0x21), k2(0x22);
    CKey c1, c2;
    c1.Set(k1.secret, k1.secret + 32, true);
    c2.Set(k2.secret, k2.secret + 32, true);
    // Both keys must sign, so neither holder can complete the spend alone and the combiner has
    // real work to do.
    const CScript witness_script = CScript() << OP_2 << k1.pub33 << k2.pub33 << OP_2 << OP_CHECKMULTISIG;
    const CScript p2wsh = ScriptForDestination(WitnessScriptHashOf(witness_script));
    // The coin pays the multisig script hash and not the harness key, so Spend cannot be used for
    // it.
    const Funded coin = Fund(1000000, &p2wsh);
    const CMutableTransaction unsigned_tx = pool_spends::UnsignedSpend({coin}, {CTxOut(coin.amount - 2000, m_h.KeyScript())});
    const std::string hex = Quote(HexOf(unsigned_tx));
    // The chain knows only the hash of the script, so the signer has to be given the witness
    // script itself. The amount 0.01 repeats the funded 1000000, which the signatures commit to.
    const std::string prev = "[{\"txid\":" + Quote(coin.outpoint.hash.ToHexText()) + ",\"vout\":0,\"scriptPubKey\":" + Quote(BytesToHex(MakeUCharSpan(p2wsh))) +
                             ",\"witnessScript\":" + Quote(BytesToHex(MakeUCharSpan(witness_script))) + ",\"amount\":0.01}]";

    // Both halves start from the same unsigned text and do not see each other's signature, as with
    // two separate signers.
    const UniValue half1 = m_node.Call(signrawtransactionwithkey, "[" + hex + ", [" + Quote(EncodeSecret(c1)) + "], " + prev + "]");
    const UniValue half2 = m_node.Call(signrawtransactionwithkey, "[" + hex + ", [" + Quote(EncodeSecret(c2)) + "], " + prev + "]");
    ASSERT_FALSE(half1["complete"].get_bool());
    ASSERT_FALSE(half2["complete"].get_bool());

    const std::string combined = m_node.Call(combinerawtransaction, "[[" + Quote(half1["hex"].get_str()) + ", " + Quote(half2["hex"].get_str()) + "]]").get_str();
    // The script needs two valid signatures in key order, so acceptance shows that the combiner
    // took one from each copy and arranged them correctly.
    const UniValue accept = m_node.Call(testmempoolaccept, "[[" + Quote(combined) + "]]");
    EXPECT_TRUE(accept[0]["allowed"].get_bool()) << accept.write();
    // One half alone stays incomplete but is returned without error.
    const std::string alone = m_node.Call(combinerawtransaction, "[[" + Quote(half1["hex"].get_str()) + "]]").get_str();
    // Combining reports no incompleteness, so the caller has to test the result: with one of two
    // signatures the mempool refuses it.
    EXPECT_FALSE(m_node.Call(testmempoolaccept, "[[" + Quote(alone) + "]]")[0]["allowed"].get_bool());

    // The combiner looks up each spent coin to learn which script the signatures belong to, so an
    // outpoint without a coin stops it with -25.
    CMutableTransaction stray = unsigned_tx;
    stray.vin[0].prevout = COutPoint(uint256::ONE, 9);
    EXPECT_EQ(m_node.Fails(combinerawtransaction, "[[" + Quote(HexOf(stray)) + "]]"), std::make_pair(-25, std::string("Input not found or already spent")));
    EXPECT_EQ(m_node.Fails(combinerawtransaction, "[[]]"), std::make_pair(-22, std::string("Missing transactions")));
    // Positions in the message count from 0, so the second entry is "tx 1".
    EXPECT_EQ(m_node.Fails(combinerawtransaction, "[[" + hex + ", \"00\"]]"),
              std::make_pair(-22, std::string("TX decode failed for tx 1. Make sure the tx has at least one input.")));
}

TEST_F(RpcRawTx, TestMempoolAcceptOutcomes)
{
    // A fee exactly at the default ceiling passes; one tovrani more is refused.
    const Funded coin = Fund(100000000);
    CAmount fee = 2000000;
    CTransactionRef tx;
    // The ceiling depends on the transaction's size, and a new fee means a new signature that may
    // differ in length. The loop feeds the ceiling back as the fee until both agree: a spend of
    // 141 virtual bytes, for instance, has a ceiling of 1410000.
    for (int round = 0; round < 8; ++round) {
        tx = Spend(coin, fee);
        const CAmount at_ceiling = MaxRawTxFee(*tx, DEFAULT_RAW_FEE_RATE_LIMIT);
        if (at_ceiling == fee) break;
        fee = at_ceiling;
    }
    ASSERT_EQ(MaxRawTxFee(*tx, DEFAULT_RAW_FEE_RATE_LIMIT), fee);
    const UniValue at = m_node.Call(testmempoolaccept, "[[" + Quote(TransactionToHex(*tx)) + "]]");
    EXPECT_EQ(at[0].getKeys(), (std::vector<std::string>{"txid", "allowed", "vsize", "fees"}));
    EXPECT_TRUE(at[0]["allowed"].get_bool());
    EXPECT_EQ(at[0]["vsize"].get_int64(), VirtualTxSize(*tx));
    // The expected amount goes through the same formatting as the result, so the texts can be
    // compared digit for digit.
    EXPECT_EQ(at[0]["fees"]["base"].getValStr(), AmountToUniValue(fee).getValStr());

    CTransactionRef over = Spend(coin, fee + 1);
    // A different fee changes the signature and perhaps the size. If the ceiling has moved up to
    // the new fee or beyond, the spend is rebuilt at one above that ceiling.
    if (MaxRawTxFee(*over, DEFAULT_RAW_FEE_RATE_LIMIT) >= fee + 1) over = Spend(coin, MaxRawTxFee(*over, DEFAULT_RAW_FEE_RATE_LIMIT) + 1);
    const UniValue above = m_node.Call(testmempoolaccept, "[[" + Quote(TransactionToHex(*over)) + "]]");
    // Over the ceiling, the result has a reason in place of size and fees, although the
    // transaction passes the mempool's own rules, as the next calls show.
    EXPECT_EQ(above[0].getKeys(), (std::vector<std::string>{"txid", "allowed", "reject-reason"}));
    EXPECT_EQ(above[0]["reject-reason"].get_str(), "max-fee-exceeded");
    // Rate 0 switches the check off; a numeric string reads as the number.
    EXPECT_TRUE(m_node.Call(testmempoolaccept, "[[" + Quote(TransactionToHex(*over)) + "], 0]")[0]["allowed"].get_bool());
    // The text "1" means a rate of one whole coin per 1000 virtual bytes, 100000000 and thus ten
    // times the default, so the same transaction fits.
    EXPECT_TRUE(m_node.Call(testmempoolaccept, "[[" + Quote(TransactionToHex(*over)) + "], \"1\"]")[0]["allowed"].get_bool());

    CMutableTransaction orphan(*Spend(coin, 1000));
    // Changing the outpoint after signing also breaks the signature, but the lookup of the coin
    // comes first, so the reason given is the missing input.
    orphan.vin[0].prevout = COutPoint(uint256::ONE, 5);
    const UniValue missing = m_node.Call(testmempoolaccept, "[[" + Quote(HexOf(orphan)) + "]]");
    EXPECT_FALSE(missing[0]["allowed"].get_bool());
    EXPECT_EQ(missing[0]["reject-reason"].get_str(), "missing-inputs");
    EXPECT_FALSE(missing[0].exists("vsize"));
    // Several transactions were allowed above, yet the mempool is still empty: this command tests
    // without adding.
    EXPECT_EQ(m_node.node.mempool->EntryCount(), 0U);

    const std::string h = Quote(TransactionToHex(*tx));
    // The list must hold exactly one transaction, so none and two give the same message.
    // 0.000000001 has nine decimals, one more than an amount can have.
    const struct {
        std::string params;
        int code;
        std::string message;
    } failures[] = {
        {"[[]]", -8, "Array must contain exactly one raw transaction for now"},
        {"[[" + h + ", " + h + "]]", -8, "Array must contain exactly one raw transaction for now"},
        {"[[" + h + "], -1]", -3, "Amount out of range"},
        {"[[" + h + "], true]", -3, "Amount is not a number or string"},
        {"[[" + h + "], \"0.000000001\"]", -3, "Invalid amount"},
        {"[null]", -3, "Expected type array, got null"},
        {"[[5]]", -1, "JSON value is not a string as expected"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.params);
        EXPECT_EQ(m_node.Fails(testmempoolaccept, f.params), std::make_pair(f.code, f.message));
    }
    // A node context without a mempool gives its own error, -33, even for a transaction that is
    // otherwise acceptable.
    NodeContext no_pool;
    EXPECT_EQ(RpcFailureOf([&] { CallRpc(util::Ref{no_pool}, testmempoolaccept, "[[" + h + "]]"); }),
              std::make_pair(-33, std::string("Mempool disabled or instance not found")));
}

TEST_F(RpcRawTx, InclusionProofs)
{
    const CTransactionRef a = Spend(Fund(), 10000);
    const CTransactionRef b = Spend(Fund(), 10000);
    regtest::BlockContents contents;
    contents.txs = {CMutableTransaction(*a), CMutableTransaction(*b)};
    // Two transactions at 10000 each.
    contents.fees = 20000;
    const CBlockIndex* block = m_h.MineBlock(contents);
    const std::string block_hash = Quote(block->GetBlockHash().ToHexText());
    const std::string ta = Quote(a->GetHash().ToHexText()), tb = Quote(b->GetHash().ToHexText());

    // With the block given, and found through an unspent output.
    const std::string proof = m_node.Call(gettxoutproof, "[[" + tb + ", " + ta + "], " + block_hash + "]").get_str();
    // No block is named here. The unspent outputs record the height at which they were created,
    // and this leads to the same block and the same proof text.
    EXPECT_EQ(m_node.Call(gettxoutproof, "[[" + tb + ", " + ta + "]]").get_str(), proof);
    const UniValue matched = m_node.Call(verifytxoutproof, "[" + Quote(proof) + "]");
    ASSERT_EQ(matched.size(), 2U);
    EXPECT_EQ(matched[0].get_str(), a->GetHash().ToHexText()); // block order
    EXPECT_EQ(matched[1].get_str(), b->GetHash().ToHexText());
    // Extra bytes after the flags are ignored.
    EXPECT_EQ(m_node.Call(verifytxoutproof, "[" + Quote(proof + "00") + "]").size(), 2U);
    // A flipped byte in a tree hash gives no txids.
    std::string flipped = proof;
    // The tree hashes start after the 80-byte header, the 4-byte transaction count and the 1-byte
    // hash count. That is 85 bytes or 170 digits, and 10 more land inside the first hash.
    const size_t hash_at = 2 * (80 + 4 + 1) + 10;
    // Picks a digit that surely differs from the present one. The text stays valid hex, so it
    // still parses, but the computed merkle root no longer matches the header.
    flipped[hash_at] = flipped[hash_at] == '0' ? '1' : '0';
    EXPECT_TRUE(m_node.Call(verifytxoutproof, "[" + Quote(flipped) + "]").empty());
    // An empty set with a block hash proves nothing.
    EXPECT_TRUE(m_node.Call(verifytxoutproof, "[" + Quote(m_node.Call(gettxoutproof, "[[], " + block_hash + "]").get_str()) + "]").empty());

    // The tip is the block just mined, so its parent is a stored block that does not contain the
    // transaction.
    const std::string other = Quote(m_h.Tip()->pprev->GetBlockHash().ToHexText());
    // The rows mix two commands, so each carries its own. A proof that is empty text is refused as
    // non-hex, while 0000 is valid hex but too short to be read as a proof.
    const struct {
        RPCHelpMan (*command)();
        std::string params;
        int code;
        std::string message;
    } failures[] = {
        {gettxoutproof, "[[" + ta + ", " + ta + "]]", -8, "Invalid parameter, duplicated txid: " + a->GetHash().ToHexText()},
        {gettxoutproof, "[[" + ta + "], " + other + "]", -5, "Not all transactions found in specified or retrieved block"},
        {gettxoutproof, "[[" + ta + "], " + Quote(std::string(64, 'b')) + "]", -5, "Block not found"},
        {gettxoutproof, "[[" + Quote(uint256::ONE.ToHexText()) + "]]", -5, "Transaction not yet in block"},
        {gettxoutproof, "[\"x\"]", -1, "JSON value is not an array as expected"},
        {verifytxoutproof, "[\"\"]", -8, "proof must be hexadecimal string (not '')"},
        {verifytxoutproof, "[\"0000\"]", -1, ""},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.params);
        const auto got = RpcFailureOf([&] { CallRpc(m_node.context, f.command, f.params); });
        EXPECT_EQ(got.first, f.code);
        // An empty message means that the row checks the code alone.
        if (!f.message.empty()) {
            EXPECT_EQ(got.second, f.message);
        }
    }
    // The duplicate check is on values: letter case does not matter.
    std::string upper = a->GetHash().ToHexText();
    // Raising the case changes the letters but not the hash value, so a comparison of texts would
    // miss this duplicate.
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(m_node.Fails(gettxoutproof, "[[" + ta + ", " + Quote(upper) + "]]").first, -8);

    // A proof of a block taken off the active chain: -5.
    {
        BlockValidationState state;
        // Invalidation takes the block off the active chain but keeps its index entry and data,
        // and the two checks that follow depend on both facts. The cast is needed because
        // MineBlock's result is held as a pointer to const.
        ASSERT_TRUE(InvalidateBlockOnActive(state, m_h.Params(), const_cast<CBlockIndex*>(block)));
    }
    EXPECT_EQ(m_node.Fails(verifytxoutproof, "[" + Quote(proof) + "]"), std::make_pair(-5, std::string("Block not found in chain")));
    // A stored block off the active chain still gives a proof.
    EXPECT_EQ(m_node.Call(gettxoutproof, "[[" + ta + "], " + block_hash + "]").get_str().size() > 0, true);
}

TEST_F(RpcRawTx, CommandTableAndNamedParameters)
{
    // A local table holds just what this registration adds, so the names and help text checked
    // below cannot come from other command groups.
    CRPCCommandTable table;
    RegisterRawTransactionRpcCommands(table);
    const std::vector<std::string> names = table.commandNames();
    for (const char* name : {"getrawtransaction", "createrawtransaction", "decoderawtransaction", "decodescript", "sendrawtransaction",
                             "combinerawtransaction", "signrawtransactionwithkey", "testmempoolaccept", "decodepsbt", "combinepsbt",
                             "finalizepsbt", "createpsbt", "converttopsbt", "utxoupdatepsbt", "joinpsbts", "analyzepsbt",
                             "gettxoutproof", "verifytxoutproof"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    // An empty command name asks for the overview of all commands, grouped by category.
    const std::string help = table.helpText("", JSONRPCRequest(m_node.context));
    // Searching for the heading together with the lines after it pins the category, the
    // alphabetical order and the argument summary in one go.
    EXPECT_NE(help.find("== Blockchain ==\ngettxoutproof [\"txid\",...] ( \"blockhash\" )\nverifytxoutproof \"proof\"\n"), std::string::npos);
    EXPECT_NE(help.find("== Rawtransactions ==\nanalyzepsbt \"psbt\"\n"), std::string::npos);

    // Named parameters map through the row's argument names.
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256::ONE, 0));
    mtx.vout.emplace_back(1000, m_h.KeyScript());
    // Dispatch refuses commands during warm-up. That state belongs to the process and not to this
    // table, so it is ended only if it is still on.
    if (RpcWarmupStatus()) SetRPCWarmupFinished();
    JSONRPCRequest request(m_node.context);
    request.m_method = "decoderawtransaction";
    // The names are given in the opposite order to the positions, so a correct decode proves that
    // they are matched by name.
    request.m_params = JsonValue("{\"iswitness\": true, \"hexstring\": " + Quote(HexOf(mtx)) + "}");
    UniValue decoded;
    const auto failure = RpcFailureOf([&] { decoded = table.dispatch(request); });
    ASSERT_EQ(failure.first, 0) << failure.second;
    EXPECT_EQ(decoded["txid"].get_str(), CTransaction(mtx).GetHash().ToHexText());
    // The argument is registered as "hexstring". An unknown name is refused before the command
    // runs, so the unusable text "00" plays no part.
    request.m_params = JsonValue("{\"hex\": \"00\"}");
    EXPECT_EQ(RpcFailureOf([&] { table.dispatch(request); }), std::make_pair(-8, std::string("Unknown named parameter hex")));
}

// Adds what sending needs on top of the base fixture: a thread that delivers validation events and
// a record of the relayed transactions.
class RpcRawTxSend : public RpcRawTx
{
public:
    // Members of the derived class are destroyed before those of the base, so the events thread is
    // gone before the node it serves.
    ValidationEventsThread m_events;
    // Keeps repeats and their order, so a second announcement of one transaction can be told from
    // the first.
    std::vector<uint256> m_relayed;

    void SetUp() override
    {
        // Replaces the node's relay step with a recorder. It captures this fixture, which holds
        // the node and therefore exists for as long as the node can call it; the second hash is
        // ignored.
        m_node.node.relay_transaction = [this](const uint256& txid, const uint256&) { m_relayed.push_back(txid); };
    }
    bool InPool(const CTransactionRef& tx) const { return m_node.node.mempool->ContainsTx(tx->GetHash()); }
};

TEST_F(RpcRawTxSend, SubmitRelayAndRefusals)
{
    const CTransactionRef tx = Spend(Fund(), 10000);
    const std::string hex = Quote(TransactionToHex(*tx));
    EXPECT_EQ(m_node.Call(sendrawtransaction, "[" + hex + "]").get_str(), tx->GetHash().ToHexText());
    EXPECT_TRUE(InPool(tx));
    // Sent again: no new acceptance, announced again.
    EXPECT_EQ(m_node.Call(sendrawtransaction, "[" + hex + ", 0.00000001]").get_str(), tx->GetHash().ToHexText());
    // The repeated call sets a rate of one tovrani, far too little for a fee of 10000, and still
    // succeeds: the pool already holds the transaction, so acceptance and the fee check are
    // skipped and only the relay happens again.
    EXPECT_EQ(m_relayed, (std::vector<uint256>{tx->GetHash(), tx->GetHash()}));

    // A fee above the ceiling is refused unless the ceiling is 0.
    const CTransactionRef rich = Spend(Fund(10000000), 5000000);
    // The default ceiling is 10000 per virtual byte, so a fee of 5000000 would need a transaction
    // of 500 virtual bytes. This spend of one coin to two outputs is much smaller.
    EXPECT_EQ(m_node.Fails(sendrawtransaction, "[" + Quote(TransactionToHex(*rich)) + "]"),
              std::make_pair(-25, std::string("Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)")));
    EXPECT_FALSE(InPool(rich));
    EXPECT_NO_THROW(m_node.Call(sendrawtransaction, "[" + Quote(TransactionToHex(*rich)) + ", 0]"));
    EXPECT_TRUE(InPool(rich));

    CMutableTransaction orphan(*Spend(Fund(), 1000));
    orphan.vin[0].prevout = COutPoint(uint256::ONE, 5);
    // An input without a coin gives -25, whereas the unsigned spend below has its coin but breaks
    // the rules and gives -26.
    EXPECT_EQ(m_node.Fails(sendrawtransaction, "[" + Quote(HexOf(orphan)) + "]").first, -25);
    const Funded coin = Fund();
    const CMutableTransaction unsigned_tx = pool_spends::UnsignedSpend({coin}, {CTxOut(coin.amount - 1000, m_h.KeyScript())});
    EXPECT_EQ(m_node.Fails(sendrawtransaction, "[" + Quote(HexOf(unsigned_tx)) + "]").first, -26);

    // Outputs already among the tip's coins.
    const CTransactionRef mined = Spend(Fund(), 10000);
    regtest::BlockContents contents;
    contents.txs.emplace_back(*mined);
    contents.fees = 10000;
    // The transaction goes into a block without having been in the mempool, so the refusal has to
    // come from its outputs being among the chain's coins.
    m_h.MineBlock(contents);
    EXPECT_EQ(m_node.Fails(sendrawtransaction, "[" + Quote(TransactionToHex(*mined)) + "]"),
              std::make_pair(-27, std::string("Transaction already in block chain")));
    EXPECT_EQ(m_node.Fails(sendrawtransaction, "[null]"), std::make_pair(-3, std::string("Expected type string, got null")));
    EXPECT_EQ(m_node.Fails(sendrawtransaction, "[\"00\"]").first, -22);
    EXPECT_EQ(m_node.Fails(sendrawtransaction, "[" + hex + ", -1]"), std::make_pair(-3, std::string("Amount out of range")));
}

/** A transaction index over the harness chain in the node's context, caught up when made, gone with the scope. */
struct TxIndexScope {
    explicit TxIndexScope(NodeContext& node) : m_node(node)
    {
        // The index is kept in memory, so a test leaves no index files behind.
        g_txindex = std::make_unique<TxIndex>(1 << 20, /*f_memory=*/true);
        g_txindex->Start(g_chainman);
        // Waits for the first pass over the chain to finish. The node gets its pointer after that,
        // so no command sees an index that is still catching up.
        g_txindex->JoinSyncThread();
        m_node.txindex = g_txindex.get();
    }
    ~TxIndexScope()
    {
        // Teardown goes in reverse: first the node loses its pointer, so that no command can reach
        // an index about to be destroyed.
        m_node.txindex = nullptr;
        g_txindex->JoinSyncThread();
        // Validation events already queued may still refer to the index, so they are run before it
        // is deleted. This needs a working events thread, which the fixture RpcRawTxSend provides.
        SyncWithValidationInterfaceQueue();
        g_txindex.reset();
    }
    // Not owned: the node context must outlive this scope, because the destructor writes to it.
    NodeContext& m_node;
};

TEST_F(RpcRawTxSend, LookupsThroughTheTransactionIndex)
{
    const Funded coin = Fund();
    const CTransactionRef confirmed = Spend(coin, 10000);
    regtest::BlockContents contents;
    contents.txs.emplace_back(*confirmed);
    contents.fees = 10000;
    const CBlockIndex* block = m_h.MineBlock(contents);
    // Spend both outputs, so no unspent coin names the block.
    const CTransactionRef spender = pool_spends::PayKey(m_h, {pool_spends::OutputOf(confirmed, 0), pool_spends::OutputOf(confirmed, 1)}, 10000);
    // The contents are reused with a new list. The fees stay at 10000, which is also the amount
    // passed to PayKey.
    contents.txs = {CMutableTransaction(*spender)};
    m_h.MineBlock(contents);
    const std::string txid = Quote(confirmed->GetHash().ToHexText());
    // Both outputs are spent and there is no index yet, so nothing leads to the block although the
    // transaction is in one.
    EXPECT_EQ(m_node.Fails(gettxoutproof, "[[" + txid + "]]"), std::make_pair(-5, std::string("Transaction not yet in block")));

    // Created after the blocks were mined, so the index must learn of the transaction from its
    // pass over the chain and not from a new-block event.
    TxIndexScope index{m_node.node};
    const UniValue found = m_node.Call(getrawtransaction, "[" + txid + ", true]");
    // The caller names no block here; the hash comes from the index.
    EXPECT_EQ(found["blockhash"].get_str(), block->GetBlockHash().ToHexText());
    EXPECT_EQ(found["confirmations"].get_int(), 2);
    // The chain flag answers a question about a block given by the caller, so it stays away when
    // the index found the block.
    EXPECT_FALSE(found.exists("in_active_chain"));
    // With the index in place the message no longer suggests -txindex, unlike the one in the test
    // without it.
    EXPECT_EQ(m_node.Fails(getrawtransaction, "[" + Quote(uint256::ONE.ToHexText()) + "]"),
              std::make_pair(-5, std::string("No such mempool or blockchain transaction. Use gettransaction for wallet transactions.")));
    // The index names the block of a transaction whose outputs are all spent.
    const std::string proof = m_node.Call(gettxoutproof, "[[" + txid + "]]").get_str();
    EXPECT_EQ(m_node.Call(verifytxoutproof, "[" + Quote(proof) + "]")[0].get_str(), confirmed->GetHash().ToHexText());
}

} // namespace
