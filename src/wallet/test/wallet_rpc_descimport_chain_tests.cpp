// Descriptor imports run in-process against descriptor wallets on a regtest
// chain: per-request refusals, range ends, re-imports, the rescan that follows
// an import and how its failure or abort is reported.
#include <wallet/test/loaded_wallets_fixture.h>

#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <tinyformat.h>
#include <test/util/chain_events.h>
#include <test/util/chain_guards.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_open.h>
#include <univalue.h>
#include <util/system.h>
#include <validation.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/records.h>
#include <wallet/rpc_descimport.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace wallet;

namespace {

/** A descriptor text with its checksum appended. */
std::string WithChecksum(const std::string& text) { return text + "#" + DescriptorChecksumOf(text); }

CExtKey NewMaster()
{
    EnsureEccStarted();
    CKey seed;
    seed.GenerateFresh(true);
    CExtKey master;
    master.FromSeed(seed.begin(), 32);
    return master;
}

std::pair<int, std::string> ErrorOf(const UniValue& obj)
{
    if (!obj.isObject() || !obj.exists("code")) return {0, obj.write()};
    return {obj["code"].get_int(), obj["message"].get_str()};
}

class WalletRpcImportDescriptors : public wallet_test::LoadedWalletsFixture
{
protected:
    WalletRpcImportDescriptors() : LoadedWalletsFixture("4") {}

    /** The command's reply; a thrown error object is returned as it is, marked by "code". */
    UniValue Call(const std::string& wallet, const std::string& method, const UniValue& params)
    {
        return CallRow(DescriptorImportRPCCommands(), wallet, method, params);
    }
    UniValue Import(const std::string& wallet, const std::string& requests_json)
    {
        UniValue requests;
        EXPECT_TRUE(requests.read(requests_json)) << requests_json;
        UniValue params(UniValue::VARR);
        params.push_back(requests);
        return Call(wallet, "importdescriptors", params);
    }
    /** One request's result (the call must not fail as a whole). */
    UniValue ImportOne(const std::string& wallet, const UniValue& request)
    {
        const UniValue reply = Import(wallet, "[" + request.write() + "]");
        EXPECT_TRUE(reply.isArray()) << reply.write();
        return reply.isArray() && reply.size() == 1 ? reply[0] : UniValue(UniValue::VOBJ);
    }
    static UniValue Request(const std::string& desc, const std::string& extra = "")
    {
        UniValue request;
        const std::string json = "{\"desc\": \"" + desc + "\", \"timestamp\": \"now\"" + (extra.empty() ? "" : ", " + extra) + "}";
        EXPECT_TRUE(request.read(json)) << json;
        return request;
    }

    DescriptorScriptPubKeyMan* Find(CWallet& w, const std::string& desc)
    {
        FlatSigningProvider keys;
        std::string error;
        std::shared_ptr<Descriptor> parsed = ParseDescriptorString(desc, keys, error, true);
        if (!parsed) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        LOCK(w.m_wallet_mutex);
        return w.FindDescriptorScriptPubKeyMan(WalletDescriptor(parsed, 0, 0, 0, 0));
    }

    void SyncWallet(CWallet& w) { w.WaitForChainSync(); }

