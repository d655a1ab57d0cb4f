// Address commands run in-process against descriptor wallets on a regtest
// chain, and the wallet's address details over a signing provider fixture.
#include <wallet/test/loaded_wallets_fixture.h>

#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <node/context.h>
#include <outputtype.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <script/script.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/chain_guards.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_open.h>
#include <univalue.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>
#include <wallet/loadedwallets.h>
#include <wallet/mweb_wallet.h>
#include <wallet/rpc_addresses.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace wallet;

namespace {

// Checks what is reported about an address at two levels: directly, by describing destinations
// against a hand-filled signing provider, and through wallet commands called by name. In the first
// group a test registers the scripts it needs and then compares the fields of the returned object.
// In the second a test opens wallets under a name, and Call turns JSON text into arguments and
// returns either the result or the error object as a plain value. Error reduces that value to a
// code and a text, with code 0 for success, so refusals and successes are compared the same way.
CKey NewKey(bool compressed = true)
{
    // Fixture members call this function in their initialisers, before any test body runs, so the
    // elliptic curve code has to be started here.
    EnsureEccStarted();
    CKey key;
    key.GenerateFresh(compressed);
    return key;
}

// Two digits per byte: a compressed key of 33 bytes gives 66 digits, an uncompressed one of 65
// bytes gives 130.
std::string Hex(const CPubKey& key) { return BytesToHex(Span<const uint8_t>(key.data(), key.size())); }
std::string Hex(const CScript& script) { return BytesToHex(script); }

// UniValue keeps fields in the order they were added, so comparing this list pins the order of the
// reply as well as its field names.
std::vector<std::string> Keys(const UniValue& obj) { return obj.getKeys(); }

// Holds three keys the provider knows from the start; scripts are unknown until a test adds them.
// Any key a test makes itself stays unknown to the provider.
class WalletRpcAddressesDetails : public ::testing::Test
{
protected:
    WalletRpcAddressesDetails()
    {
        // Members are initialised before this body runs, so the keys and the provider declared
        // below already exist. Each key is filed under its key id, the same hash that PKHash and
        // WitnessV0KeyHash carry, which is how a description gets from an address to the key.
        for (const CPubKey& key : {k1, k2, k3}) provider.pubkeys.emplace(key.GetID(), key);
    }

    UniValue Describe(const CTxDestination& dest) const { return WalletAddressDetails(dest, &provider); }
    // Filed under the hash of the script, the value a ScriptHash destination carries. Without this
    // call a script address can't be resolved, even if the keys inside the script are known.
    void AddScript(const CScript& script) { provider.scripts.emplace(ScriptId(script), script); }

