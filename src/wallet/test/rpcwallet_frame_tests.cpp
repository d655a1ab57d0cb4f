// The steps every wallet command shares: which loaded wallet a request
// addresses, the wallet context, labels, the legacy key manager, the
// unlocked-wallet check and the address fields.
#include <key.h>
#include <key_io.h>
#include <interfaces/chain.h>
#include <node/context.h>
#include <util/system.h>
#include <validation.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <script/standard.h>
#include <support/allocators/secure.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_open.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_util.h>
#include <wallet/test/stub_chain.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace wallet;

namespace {

/** The code and message of the RPC error f throws; code 0 when it throws none. */
template <typename F>
std::pair<int, std::string> RpcErrorOf(F&& f)
{
    // RPC errors are thrown as UniValue objects and just those are caught here; an exception of
    // another type passes through and fails the test, so it cannot be taken for code 0.
    try {
        f();
    } catch (const UniValue& error) {
        return {find_value(error, "code").get_int(), find_value(error, "message").get_str()};
    }
    return {0, ""};
}

// The wallets keep a pointer to chain, so they have to leave the list of loaded wallets before the
// fixture's members are destroyed. TearDown runs ahead of that destruction.
class WalletRpcFrame : public ::testing::Test
{
protected:
    wallet_test::StubChain chain;
    // Refers to no object, so a lookup of a context in it finds nothing. Requests are built on it
    // because resolving a wallet works from the list of loaded wallets.
    util::Ref no_context;

    // The returned pointer is a second owner beside the list of loaded wallets, so dropping it
    // does not unload the wallet.
    std::shared_ptr<CWallet> Load(const std::string& name)
    {
        // Plain new is used because make_shared has no way to take a deleter, and a wallet has to
        // end through DisposeWallet.
        auto w = std::shared_ptr<CWallet>(new CWallet(&chain, name, MakeDummyWalletDatabase()), DisposeWallet);
        EXPECT_TRUE(AddWallet(w));
        return w;
    }
    JSONRPCRequest Request(const std::string& uri) const
    {
        JSONRPCRequest request(no_context);
        request.m_uri = uri;
        return request;
    }
    void TearDown() override
    {
        // The list is shared by the whole process. A wallet left in it would change the count that
        // the next test's lookup depends on.
        for (const std::shared_ptr<CWallet>& w : ListLoadedWallets()) RemoveWallet(w, std::nullopt);
    }
};

// The tests compare whole messages, so any change of wording in the wallet code has to be repeated
// in these constants.
const std::string NO_WALLET_TEXT = "No wallet is loaded. Load a wallet using loadwallet or create a new one with "
                                   "createwallet. (Note: A default wallet is no longer automatically created)";
const std::string NOT_LOADED_TEXT = "Requested wallet does not exist or is not loaded";
const std::string NOT_SPECIFIED_TEXT =
    "Wallet file not specified (must request wallet RPC through /wallet/<filename> uri-path).";

TEST_F(WalletRpcFrame, RequestResolvesItsWallet)
{
    struct Case {
        std::vector<std::string> loaded;
        std::string uri;
        std::string want_wallet; // when no error
        int want_code;
        std::string want_message;
    };
    // Most named cases load two wallets, so a success proves that the name decided and not the
    // fallback to a sole wallet. With "a" and "a b" loaded, "/wallet/a%20b" decodes to "a b",
    // while the plus in "/wallet/a+b" stays a plus. "/wallet/" names the wallet with the empty
    // name, which is why it gives the "does not exist" error when nothing is loaded, not the "No
    // wallet is loaded" one.
    const std::vector<Case> cases{
        {{}, "/", "", RPC_WALLET_NOT_FOUND, NO_WALLET_TEXT},
        {{"only"}, "/", "only", 0, ""},
        {{"only"}, "/wallet", "only", 0, ""}, // seven characters: no wallet named
        {{"only"}, "", "only", 0, ""},
        {{"a", "b"}, "/", "", RPC_WALLET_NOT_SPECIFIED, NOT_SPECIFIED_TEXT},
        {{"a", "a b"}, "/wallet/a%20b", "a b", 0, ""},
        {{"a+b", "a b"}, "/wallet/a+b", "a+b", 0, ""},
        {{"x", ""}, "/wallet/", "", 0, ""},
        {{"%zz", "x"}, "/wallet/%zz", "%zz", 0, ""}, // not an escape: kept
        {{"a/b", "x"}, "/wallet/a%2Fb", "a/b", 0, ""},
        {{"only"}, "/wallet/other", "", RPC_WALLET_NOT_FOUND, NOT_LOADED_TEXT},
        {{}, "/wallet/", "", RPC_WALLET_NOT_FOUND, NOT_LOADED_TEXT},
        {{"a b"}, "/wallet/a b%", "", RPC_WALLET_NOT_FOUND, NOT_LOADED_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("uri '" + c.uri + "', " + std::to_string(c.loaded.size()) + " loaded");
        // Keeps this case's wallets so that they can be unloaded at its end. Otherwise they would
        // add up, and "/" with one wallet would become ambiguous in the next case.
        std::vector<std::shared_ptr<CWallet>> held;
        for (const std::string& name : c.loaded) held.push_back(Load(name));
        std::shared_ptr<CWallet> got;
        const auto [code, message] = RpcErrorOf([&] { got = GetWalletForJSONRPCRequest(Request(c.uri)); });
        EXPECT_EQ(code, c.want_code);
        EXPECT_EQ(message, c.want_message);
        // After an error got is still null and must not be dereferenced.
        if (c.want_code == 0) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->m_wallet_name, c.want_wallet);
        }
        // If the assertion above fails, the test returns before this line and TearDown does the
        // unloading.
        for (const std::shared_ptr<CWallet>& w : held) RemoveWallet(w, std::nullopt);
    }
}