    const CExtKey m_master{NewMaster()};
    const CExtKey m_other{NewMaster()};
    const std::string m_xprv{ExtPrivKeyToString(m_master)};
    const std::string m_xpub{ExtPubKeyToString(m_master.ToPublic())};
    const std::string m_other_xpub{ExtPubKeyToString(m_other.ToPublic())};
};

TEST_F(WalletRpcImportDescriptors, RequestRefusalsAndWarnings)
{
    Open("keys");
    Open("watch", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    const std::string ranged = WithChecksum("wpkh(" + m_xprv + "/0/*)");
    const std::string single = WithChecksum("wpkh(" + m_xprv + "/7)");
    const std::string combo = WithChecksum("combo(" + m_xprv + "/1/*)");
    const std::string combo_single = WithChecksum("combo(" + m_xprv + "/2)");
    const std::string watch_ranged = WithChecksum("wpkh(" + m_xpub + "/0/*)");
    const std::string partial = WithChecksum("wsh(multi(1," + m_xprv + "/3/*," + m_other_xpub + "/3/*))");
    const std::string hardened_public = WithChecksum("wpkh(" + m_xpub + "/0h/*)");

    const std::string range_warning = "Range not given, using default keypool range";
    const std::string partial_warning = "Not all private keys provided. Some wallet functionality may return unexpected errors";
    struct Case {
        std::string wallet;
        UniValue request;
        int code; // 0: success
        std::string message;
        std::vector<std::string> warnings;
    };
    UniValue no_desc(UniValue::VOBJ);
    no_desc.pushKV("timestamp", "now");
    UniValue desc_number(UniValue::VOBJ);
    desc_number.pushKV("desc", 5);
    desc_number.pushKV("timestamp", "now");
    const Case cases[] = {
        {"keys", no_desc, -8, "Descriptor not found.", {}},
        {"keys", desc_number, -1, "Missing required fields", {}},
        {"keys", Request(ranged, "\"active\": \"yes\""), -1, "Missing required fields", {}},
        {"keys", Request("wpkh(" + m_xprv + "/0/*)"), -5, "Missing checksum", {}},
        {"keys", Request(single, "\"range\": 3"), -8, "Range should not be specified for an un-ranged descriptor", {}},
        {"keys", Request(single, "\"next_index\": 9"), 0, "", {}},
        {"keys", Request(ranged, "\"range\": 5, \"next_index\": 6"), -8, "next_index is out of range", {}},
        {"keys", Request(ranged, "\"range\": [2, 5], \"next_index\": 1"), -8, "next_index is out of range", {}},
        {"keys", Request(ranged, "\"range\": 5, \"next_index\": 5"), 0, "", {}},
        {"keys", Request(ranged, "\"label\": \"x\""), 0, "", {range_warning}},
        {"keys", Request(single, "\"active\": true"), -8, "Active descriptors must be ranged", {}},
        {"keys", Request(ranged, "\"range\": 2, \"label\": \"x\""), -8, "Ranged descriptors should not have a label", {}},
        {"keys", Request(single, "\"internal\": true, \"label\": \"x\""), -8, "Internal addresses should not have a label", {}},
        {"keys", Request(combo, "\"active\": true, \"range\": 2"), -4, "Combo descriptors cannot be set to active", {}},
        {"keys", Request(combo_single, "\"active\": true"), -8, "Active descriptors must be ranged", {}},
        {"keys", Request(watch_ranged, "\"range\": 2"), -4, "Cannot import descriptor without private keys to a wallet with private keys enabled", {}},
        // A failed request keeps the warnings collected before its failure.
        {"keys", Request(watch_ranged), -4, "Cannot import descriptor without private keys to a wallet with private keys enabled", {range_warning}},
        {"keys", Request(partial, "\"range\": 2"), 0, "", {partial_warning}},
        {"watch", Request(single), -4, "Cannot import private keys to a wallet with private keys disabled", {}},
        {"watch", Request(hardened_public, "\"range\": 2"), -4, "Cannot expand descriptor. Probably because of hardened derivations without private keys provided", {}},
        {"watch", Request(watch_ranged, "\"range\": 2"), 0, "", {}},
    };
    for (const Case& c : cases) {
        const UniValue result = ImportOne(c.wallet, c.request);
        SCOPED_TRACE(c.request.write() + " -> " + result.write());
        EXPECT_EQ(result["success"].get_bool(), c.code == 0);
        if (c.code == 0) {
            EXPECT_FALSE(result.exists("error"));
        } else {
            EXPECT_EQ(ErrorOf(result["error"]), std::make_pair(c.code, c.message));
        }
        std::vector<std::string> warnings;
        if (result.exists("warnings")) {
            for (const UniValue& w : result["warnings"].getValues()) warnings.push_back(w.get_str());
        }
        EXPECT_EQ(warnings, c.warnings);
    }
}

// Failures of the call as a whole; requests before a bad timestamp stay imported.
TEST_F(WalletRpcImportDescriptors, CommandRefusals)
{
    std::shared_ptr<CWallet> w = Open("d");
    Open("legacy", 0);
    EXPECT_EQ(Import("d", "[]").write(), "[]");
    EXPECT_EQ(ErrorOf(Import("legacy", "[]")), std::make_pair(-4, std::string("importdescriptors is not available for non-descriptor wallets")));

    UniValue not_array(UniValue::VARR);
    not_array.push_back(UniValue(UniValue::VOBJ));
    EXPECT_EQ(ErrorOf(Call("d", "importdescriptors", not_array)).first, -3);

    const std::string first = WithChecksum("wpkh(" + m_xprv + "/5)");
    const std::string second = WithChecksum("wpkh(" + m_xprv + "/6)");
    EXPECT_EQ(ErrorOf(Import("d", "[" + Request(first).write() + ", {\"desc\": \"" + second + "\"}]")),
              std::make_pair(-3, std::string("Missing required timestamp field for key")));
    EXPECT_NE(Find(*w, first), nullptr);
    EXPECT_EQ(Find(*w, second), nullptr);

    const std::pair<std::string, std::string> kinds[] = {
        {"true", "bool"}, {"null", "null"}, {"\"yesterday\"", "string"}, {"[1]", "array"}, {"{}", "object"}};
    for (const auto& [value, type] : kinds) {
        EXPECT_EQ(ErrorOf(Import("d", "[{\"desc\": \"" + second + "\", \"timestamp\": " + value + "}]")),
                  std::make_pair(-3, "Expected number or \"now\" timestamp value for key. got type " + type));
    }

    WalletRescanReserver busy(*w);
    ASSERT_TRUE(busy.reserve());
    EXPECT_EQ(ErrorOf(Import("d", "[]")), std::make_pair(-4, std::string("Wallet is currently rescanning. Abort existing rescan or wait.")));
}

TEST(WalletRpcImportTimestamp, NumbersAndNow)
{
    const std::pair<std::string, int64_t> cases[] = {
        {"{\"timestamp\": 0}", 0}, {"{\"timestamp\": -5}", -5}, {"{\"timestamp\": 1700000000}", 1700000000},
        {"{\"timestamp\": \"now\"}", 42}};
    for (const auto& [json, expected] : cases) {
        UniValue request;
        ASSERT_TRUE(request.read(json));
        EXPECT_EQ(ImportTimestampFromRequest(request, 42), expected) << json;
    }
    UniValue fraction;
    ASSERT_TRUE(fraction.read("{\"timestamp\": 1.5}"));
    EXPECT_ANY_THROW(ImportTimestampFromRequest(fraction, 42));
}

// The exclusive end is worked out in 64 bits and refused above the 32-bit field.
TEST_F(WalletRpcImportDescriptors, RangeEndFitsThirtyTwoBits)
{
    std::shared_ptr<CWallet> w = Open("d");
    struct Case {
        std::string request;
        int64_t keypool;
        int64_t start;
        int64_t end;
        bool from_keypool;
        bool refused;
    };
    const Case cases[] = {
        {"{\"range\": 5}", 2147483648, 0, 6, false, false},
        {"{\"range\": [3, 9]}", 2147483648, 3, 10, false, false},
        {"{\"range\": [2147483000, 2147483646]}", 2147483648, 2147483000, 2147483647, false, false},
        {"{\"range\": [2147483000, 2147483647]}", 4, 0, 0, false, true},
        {"{}", 17, 0, 17, true, false},
        {"{}", 2147483647, 0, 2147483647, true, false},
        {"{}", 2147483648, 0, 0, true, true},
        {"{}", 4294967297, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request + " keypool=" + std::to_string(c.keypool));
        UniValue request;
        ASSERT_TRUE(request.read(c.request));
        if (c.refused) {
            try {
                RangeOfRangedImport(request, c.keypool);
                ADD_FAILURE() << "not refused";
            } catch (const UniValue& error) {
                EXPECT_EQ(ErrorOf(error), std::make_pair(-8, std::string("End of range is too high")));
            }
            continue;
        }
        const DescriptorImportRange range = RangeOfRangedImport(request, c.keypool);
        EXPECT_EQ(range.range_start, c.start);
        EXPECT_EQ(range.range_end, c.end);
        EXPECT_EQ(range.from_keypool, c.from_keypool);
    }

    // Through the command: the request fails and nothing is added.
    w->m_options.keypool_size = 4;
    const std::string ranged = WithChecksum("wpkh(" + m_xprv + "/0/*)");
    EXPECT_EQ(ErrorOf(ImportOne("d", Request(ranged, "\"range\": [2147483000, 2147483647]"))["error"]),
              std::make_pair(-8, std::string("End of range is too high")));
    w->m_options.keypool_size = 2147483648;
    EXPECT_EQ(ErrorOf(ImportOne("d", Request(ranged))["error"]), std::make_pair(-8, std::string("End of range is too high")));
    EXPECT_EQ(Find(*w, ranged), nullptr);
}

// A re-import may keep or lower the range start, never raise it; one with the
// private key in its text replaces the manager and keeps the key usable.
TEST_F(WalletRpcImportDescriptors, ReimportWithPrivateKey)
{
    std::shared_ptr<CWallet> w = Open("d");
    const std::string ranged = WithChecksum("wpkh(" + m_xprv + "/0/*)");
    ASSERT_TRUE(ImportOne("d", Request(ranged, "\"range\": [2, 5]"))["success"].get_bool());

    EXPECT_EQ(ErrorOf(ImportOne("d", Request(ranged, "\"range\": [3, 8]"))["error"]),
              std::make_pair(-32602, std::string("range_start can only decrease; current range = [2,6]")));

    for (const std::string range : {"[2, 8]", "[0, 9]"}) {
        const UniValue result = ImportOne("d", Request(ranged, "\"range\": " + range));
        EXPECT_TRUE(result["success"].get_bool()) << range << " " << result.write();
    }
    DescriptorScriptPubKeyMan* manager = Find(*w, ranged);
    ASSERT_NE(manager, nullptr);
    {
        LOCK(manager->m_desc_mutex);
        EXPECT_EQ(manager->GetWalletDescriptor().range_begin, 0);
        EXPECT_GE(manager->GetWalletDescriptor().range_end, 10);
    }
    EXPECT_TRUE(manager->HoldsPrivateKeys());

    // An active re-import serves new addresses from the descriptor.
    ASSERT_TRUE(ImportOne("d", Request(ranged, "\"range\": [0, 9], \"active\": true"))["success"].get_bool());
    const auto dest = w->NewReceiveDestination(OutputType::BECH32, "");
    ASSERT_TRUE(dest) << util::ErrorString(dest).original;
    EXPECT_TRUE(w->IsOwnedDestination(*dest));
    EXPECT_EQ(w->ActiveScriptPubKeyMan(OutputType::BECH32, false), Find(*w, ranged));
}

// The sealed form of a key given again is kept as stored; a locked wallet refuses the import.
TEST_F(WalletRpcImportDescriptors, ReimportIntoEncryptedWallet)
{
    std::shared_ptr<CWallet> w = Open("enc");
    const SecureString passphrase{"pass"};
    ASSERT_TRUE(w->EncryptWallet(passphrase));
    const std::string single = WithChecksum("wpkh(" + m_xprv + "/4)");
    EXPECT_EQ(ErrorOf(Import("enc", "[" + Request(single).write() + "]")).first, -13);
    ASSERT_TRUE(w->UnlockWithPassphrase(passphrase));
    for (int i = 0; i < 2; ++i) {
        const UniValue result = ImportOne("enc", Request(single));
        EXPECT_TRUE(result["success"].get_bool()) << i << " " << result.write();
    }
    DescriptorScriptPubKeyMan* manager = Find(*w, single);
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->HoldsPrivateKeys());
}

/** A chain on which a descriptor's first address was paid before its import. */
class WalletRpcImportRescan : public WalletRpcImportDescriptors
{
protected:
    WalletRpcImportRescan()
    {
        h.MineTo(regtest::COINBASE_MATURITY + 3);
        FlatSigningProvider keys;
        std::string error;
        std::shared_ptr<Descriptor> parsed = ParseDescriptorString(m_desc, keys, error, true);
        std::vector<DestinationAddr> scripts;
        FlatSigningProvider out;
        EXPECT_TRUE(parsed->ExpandOutputs(0, keys, scripts, out));
        regtest::BlockContents contents;
        contents.txs.push_back(h.Spend(h.TakeMatureCoinbase(), {CTxOut(COIN, scripts.at(0).GetScript())}));
        m_paid = contents.txs[0].ComputeTxid();
        h.MineBlock(contents);
        h.Mine(3);
    }