    // Declared first so that the chain is selected before the other members are built and restored
    // only after they are destroyed. Address text depends on the selected chain.
    ChainParamsGuard regtest{"regtest"};
    const CPubKey k1{NewKey().GetPubKey()};
    const CPubKey k2{NewKey().GetPubKey()};
    // The one uncompressed key, needed for the false "iscompressed" case and for a multisig that
    // mixes key lengths.
    const CPubKey k3{NewKey(false).GetPubKey()};
    FlatSigningProvider provider;
};

TEST_F(WalletRpcAddressesDetails, KeyHashesGiveTheKeyWhenKnown)
{
    const CPubKey unknown = NewKey().GetPubKey();
    struct Case {
        CTxDestination dest;
        std::vector<std::string> keys;
    };
    // An empty list means an empty object: the key is unknown, or the destination has no key to
    // look up. Only the plain key hash reports "iscompressed"; the witness form leaves it out.
    const Case cases[] = {
        {PKHash(k1), {"pubkey", "iscompressed"}},
        {WitnessV0KeyHash(k1), {"pubkey"}},
        {PKHash(unknown), {}},
        {WitnessV0KeyHash(unknown), {}},
        {CNoDestination(), {}},
        {WitnessUnknown{2, 2, {0x01, 0x02}}, {}},
    };
    for (const Case& c : cases) {
        const UniValue obj = Describe(c.dest);
        EXPECT_EQ(Keys(obj), c.keys) << DestinationToString(c.dest);
        // Every case that expects fields is built from k1, so one comparison serves them all.
        if (!c.keys.empty()) {
            EXPECT_EQ(obj["pubkey"].get_str(), Hex(k1));
        }
    }
    EXPECT_FALSE(Describe(PKHash(k3))["iscompressed"].get_bool());
    EXPECT_EQ(Describe(PKHash(k3))["pubkey"].get_str().size(), 130u);
    // The key is the known k1, but with no provider there is nowhere to look it up, so the result
    // is empty and not an error.
    EXPECT_TRUE(WalletAddressDetails(PKHash(k1), nullptr).empty());
}

TEST_F(WalletRpcAddressesDetails, WrappedWitnessKeyCopiesTheKeyUp)
{
    // The description takes two lookups: the script hash leads to this witness script, and the key
    // hash inside it leads to k1. The fixture already holds the key, so only the script is added.
    const CScript witness = ScriptForDestination(WitnessV0KeyHash(k1));
    AddScript(witness);
    const UniValue obj = Describe(ScriptHash(witness));
    // The key appears both here and inside "embedded", so a caller can read it without descending
    // into the nested object.
    EXPECT_EQ(Keys(obj), (std::vector<std::string>{"script", "hex", "pubkey", "embedded"}));
    EXPECT_EQ(obj["script"].get_str(), "witness_v0_keyhash");
    EXPECT_EQ(obj["hex"].get_str(), Hex(witness));
    EXPECT_EQ(obj["pubkey"].get_str(), Hex(k1));
    const UniValue& embedded = obj["embedded"];
    EXPECT_EQ(embedded["address"].get_str(), DestinationToString(WitnessV0KeyHash(k1)));
    EXPECT_EQ(embedded["scriptPubKey"].get_str(), Hex(witness));
    EXPECT_EQ(embedded["pubkey"].get_str(), Hex(k1));
    EXPECT_TRUE(embedded["iswitness"].get_bool());
}

TEST_F(WalletRpcAddressesDetails, BareKeySubScriptEmbedsItsKeyHashAddress)
{
    const CScript bare = RawPubKeyScript(k2);
    AddScript(bare);
    const UniValue obj = Describe(ScriptHash(bare));
    EXPECT_EQ(obj["script"].get_str(), "pubkey");
    EXPECT_EQ(obj["pubkey"].get_str(), Hex(k2));
    // The embedded address is the key hash, its script the bare-key sub-script.
    EXPECT_EQ(obj["embedded"]["address"].get_str(), DestinationToString(PKHash(k2)));
    EXPECT_EQ(obj["embedded"]["scriptPubKey"].get_str(), Hex(bare));
}

TEST_F(WalletRpcAddressesDetails, MultisigListsItsKeysAndRecursesThroughWitnessScripts)
{
    const CScript multi = MultisigScriptFor(2, {k1, k2, k3});
    AddScript(multi);
    const UniValue direct = Describe(ScriptHash(multi));
    // There is no "embedded" here, because a bare multisig script has no address of its own to
    // nest.
    EXPECT_EQ(Keys(direct), (std::vector<std::string>{"script", "hex", "sigsrequired", "pubkeys"}));
    EXPECT_EQ(direct["script"].get_str(), "multisig");
    EXPECT_EQ(direct["sigsrequired"].get_int(), 2);
    // Stops the test on a wrong count, since the next lines index into the array. Checking the
    // first and last entries shows that the keys keep their order in the script.
    ASSERT_EQ(direct["pubkeys"].size(), 3u);
    EXPECT_EQ(direct["pubkeys"][0].get_str(), Hex(k1));
    EXPECT_EQ(direct["pubkeys"][2].get_str(), Hex(k3));

    // A witness script hash finds its script by the RIPEMD-160 of the program; wrapped once more
    // in a script hash, the multisig description sits in "embedded".
    const CScript wsh = ScriptForDestination(WitnessV0ScriptHash(multi));
    // Adding the multisig script once is enough for this form too: the program is the SHA-256 of
    // the script, and RIPEMD-160 of that equals the script id it was filed under.
    EXPECT_EQ(Describe(WitnessV0ScriptHash(multi))["sigsrequired"].get_int(), 2);
    // The outer script hash resolves to this script first and only then to the multisig, so both
    // must be registered.
    AddScript(wsh);
    const UniValue wrapped = Describe(ScriptHash(wsh));
    EXPECT_EQ(wrapped["script"].get_str(), "witness_v0_scripthash");
    EXPECT_EQ(wrapped["embedded"]["script"].get_str(), "multisig");
    EXPECT_EQ(wrapped["embedded"]["pubkeys"].size(), 3u);
    // Several keys sit below, so no single one is copied up as in the wrapped key hash case.
    EXPECT_TRUE(find_value(wrapped, "pubkey").isNull());

    const CScript unknown = MultisigScriptFor(1, {k2});
    // The provider knows k2, but a hash doesn't reveal the script behind it, so nothing can be
    // reported until the script itself is added.
    EXPECT_TRUE(Describe(WitnessV0ScriptHash(unknown)).empty());
    EXPECT_TRUE(Describe(ScriptHash(unknown)).empty());
}

TEST_F(WalletRpcAddressesDetails, StealthAddressNeedsNoProvider)
{
    const CPubKey scan = NewKey().GetPubKey();
    const CPubKey spend = NewKey().GetPubKey();
    const StealthAddress stealth(PublicKey::FromHex(Hex(scan)), PublicKey::FromHex(Hex(spend)));
    // Both public keys are part of the address itself, so a null provider still gives a full
    // description.
    const UniValue obj = WalletAddressDetails(stealth, nullptr);
    EXPECT_EQ(Keys(obj), (std::vector<std::string>{"scan_pubkey", "spend_pubkey"}));
    EXPECT_EQ(obj["scan_pubkey"].get_str(), Hex(scan));
    EXPECT_EQ(obj["spend_pubkey"].get_str(), Hex(spend));
}

TEST(WalletRpcAddressesHaveKey, FindsEitherCompressionOfTheSecret)
{
    const CKey compressed = NewKey(true);
    CKey uncompressed;
    // The same secret with the other compression flag serialises to a different public key and so
    // has a different key id. A lookup by one id alone would miss the other form.
    uncompressed.Set(compressed.begin(), compressed.end(), false);
    FillableSigningProvider holds_compressed;
    ASSERT_TRUE(holds_compressed.AddKey(compressed));
    FillableSigningProvider holds_uncompressed;
    ASSERT_TRUE(holds_uncompressed.AddKey(uncompressed));
    EXPECT_TRUE(HaveKey(holds_compressed, compressed));
    EXPECT_TRUE(HaveKey(holds_compressed, uncompressed));
    EXPECT_TRUE(HaveKey(holds_uncompressed, compressed));
    // Fresh secrets are the counter-check: neither form of an unrelated key may match.
    EXPECT_FALSE(HaveKey(holds_compressed, NewKey(true)));
    EXPECT_FALSE(HaveKey(holds_compressed, NewKey(false)));
}

/** Descriptor wallets in the loaded-wallet list, their commands called through the table's rows. */
class WalletRpcAddressesWallet : public wallet_test::LoadedWalletsFixture
{
protected:
    // A pool size of 3 keeps wallets quick to open and lets a test use a pool up in a few calls.
    WalletRpcAddressesWallet() : LoadedWalletsFixture("3") {}

