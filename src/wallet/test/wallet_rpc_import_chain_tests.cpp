// Import commands in process on legacy wallets over a regtest chain: imports
// into a database whose writes fail, a rescan that meets a block file that is
// gone, and a rescan aborted while an import runs.
#include <chain.h>
#include <interfaces/chain.h>
#include <key.h>
#include <flatfile.h>
#include <key_io.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_table.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_db.h>
#include <test/util/wallet_open.h>
#include <univalue.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>
#include <wallet/context.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_import.h>
#include <wallet/rpcwallet.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

CKey NewKey()
{
    // Key generation needs the elliptic-curve code running. Asking for it here lets a test make
    // keys at any point, whatever it set up before.
    EnsureEccStarted();
    CKey key;
    // The argument asks for a compressed key, so the public key is 33 bytes and Hex below gives 66
    // characters.
    key.GenerateFresh(true);
    return key;
}

std::string Hex(const CPubKey& key) { return BytesToHex(Span<const uint8_t>(key.data(), key.size())); }

// Runs wallet commands directly against a regtest chain of 20 blocks. Tests add wallets to the
// loaded list, and Call then reaches one by the name in the request's URI. Each wallet added must
// also be put in m_wallets, because the destructor unloads only what it finds there.
class WalletRpcImport : public ::testing::Test
{
protected:
    WalletRpcImport()
    {
        m_node.chainman = &h.Chainman();
        m_node.args = &g_option_manager;
        m_chain = interfaces::MakeChainInterface(m_node);
        h.MineTo(20);
        m_context.chain = m_chain.get();
        m_context.args = &g_option_manager;
    }
    ~WalletRpcImport() override
    {
        // Taken by reference because CloseOpenedWallet clears the pointer it is given. A copy in
        // the loop would leave the vector's own pointer keeping the wallet alive. For the same
        // reason the store is closed first, while w still points at the wallet.
        for (std::shared_ptr<CWallet>& w : m_wallets) {
            RemoveWallet(w, std::nullopt);
            w->WalletDatabaseRef().CloseStore();
            wallet_test::CloseOpenedWallet(w);
        }
    }

    /** A legacy wallet named name over db, at the chain's tip, in the loaded list. */
    CWallet& AddLegacyWallet(const std::string& name, std::unique_ptr<WalletDatabase> db)
    {
        // The wallet takes over the database here. A test that wants to steer a failing database
        // afterwards has to keep a reference to it from before the call.
        auto w = std::make_shared<CWallet>(m_chain.get(), name, std::move(db));
        {
            LOCK(w->m_wallet_mutex);
            EXPECT_NE(w->MakeLegacyScriptPubKeyMan(), nullptr);
            // Height and hash must describe the same block, so both are read under one hold of the
            // chain lock, taken after the wallet lock. Setting them by hand puts the wallet at the
            // tip without scanning the 20 blocks.
            LOCK(g_chain_mutex);
            w->m_last_block_processed_height = h.Tip()->nHeight;
            w->m_last_block_processed_hash = h.Tip()->GetBlockHash();
        }
        EXPECT_TRUE(AddWallet(w));
        // This shared pointer is what keeps the returned reference valid until the fixture is
        // destroyed. Adding more wallets may move the pointers in the vector but not the wallets
        // themselves.
        m_wallets.push_back(w);
        return *w;
    }
    CWallet& AddLegacyWallet(const std::string& name)
    {
        // The name serves both as the wallet's name and as its path in the temporary directory, so
        // two wallets in one test need different names.
        return AddLegacyWallet(name, wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / name));
    }

    /** Runs method of the wallet's commands in group (the import group unless given). */
    UniValue Call(const std::string& wallet_name, const std::string& method, const UniValue& params,
                  Span<const CRPCCommand> group = ImportRPCCommands())
    {
        for (const CRPCCommand& row : group) {
            if (row.name != method) continue;
            JSONRPCRequest request(m_context_ref);
            request.m_method = method;
            // The URI alone selects the wallet. With name "f" it is "/wallet/f", and the command
            // looks that up among the loaded wallets.
            request.m_uri = "/wallet/" + wallet_name;
            request.m_params = params;
            UniValue result;
            row.executor(request, result, true);
            return result;
        }
        // Deliberately not a UniValue: the helpers below catch only UniValue, so a mistyped method
        // name escapes them and fails the test instead of passing for a command's own error.
        throw std::runtime_error("no such command: " + method);
    }
    /** The error a call through the whole wallet command table throws: code and message; code 0 when it succeeds. */
    std::pair<int, std::string> TableCallError(const std::string& wallet_name, const std::string& method, const UniValue& params)
    {
        try {
            // Goes through the full table rather than the default import group, so the answer
            // compared is the one that table's entry for the method gives.
            Call(wallet_name, method, params, WalletRPCCommandTable());
        } catch (const UniValue& e) {
            return {e["code"].get_int(), e["message"].get_str()};
        }
        // A success becomes an ordinary pair, so comparing it with an expected error fails and
        // prints both sides, with no separate check that something was thrown.
        return {0, ""};
    }
    UniValue Call(const std::string& wallet_name, const std::string& method, const std::string& params)
    {
        return Call(wallet_name, method, ParseTestJson(params));
    }

    /** The error object a call throws; fails the test when it returns. */
    UniValue CallError(const std::string& wallet_name, const std::string& method, const UniValue& params)
    {
        try {
            Call(wallet_name, method, params);
        } catch (const UniValue& e) {
            return e;
        }
        // This failure does not stop the test. The caller goes on with a null value, so the checks
        // on code and message that follow will fail too.
        ADD_FAILURE() << method << " did not fail";
        return UniValue();
    }

    // Members are destroyed in reverse order, so their order here matters: the wallet pointers go
    // first, then the chain interface before the node context it was made from, then the harness,
    // and the directory only after everything that keeps files in it.
    OptionManagerGuard m_options;
    TempDir m_dir;
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
    WalletContext m_context;
    // Refers to m_context rather than owning one, so it has to be declared after it. Every request
    // made by Call carries this reference.
    util::Ref m_context_ref{m_context};
    std::vector<std::shared_ptr<CWallet>> m_wallets;
};