    bool HasPayment(CWallet& w)
    {
        LOCK(w.m_wallet_mutex);
        return w.mapWallet.count(m_paid) > 0;
    }

    const std::string m_desc{WithChecksum("wpkh(" + m_xprv + "/0/*)")};
    uint256 m_paid;
};

TEST_F(WalletRpcImportRescan, ImportFindsEarlierPayments)
{
    std::shared_ptr<CWallet> w = Open("d");
    SyncWallet(*w);
    ASSERT_FALSE(HasPayment(*w));
    // The failing request's early timestamp starts the scan; the late one succeeds.
    const UniValue reply = Import("d", "[{\"desc\": \"" + WithChecksum("wpkh(" + m_xpub + "/0/*)") + "\", \"timestamp\": 0, \"range\": 2},"
                                       " {\"desc\": \"" + m_desc + "\", \"timestamp\": 4000000000, \"range\": 2}]");
    ASSERT_TRUE(reply.isArray()) << reply.write();
    EXPECT_FALSE(reply[0]["success"].get_bool());
    EXPECT_TRUE(reply[1]["success"].get_bool());
    EXPECT_TRUE(HasPayment(*w));
}

// With the block file gone the scan stops: successful requests dated before
// the scanned time turn into the rescan error, the others stay as they were.
TEST_F(WalletRpcImportRescan, UnreadableBlocksRewriteEarlierResults)
{
    std::shared_ptr<CWallet> w = Open("d");
    SyncWallet(*w);
    h.Flush();
    fs::path blk;
    for (const auto& entry : fs::recursive_directory_iterator(h.DataDir())) {
        if (entry.path().filename() == "blk00000.dat") blk = entry.path();
    }
    ASSERT_FALSE(blk.empty());
    fs::remove(blk);
    const int64_t scanned_time = h.Tip()->GetBlockTimeMax() + 7201;
    const std::string other = WithChecksum("wpkh(" + m_xprv + "/9)");
    const std::string late = WithChecksum("wpkh(" + m_xprv + "/10)");
    const UniValue reply = Import("d", "[{\"desc\": \"" + m_desc + "\", \"timestamp\": 0, \"range\": 2},"
                                       " {\"desc\": \"" + other + "\", \"timestamp\": 0, \"range\": 2},"
                                       " {\"desc\": \"" + late + "\", \"timestamp\": " + std::to_string(scanned_time + 1) + "}]");
    ASSERT_TRUE(reply.isArray()) << reply.write();
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(ErrorOf(reply[0]["error"]),
              std::make_pair(-1, strprintf("Rescan failed for descriptor with timestamp 0. There was an error reading a block from time %d, "
                                           "which is after or within 7200 seconds of key creation, and could contain transactions "
                                           "pertaining to the desc. As a result, transactions and coins using this desc may not appear "
                                           "in the wallet. This error could be caused by pruning or data corruption (see vornd log for "
                                           "details) and could be dealt with by downloading and rescanning the relevant blocks (see "
                                           "-reindex and -rescan options).",
                                           scanned_time - 7201)));
    EXPECT_FALSE(reply[0]["success"].get_bool());
    EXPECT_EQ(ErrorOf(reply[1]["error"]), std::make_pair(-8, std::string("Range should not be specified for an un-ranged descriptor")));
    EXPECT_TRUE(reply[2]["success"].get_bool());
    EXPECT_FALSE(reply[2].exists("error"));
    // The imports stay.
    EXPECT_NE(Find(*w, m_desc), nullptr);
    EXPECT_NE(Find(*w, late), nullptr);
}

// abortrescan during the import's scan: true once, then false; the import
// reports the abort and keeps the descriptor.
TEST_F(WalletRpcImportRescan, AbortDuringImport)
{
    std::shared_ptr<CWallet> w = Open("d");
    SyncWallet(*w);
    EXPECT_FALSE(Call("d", "abortrescan", UniValue(UniValue::VARR)).get_bool());

    std::vector<bool> answers;
    boost::signals2::scoped_connection progress = w->ShowProgress.connect([&](const std::string&, int percent) {
        if (percent == 0) {
            answers.push_back(Call("d", "abortrescan", UniValue(UniValue::VARR)).get_bool());
            answers.push_back(Call("d", "abortrescan", UniValue(UniValue::VARR)).get_bool());
        }
    });
    const UniValue reply = Import("d", "[{\"desc\": \"" + m_desc + "\", \"timestamp\": 0, \"range\": 2}]");
    EXPECT_EQ(ErrorOf(reply), std::make_pair(-1, std::string("Rescan aborted by user.")));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_NE(Find(*w, m_desc), nullptr);
    EXPECT_FALSE(HasPayment(*w));
}

} // namespace