    /** The command's reply; a thrown error object is returned as it is, marked by "code". */
    UniValue Call(const std::string& wallet, const std::string& method, const std::string& params = "[]")
    {
        // The params argument is the JSON text of the whole argument array, which is why callers
        // escape the quotes around strings.
        UniValue values;
        values.read(params);
        return CallRow(AddressRPCCommands(), wallet, method, values);
    }
    // A reply without "code" becomes {0, its text}; a null result, for example, gives {0, "null"}.
    // Tests can then check for success with first == 0, and a failed comparison prints the real
    // reply. The object check comes first because find_value needs an object.
    static std::pair<int, std::string> Error(const UniValue& reply)
    {
        if (!reply.isObject() || find_value(reply, "code").isNull()) return {0, reply.write()};
        return {reply["code"].get_int(), reply["message"].get_str()};
    }
};

TEST_F(WalletRpcAddressesWallet, KeysDisabledWalletRefusesAddressesButRefills)
{
    Open("watch", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    EXPECT_EQ(Error(Call("watch", "getnewaddress")), std::make_pair(-4, std::string("Error: This wallet has no available keys")));
    EXPECT_EQ(Error(Call("watch", "getrawchangeaddress")), std::make_pair(-4, std::string("Error: This wallet has no available keys")));
    // Only legacy wallets are refused for missing private keys; the size asked for is then 0.
    EXPECT_TRUE(Call("watch", "keypoolrefill").isNull());
    EXPECT_EQ(Error(Call("watch", "keypoolrefill", "[-1]")).first, -8);
    // The same wallet fails once a nonzero size is asked for, as it has no keys from which to
    // build a pool of 5.
    EXPECT_EQ(Error(Call("watch", "keypoolrefill", "[5]")), std::make_pair(-4, std::string("Error refreshing keypool.")));
}

// After a failed write every command that writes answers the write error, the
// top-ups of new addresses and refills included; reads still answer. Loaded
// again, the wallet writes.
TEST_F(WalletRpcAddressesWallet, FailedWriteRefusesEveryWritingCommand)
{
    std::shared_ptr<CWallet> w = Open("d");
    // Created before the failure is set, so that setlabel and getaddressinfo below have an
    // existing labelled address to work on.
    const std::string address = Call("d", "getnewaddress", "[\"kept\"]").get_str();
    w->WalletDatabaseRef().LatchWriteFailure("a write");
    const std::pair<int, std::string> write_failed{-4, WALLET_WRITE_FAILED};
    for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
             {"getnewaddress", "[]"},
             {"getnewaddress", "[\"\", \"legacy\"]"},
             {"getrawchangeaddress", "[]"},
             {"keypoolrefill", "[100]"},
             {"keypoolrefill", "[]"},
             {"setlabel", "[\"" + address + "\", \"new\"]"},
         }) {
        EXPECT_EQ(Error(Call("d", method, params)), write_failed) << method << " " << params;
    }
    // The old label shows that the refused setlabel didn't change the address book in memory
    // either.
    const UniValue info = Call("d", "getaddressinfo", "[\"" + address + "\"]");
    EXPECT_EQ(info["labels"].write(), "[\"kept\"]");