TEST_F(WalletRpcFrame, NameFromUri)
{
    struct Case {
        std::string uri;
        bool named;
        std::string name;
    };
    // The prefix is "/wallet/" with its final slash and in lower case. An escape needs two hex
    // digits: "%4" stays as it is, and in "%%41" the first percent sign is kept while "%41"
    // becomes "A", giving "%A".
    const std::vector<Case> cases{
        {"/", false, "untouched"},
        {"/wallet", false, "untouched"},
        {"/Wallet/x", false, "untouched"},
        {"/wallet/", true, ""},
        {"/wallet/w%41%62", true, "wAb"},
        {"/wallet/%", true, "%"},
        {"/wallet/%4", true, "%4"},
        {"/wallet/%%41", true, "%A"},
        {"/wallet/a+b%2B", true, "a+b+"},
    };
    for (const Case& c : cases) {
        // A fresh marker for each case shows that the output is left alone when the URI names no
        // wallet, and that it is overwritten even by an empty name.
        std::string name = "untouched";
        EXPECT_EQ(WalletNameFromRequestURI(Request(c.uri), name), c.named) << c.uri;
        EXPECT_EQ(name, c.name) << c.uri;
    }
}

TEST_F(WalletRpcFrame, HelpRequestIsAnInternalFault)
{
    // With one wallet loaded the lookup would succeed, so the exception can come from nothing but
    // the help flag.
    Load("only");
    JSONRPCRequest request = Request("/");
    request.m_help = true;
    EXPECT_THROW(GetWalletForJSONRPCRequest(request), NonFatalCheckError);
}

TEST_F(WalletRpcFrame, ResolvedWalletOutlivesItsUnload)
{
    std::shared_ptr<CWallet> w = Load("w");
    std::shared_ptr<CWallet> got = GetWalletForJSONRPCRequest(Request("/wallet/w"));
    RemoveWallet(w, std::nullopt);
    // With the list entry and w both gone, got is the owner that keeps the wallet alive for the
    // name read below.
    w.reset();
    EXPECT_EQ(got->m_wallet_name, "w");
    EXPECT_EQ(RpcErrorOf([&] { GetWalletForJSONRPCRequest(Request("/wallet/w")); }).first, RPC_WALLET_NOT_FOUND);
}

TEST_F(WalletRpcFrame, WalletContextOnlyOfItsType)
{
    WalletContext context;
    util::Ref with_context(context);
    // Comparing addresses shows that the very object is returned, not a copy.
    EXPECT_EQ(&RequireWalletContext(with_context), &context);

    // A reference to an object of another type has to fail in the same way as an empty one.
    int other = 0;
    util::Ref other_type(other);
    for (const util::Ref* ref : {&no_context, &other_type}) {
        EXPECT_EQ(RpcErrorOf([&] { RequireWalletContext(*ref); }),
                  std::make_pair(int{RPC_INTERNAL_ERROR}, std::string{"Wallet context not found"}));
    }
}

TEST_F(WalletRpcFrame, LabelRefusesOnlyTheStar)
{
    // The comparison is with the whole text, so a star with a space or a second star beside it is
    // an ordinary label, and so is the empty string.
    for (const std::string label : {"", "**", " *", "* ", "label"}) {
        EXPECT_EQ(LabelFromParam(UniValue(label)), label);
    }
    EXPECT_EQ(RpcErrorOf([] { LabelFromParam(UniValue("*")); }),
              std::make_pair(int{RPC_WALLET_INVALID_LABEL_NAME}, std::string{"Invalid label name"}));
    // A value that is not a string fails as a runtime_error and not as a UniValue error object, so
    // RpcErrorOf could not report it.
    EXPECT_THROW(LabelFromParam(UniValue(5)), std::runtime_error);
    EXPECT_THROW(LabelFromParam(UniValue()), std::runtime_error);
}