// Builds the parameter array of a call. Nesting it gives importmulti its list of requests:
// Params({Params({request})}) is [[request]], one parameter that is itself an array with one
// entry.
UniValue Params(std::vector<UniValue> values)
{
    UniValue params(UniValue::VARR);
    for (UniValue& v : values) params.push_back(std::move(v));
    return params;
}

// The single watch imports report a write that stored nothing instead of success.
TEST_F(WalletRpcImport, WatchImportsFailWhenTheDatabaseStoresNothing)
{
    auto failing = std::make_unique<FailingWalletDatabase>(wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / "f"));
    // Moving the unique_ptr into the wallet does not move the database object, so this reference
    // stays good and lets the test switch failures on and off while the wallet owns it.
    FailingWalletDatabase& db = *failing;
    CWallet& w = AddLegacyWallet("f", std::move(failing));
    const CPubKey pub = NewKey().GetPubKey();
    // A witness script given as hex is not an address, so importaddress takes its script path,
    // which has an error message of its own.
    const CScript script = ScriptForDestination(WitnessV0ScriptHash(RawPubKeyScript(pub)));

    struct Case {
        std::string method;
        UniValue params;
        std::string message;
    };
    // The last parameter, false, turns the rescan off in each case, leaving the database write as
    // the one thing that can fail.
    const Case cases[] = {
        {"importaddress", Params({DestinationToString(PKHash(pub)), "", false}), "Error adding address to wallet"},
        {"importaddress", Params({BytesToHex(script), "", false}), "Error adding script to wallet"},
        {"importpubkey", Params({Hex(pub), "", false}), "Error adding address to wallet"},
    };
    // A first import clears the blank flag, whose failed write would throw instead.
    Call("f", "importpubkey", Params({Hex(NewKey().GetPubKey()), "", false}));
    // From here until Heal each write fails, so the three cases can run one after another on the
    // same wallet.
    db.FailAll(FailingWalletDatabase::Op::WRITE);
    for (const Case& c : cases) {
        const UniValue error = CallError("f", c.method, c.params);
        EXPECT_EQ(error["code"].get_int(), RPC_WALLET_ERROR) << c.method;
        EXPECT_EQ(error["message"].get_str(), c.message) << c.method;
    }
    db.Heal();

    // A failure of the public key's own record only is reported as well: it is the write
    // before the last (the last one stores the flags again).
    const int before = db.Calls(FailingWalletDatabase::Op::WRITE);
    // A trial run to count the writes of one import. Both this import and the failing one below
    // use a new key, so the count carries over: if it is 3, the write made to fail is number 2.
    Call("f", "importpubkey", Params({Hex(NewKey().GetPubKey()), "", false}));
    const int writes = db.Calls(FailingWalletDatabase::Op::WRITE) - before;
    // With a single write the number passed below would be 0, which names no write at all.
    ASSERT_GT(writes, 1);
    db.FailCall(FailingWalletDatabase::Op::WRITE, writes - 1);
    const UniValue error = CallError("f", "importpubkey", Params({Hex(NewKey().GetPubKey()), "", false}));
    EXPECT_EQ(error["message"].get_str(), "Error adding address to wallet");
    db.Heal();

    // With a healthy database the same imports succeed.
    for (const Case& c : cases) EXPECT_TRUE(Call("f", c.method, c.params).isNull()) << c.method;
    // Only an address, a script and a public key were imported, never a private key, so the wallet
    // can watch this address but not spend from it.
    EXPECT_EQ(w.OwnershipOfAddress(DestinationAddr(PKHash(pub))), OWN_WATCH_ONLY);
}