    // The old instance leaves the loaded list, is dropped by the fixture and is closed before the
    // same directory is opened again.
    wallet::RemoveWallet(w, std::nullopt);
    m_wallets.clear();
    wallet_test::CloseOpenedWallet(w);
    DatabaseOpenOptions options;
    // Prevents a new, empty wallet from being created at this path; that one would accept writes
    // as well and the checks below would prove nothing.
    options.must_exist = true;
    DatabaseOpenStatus status;
    bilingual_str error;
    std::unique_ptr<WalletDatabase> database = OpenWalletDatabase(m_dir.path() / "d", options, status, error);
    ASSERT_TRUE(database) << error.original;
    std::vector<bilingual_str> warnings;
    std::shared_ptr<CWallet> again = CWallet::OpenFromDatabase(*m_chain, g_option_manager, "d", std::move(database), 0, error, warnings);
    ASSERT_TRUE(again) << error.original;
    // The commands reach a wallet by its name in the loaded list, so the reopened one must be
    // listed before the next Call.
    wallet::AddWallet(again);
    m_wallets.push_back(again);
    EXPECT_EQ(Error(Call("d", "getnewaddress")).first, 0);
    EXPECT_EQ(Error(Call("d", "setlabel", "[\"" + address + "\", \"new\"]")).first, 0);
}

TEST_F(WalletRpcAddressesWallet, ChangeAddressRefusesMwebDefaults)
{
    std::shared_ptr<CWallet> w = Open("d");
    const std::pair<int, std::string> mweb{-5, "MWEB address type not yet supported for raw transactions"};
    w->m_change_type = OutputType::MWEB;
    EXPECT_EQ(Error(Call("d", "getrawchangeaddress")), mweb);
    // A type given in the call overrides the MWEB default, so only the default is refused.
    EXPECT_EQ(Error(Call("d", "getrawchangeaddress", "[\"bech32\"]")).first, 0);
    // With no change type set, the address type decides, and MWEB is refused by that route too.
    w->m_change_type.reset();
    w->m_address_type = OutputType::MWEB;
    EXPECT_EQ(Error(Call("d", "getrawchangeaddress")), mweb);
    w->m_address_type = OutputType::P2SH_SEGWIT;
    const UniValue info = Call("d", "getaddressinfo", "[\"" + Call("d", "getrawchangeaddress").get_str() + "\"]");
    EXPECT_TRUE(info["ischange"].get_bool());
    EXPECT_EQ(info["script"].get_str(), "witness_v0_keyhash");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The open bracket begins the key origin in a descriptor.
    EXPECT_EQ(info["desc"].get_str().rfind("sh(wpkh([", 0), 0u) << info["desc"].get_str();
}

TEST_F(WalletRpcAddressesWallet, DescriptorAddressInfo)
{
    Open("d");
    const UniValue info = Call("d", "getaddressinfo", "[\"" + Call("d", "getnewaddress", "[\"l\", \"bech32\"]").get_str() + "\"]");
    EXPECT_TRUE(info["ismine"].get_bool());
    EXPECT_TRUE(info["solvable"].get_bool());
    EXPECT_EQ(info["desc"].get_str().rfind("wpkh([", 0), 0u) << info["desc"].get_str();
    EXPECT_GT(info["timestamp"].get_int64(), 0);
    // 84' is the BIP 84 purpose for native witness key hashes, matching the bech32 type requested.
    EXPECT_EQ(info["hdkeypath"].get_str().rfind("m/84'/", 0), 0u) << info["hdkeypath"].get_str();
    EXPECT_EQ(info["labels"].write(), "[\"l\"]");
    // The key comes from the wallet's own reply and one of one is a valid multisig, so the refusal
    // is due to the wallet type and not to the arguments.
    EXPECT_EQ(Error(Call("d", "addmultisigaddress", "[1, [\"" + info["pubkey"].get_str() + "\"]]")),
              std::make_pair(-4, std::string("This type of wallet does not support this command")));
}