TEST_F(WalletRpcFrame, LegacyManagerMadeOnlyWhenAsked)
{
    std::shared_ptr<CWallet> w = Load("legacy");
    EXPECT_EQ(RpcErrorOf([&] { RequireLegacyScriptPubKeyMan(*w); }),
              std::make_pair(int{RPC_WALLET_ERROR}, std::string{"This type of wallet does not support this command"}));
    // The call before this one failed, so it left no manager behind; this one makes it, and the
    // plain call below must then find the same object.
    LegacyScriptPubKeyMan& made = RequireLegacyScriptPubKeyMan(*w, true);
    EXPECT_EQ(&RequireLegacyScriptPubKeyMan(*w), &made);
}

// Members are destroyed in reverse order: m_chain goes before the m_node it was built on, and
// m_options goes last, after everything that may still read options.
class WalletRpcFrameChain : public ::testing::Test
{
protected:
    WalletRpcFrameChain()
    {
        // m_node holds a bare pointer here; the harness keeps ownership of the chain manager and
        // is declared earlier, so it outlives m_node.
        m_node.chainman = &h.Chainman();
        m_chain = interfaces::MakeChainInterface(m_node);
        h.MineTo(2);
        // Set before a test opens its wallet, so that few keys have to be derived.
        g_option_manager.OverrideOption("-keypool", "1");
    }
    OptionManagerGuard m_options;
    TempDir m_dir;
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
};

TEST_F(WalletRpcFrameChain, NoLegacyManager)
{
    std::shared_ptr<CWallet> w = wallet_test::OpenDescriptorWallet(*m_chain, "d", m_dir.path() / "d");
    // Asking for creation makes no difference: a descriptor wallet refuses both times, and the
    // check after the loop shows that no manager was made on the way.
    for (bool create : {false, true}) {
        EXPECT_EQ(RpcErrorOf([&] { RequireLegacyScriptPubKeyMan(*w, create); }).first, RPC_WALLET_ERROR) << create;
    }
    EXPECT_EQ(w->FindLegacyScriptPubKeyMan(), nullptr);
    wallet_test::CloseOpenedWallet(w);
}

TEST_F(WalletRpcFrameChain, UnlockedCheck)
{
    std::shared_ptr<CWallet> w = wallet_test::OpenDescriptorWallet(*m_chain, "e", m_dir.path() / "e");
    EXPECT_EQ(RpcErrorOf([&] { RequireUnlockedWallet(*w); }).first, 0); // never encrypted
    const SecureString passphrase{"frame passphrase"};
    // Encrypting leaves the wallet locked, so the next check fails without a separate call to lock
    // it.
    ASSERT_TRUE(w->EncryptWallet(passphrase));
    EXPECT_EQ(RpcErrorOf([&] { RequireUnlockedWallet(*w); }),
              std::make_pair(int{RPC_WALLET_UNLOCK_NEEDED},
                             std::string{"Error: Please enter the wallet passphrase with walletpassphrase first."}));
    ASSERT_TRUE(w->UnlockWithPassphrase(passphrase));
    EXPECT_EQ(RpcErrorOf([&] { RequireUnlockedWallet(*w); }).first, 0);
    wallet_test::CloseOpenedWallet(w);
}

TEST_F(WalletRpcFrameChain, AddressFields)
{
    CKey key;
    key.GenerateFresh(true);
    const CTxDestination dest = PKHash(key.GetPubKey());
    UniValue with(UniValue::VOBJ);
    // The field is added to the caller's object. For a destination without an address, as below,
    // the object stays empty and does not get an empty string.
    AddAddressField(with, dest);
    EXPECT_EQ(find_value(with, "address").get_str(), DestinationToString(dest));

    UniValue without(UniValue::VOBJ);
    AddAddressField(without, CNoDestination());
    EXPECT_TRUE(without.empty());
}

TEST(WalletRpcFrameJson, StealthAddressKeysFirstByteFirst)
{
    // The bytes after the prefix rise from 00 to 1f here and fall from ff to e0 in the other key,
    // so a reversed byte order or two swapped keys would show in the text.
    const std::string scan_hex = "02000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const std::string spend_hex = "03fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0";
    const UniValue json = StealthAddressToJSON(StealthAddress(PublicKey::FromHex(scan_hex), PublicKey::FromHex(spend_hex)));
    ASSERT_EQ(json.getKeys(), (std::vector<std::string>{"scan_pubkey", "spend_pubkey"}));
    EXPECT_EQ(json["scan_pubkey"].get_str(), scan_hex);
    EXPECT_EQ(json["spend_pubkey"].get_str(), spend_hex);
}

} // namespace