// An import's failed record write answers the import's own -4; a failed
// write of the wallet flags it rewrites after its records (the first failed
// write of the wallet, thrown from deep inside) answers the latch's -4 message,
// and so does every later change.
TEST_F(WalletRpcImport, FirstFailedWriteOfAnImportAnswersTheLatch)
{
    struct Case {
        int failing_write; //!< counted from the import's first: watch metadata, watch script, flags
        std::string message;
    };
    const Case cases[] = {
        {1, "Error adding address to wallet"},
        {2, "Error adding address to wallet"},
        {3, WALLET_WRITE_FAILED},
    };
    for (const auto& [kind, kind_name] : {std::pair{DatabaseKind::BerkeleyDB, "bdb"}, std::pair{DatabaseKind::SQLite, "sqlite"}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string{kind_name} + ", failing write " + std::to_string(c.failing_write));
            // Every case gets a new wallet, such as "latchbdb1" or "latchsqlite3". After one
            // failed write a wallet keeps answering with the latch's message, so a shared one
            // would hide the import's own message in the next case.
            const std::string name = "latch" + std::string{kind_name} + std::to_string(c.failing_write);
            auto failing = std::make_unique<FailingWalletDatabase>(wallet_test::CreateDatabase(kind, m_dir.path() / name));
            FailingWalletDatabase& db = *failing;
            AddLegacyWallet(name, std::move(failing));
            // Set only after the wallet is created, so that the writes of its setup are not
            // counted and number 1 is the first write of the import below.
            db.FailCall(FailingWalletDatabase::Op::WRITE, c.failing_write);
            EXPECT_EQ(TableCallError(name, "importpubkey", Params({Hex(NewKey().GetPubKey()), "", false})),
                      std::make_pair(int{RPC_WALLET_ERROR}, c.message));
            // A second import with another new key, before Heal. It gets the latch's message
            // whichever of the three writes failed, including the two cases where the first answer
            // was the import's own.
            EXPECT_EQ(TableCallError(name, "importpubkey", Params({Hex(NewKey().GetPubKey()), "", false})),
                      std::make_pair(int{RPC_WALLET_ERROR}, std::string{WALLET_WRITE_FAILED}));
            db.Heal();
        }
    }
}