TEST_F(WalletRpcAddressesWallet, MwebChangeIsTheKeychainIndexZero)
{
    std::shared_ptr<CWallet> w = Open("legacy", 0);
    Open("other");
    StealthAddress change;
    {
        LOCK(w->m_wallet_mutex);
        // Taken straight from the keychain, because getrawchangeaddress refuses the MWEB type.
        ASSERT_TRUE(w->m_mweb_wallet->AddressAtIndex(0, change));
    }
    const std::string change_text = DestinationToString(change);
    const UniValue own = Call("legacy", "getaddressinfo", "[\"" + change_text + "\"]");
    EXPECT_TRUE(own["ischange"].get_bool());
    EXPECT_TRUE(own["ismweb"].get_bool());
    // Whether an address is change depends on the wallet asked: the second wallet doesn't own it,
    // yet reports the same spend key, which it reads from the address.
    const UniValue foreign = Call("other", "getaddressinfo", "[\"" + change_text + "\"]");
    EXPECT_FALSE(foreign["ischange"].get_bool());
    EXPECT_FALSE(foreign["ismine"].get_bool());
    EXPECT_EQ(foreign["spend_pubkey"].get_str(), own["spend_pubkey"].get_str());
    const UniValue receive = Call("legacy", "getaddressinfo", "[\"" + Call("legacy", "getnewaddress", "[\"\", \"mweb\"]").get_str() + "\"]");
    EXPECT_FALSE(receive["ischange"].get_bool());
    // MWEB keys report their keychain index as the key path.
    EXPECT_EQ(own["hdkeypath"].get_str(), "x/0");
    EXPECT_EQ(receive["hdkeypath"].get_str().rfind("x/", 0), 0u);
    EXPECT_NE(receive["hdkeypath"].get_str(), "x/0");
}

TEST_F(WalletRpcAddressesWallet, LockedWalletRefusesMwebAddressesAndRefills)
{
    std::shared_ptr<CWallet> w = Open("locked", 0);
    const SecureString passphrase{"correct horse"};
    ASSERT_TRUE(w->EncryptWallet(passphrase));
    ASSERT_TRUE(w->IsWalletLocked());
    const std::pair<int, std::string> locked{-13, "Error: Please enter the wallet passphrase with walletpassphrase first."};
    // Counted before the refused call, to show that a failed request leaves no entry in the
    // address book.
    const size_t book = WITH_LOCK(w->m_wallet_mutex, return w->m_address_book.size());
    EXPECT_EQ(Error(Call("locked", "getnewaddress", "[\"\", \"mweb\"]")), locked);
    EXPECT_EQ(WITH_LOCK(w->m_wallet_mutex, return w->m_address_book.size()), book);
    // Pool keys still serve the other types; the size check comes before the unlock check.
    EXPECT_EQ(Error(Call("locked", "getnewaddress", "[\"\", \"bech32\"]")).first, 0);
    EXPECT_EQ(Error(Call("locked", "keypoolrefill")), locked);
    EXPECT_EQ(Error(Call("locked", "keypoolrefill", "[-1]")).first, -8);
    // A locked wallet cannot top its pool up: it runs dry within the pool size (3).
    std::pair<int, std::string> dry;
    // Stops at the first error. Eight tries are more than a pool of 3 can serve, and if no error
    // came, dry would keep code 0 and the comparison below would fail.
    for (int i = 0; i < 8 && dry.first == 0; ++i) dry = Error(Call("locked", "getnewaddress", "[\"\", \"bech32\"]"));
    EXPECT_EQ(dry, std::make_pair(-12, std::string("Error: Keypool ran out, please call keypoolrefill first")));
    ASSERT_TRUE(w->UnlockWithPassphrase(passphrase));
    EXPECT_EQ(Error(Call("locked", "getnewaddress", "[\"\", \"mweb\"]")).first, 0);
    EXPECT_TRUE(Call("locked", "keypoolrefill", "[10]").isNull());
    // A lower bound, because the total may be above the 10 asked for. The explicit size replaces
    // the configured 3.
    EXPECT_GE(w->KeyPoolSizeTotal(), 10u);
}

} // namespace