TEST_F(WalletRpcImport, DescriptorWalletsAreRefused)
{
    std::shared_ptr<CWallet> d = wallet_test::OpenDescriptorWallet(*m_chain, "d", m_dir.path() / "d");
    ASSERT_TRUE(AddWallet(d));
    // This wallet was not made by AddLegacyWallet, so it is added by hand for the destructor to
    // unload.
    m_wallets.push_back(d);
    const CKey key = NewKey();
    const std::string address = DestinationToString(PKHash(key.GetPubKey()));
    UniValue request(UniValue::VOBJ);
    request.pushKV("scriptPubKey", ParseTestJson("{\"address\":\"" + address + "\"}"));
    request.pushKV("timestamp", "now");
    // The parameters are well formed for each command, so what is refused is the type of the
    // wallet and not the input.
    const std::pair<std::string, UniValue> calls[] = {
        {"importmulti", Params({Params({request})})},
        {"importprivkey", Params({EncodeSecret(key), "", false})},
        {"importaddress", Params({address, "", false})},
        {"importpubkey", Params({Hex(key.GetPubKey()), "", false})},
    };
    for (const auto& [method, params] : calls) {
        const UniValue error = CallError("d", method, params);
        EXPECT_EQ(error["code"].get_int(), RPC_WALLET_ERROR) << method;
        EXPECT_EQ(error["message"].get_str(), "This type of wallet does not support this command") << method;
    }
}

// Requests born before an unreadable block turn into failures; later and failed ones keep their results.
TEST_F(WalletRpcImport, MultiImportRescanOverAMissingBlockFileRewritesEarlyResults)
{
    AddLegacyWallet("w");
    int64_t tip_time{0};
    fs::path block_file;
    {
        LOCK(g_chain_mutex);
        tip_time = h.Tip()->GetBlockTime();
        // Only the file number matters for the path; the offset 0 is a filler.
        block_file = BlockFilePathFor(FlatFilePos(h.Tip()->nFile, 0));
    }
    // The result is asserted because the test means nothing if the file was not there to delete:
    // the rescan would then not meet the read error expected below.
    ASSERT_EQ(std::remove(block_file.string().c_str()), 0);

    const auto address_request = [](const std::string& address, const UniValue& timestamp) {
        UniValue r(UniValue::VOBJ);
        r.pushKV("scriptPubKey", ParseTestJson("{\"address\":\"" + address + "\"}"));
        r.pushKV("timestamp", timestamp);
        return r;
    };
    const std::string early = DestinationToString(PKHash(NewKey().GetPubKey()));
    const std::string late = DestinationToString(PKHash(NewKey().GetPubKey()));
    // Far outside the 7200 second margin named in the error message: 10 * 7200 is 72000 seconds
    // after the tip, so the unreadable block cannot matter to this key. The early request, with
    // timestamp 0, lies before every block.
    const int64_t late_time = tip_time + 10 * 7200;
    // Same address and timestamp as the first request, so it too falls in the range that could not
    // be read. It fails on its key first, and that error must not be replaced by the rescan's.
    UniValue bad = address_request(early, 0);
    bad.pushKV("keys", Params({"not a key"}));
    const UniValue result = Call("w", "importmulti", Params({Params({address_request(early, 0), address_request(late, late_time), bad})}));

    ASSERT_EQ(result.size(), 3u);
    EXPECT_FALSE(result[0]["success"].get_bool());
    // The failure replaces the whole entry, so no warnings from the import step are left beside
    // the error.
    EXPECT_FALSE(result[0].exists("warnings"));
    EXPECT_EQ(result[0]["error"]["code"].get_int(), RPC_MISC_ERROR);
    const std::string message = result[0]["error"]["message"].get_str();
    // Searching backwards from position 0 can match only at the very start, so this compares the
    // beginning of the message and leaves the rest of its wording open.
    EXPECT_EQ(message.rfind("Rescan failed for key with creation timestamp 0. There was an error reading a block from time " +
                                std::to_string(tip_time) + ", which is after or within 7200 seconds of key creation",
                            0),
              0u)
        << message;
    EXPECT_TRUE(result[1]["success"].get_bool());
    EXPECT_EQ(result[2]["error"]["message"].get_str(), "Invalid private key encoding");
    // The rewritten request stays imported.
    EXPECT_EQ(m_wallets[0]->OwnershipOfAddress(DestinationAddr(StringToDestination(early))), OWN_WATCH_ONLY);
}

// An abort during the import's rescan ends the call with -1; what was imported stays.
TEST_F(WalletRpcImport, AbortDuringTheRescanFailsTheCallAndKeepsTheImport)
{
    CWallet& w = AddLegacyWallet("w");
    // The flag is raised from the rescan's own progress report at 0 percent, so the abort arrives
    // when the rescan is already under way and the import before it is done.
    auto connection = w.ShowProgress.connect([&w](const std::string&, int percent) {
        if (percent == 0) w.m_abort_rescan = true;
    });
    // Each command imports a different key, so the ownership checks at the end show separately
    // that both imports were kept.
    const CKey key = NewKey();
    const CPubKey other = NewKey().GetPubKey();
    UniValue request(UniValue::VOBJ);
    request.pushKV("scriptPubKey", ParseTestJson("{\"address\":\"" + DestinationToString(PKHash(other)) + "\"}"));
    request.pushKV("timestamp", 0);
    const std::pair<std::string, UniValue> calls[] = {
        {"importprivkey", Params({EncodeSecret(key)})},
        {"importmulti", Params({Params({request})})},
    };
    for (const auto& [method, params] : calls) {
        const UniValue error = CallError("w", method, params);
        EXPECT_EQ(error["code"].get_int(), RPC_MISC_ERROR) << method;
        EXPECT_EQ(error["message"].get_str(), "Rescan aborted by user.") << method;
    }
    // Has to come before the last import of the test, whose rescan would otherwise be aborted by
    // the same handler.
    connection.disconnect();
    // The private key import makes its address spendable, while importmulti was given just an
    // address and so leaves a watch-only one.
    EXPECT_EQ(w.OwnershipOfAddress(DestinationAddr(PKHash(key.GetPubKey()))), OWN_SPENDABLE);
    EXPECT_EQ(w.OwnershipOfAddress(DestinationAddr(PKHash(other))), OWN_WATCH_ONLY);
    // The slot was given back: a later import rescans normally.
    EXPECT_TRUE(Call("w", "importpubkey", Params({Hex(other)})).isNull());
}

// While another rescan holds the wallet's slot, only imports that would rescan are refused.
TEST_F(WalletRpcImport, HeldRescanSlotRefusesOnlyRescanningImports)
{
    CWallet& w = AddLegacyWallet("w");
    // Stands in for a rescan running elsewhere. As a local of the test it is destroyed before the
    // fixture's destructor unloads the wallet it refers to.
    WalletRescanReserver other(w);
    ASSERT_TRUE(other.reserve());
    const auto address_request = [](const CPubKey& key) {
        UniValue r(UniValue::VOBJ);
        r.pushKV("scriptPubKey", ParseTestJson("{\"address\":\"" + DestinationToString(PKHash(key)) + "\"}"));
        r.pushKV("timestamp", "now");
        return r;
    };
    const CKey key = NewKey();
    const CPubKey pub = NewKey().GetPubKey();
    struct Case {
        std::string method;
        UniValue rescanning;
        UniValue quiet;
    };
    // Each pair is the same import with and without a rescan. Leaving the rescan option out counts
    // as asking for one, even for importmulti with timestamp "now". The null label in the
    // importpubkey case only fills the place before the rescan flag.
    const Case cases[] = {
        {"importmulti", Params({Params({address_request(pub)})}),
         Params({Params({address_request(pub)}), ParseTestJson(R"({"rescan": false})")})},
        {"importprivkey", Params({EncodeSecret(key)}), Params({EncodeSecret(key), "", false})},
        {"importaddress", Params({DestinationToString(PKHash(pub))}), Params({DestinationToString(PKHash(pub)), "", false})},
        {"importpubkey", Params({Hex(pub), UniValue(), true}), Params({Hex(pub), UniValue(), false})},
    };
    for (const Case& c : cases) {
        const UniValue error = CallError("w", c.method, c.rescanning);
        EXPECT_EQ(error["code"].get_int(), RPC_WALLET_ERROR) << c.method;
        EXPECT_EQ(error["message"].get_str(), "Wallet is currently rescanning. Abort existing rescan or wait.") << c.method;
        // Three of the cases use the same public key, so this also relies on importing a watched
        // address again being accepted.
        EXPECT_NO_THROW(Call("w", c.method, c.quiet)) << c.method;
    }
    EXPECT_EQ(w.OwnershipOfAddress(DestinationAddr(PKHash(key.GetPubKey()))), OWN_SPENDABLE);
    // Neither the refused imports nor the quiet ones may release a slot that belongs to someone
    // else.
    EXPECT_TRUE(other.isReserved());
}

} // namespace
