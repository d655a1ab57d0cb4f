// JSON-RPC request bodies as the HTTP front end takes them: single requests
// and batches parsed, looked up in the command table and dispatched (named
// arguments turned positional, argument checks, the handlers) against a small
// regtest chain with a mempool, for the commands that change nothing; other
// registered commands are only parsed. The client side runs too: the text
// argument conversion table, reply sorting and the argument helpers.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <node/context.h>
#include <rpc/client.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <test/util/chain_guards.h>
#include <test/util/regtest_harness.h>
#include <txmempool.h>
#include <util/ref.h>
#include <util/time.h>
#include <validation.h>

#include <univalue.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

//! Registered commands that only read; every other registered command is never run.
const std::set<std::string> RUNNABLE{
    "getblockchaininfo", "getchaintxstats", "getblockstats", "getbestblockhash", "getblockcount", "getblock",
    "getblockhash", "getblockheader", "getchaintips", "getdifficulty", "getmempoolancestors", "getmempooldescendants",
    "getmempoolentry", "getmempoolinfo", "getrawmempool", "gettxout", "getblockfilter",
    "getrawtransaction", "createrawtransaction", "decoderawtransaction", "decodescript", "combinerawtransaction",
    "signrawtransactionwithkey", "testmempoolaccept", "decodepsbt", "combinepsbt", "finalizepsbt", "createpsbt",
    "converttopsbt", "utxoupdatepsbt", "joinpsbts", "analyzepsbt", "gettxoutproof", "verifytxoutproof",
    "getconnectioncount", "getpeerinfo", "getaddednodeinfo", "getnettotals", "getnetworkinfo", "listbanned",
    "getnodeaddresses", "getnetworkhashps", "getmininginfo", "estimatesmartfee", "estimaterawfee",
    "validateaddress", "createmultisig", "deriveaddresses", "getdescriptorinfo", "verifymessage",
    "signmessagewithprivkey", "getindexinfo", "getmemoryinfo", "getrpcinfo", "help", "uptime",
};

// Gathers what dispatch needs: the node context, a chain with a few mined blocks and the names in
// the command table. Members initialise in declaration order, so node exists before context is
// made to refer to it.
struct Setup {
    NodeContext node;
    regtest::RegtestHarness h;
    util::Ref context{node};
    std::set<std::string> registered;
    Setup()
    {
        node.mempool = std::make_unique<CTxMemPool>();
        node.chainman = &g_chainman;
        // The chainstate gets a raw pointer while node keeps ownership, so the pool must not be
        // replaced in node alone. It is set before mining, so the blocks are added with the pool
        // already attached.
        h.Chainstate().m_tx_pool = node.mempool.get();
        h.Mine(3);
        RegisterBlockchainCommands(g_rpc_table);
        RegisterNetRpcCommands(g_rpc_table);
        RegisterUtilityCommands(g_rpc_table);
        RegisterMiningCommands(g_rpc_table);
        RegisterRawTransactionRpcCommands(g_rpc_table);
        if (RpcWarmupStatus()) SetRPCWarmupFinished();
        // The names are copied only after every Register call above. A command added to the table
        // later would be missing here, and Runnable would take it for an unknown name and let it
        // execute.
        for (const std::string& name : g_rpc_table.commandNames()) registered.insert(name);
    }
    // True for a listed command and also for a name the table does not hold: "nosuchcommand" has
    // no handler to run, and passing it on exercises the failed lookup. Only registered names
    // outside RUNNABLE are held back.
    bool Runnable(const std::string& method) const { return RUNNABLE.count(method) || !registered.count(method); }
};

Setup& TheSetup() { return FuzzSetup<Setup>(); }

FuzzSeeds MakeSeeds()
{
    const std::string genesis = TheSetup().h.Params().GenesisBlock().GetHash().ToHexText();
    const char* const bodies[] = {
        R"J({"jsonrpc":"1.0","id":1,"method":"getblockchaininfo","params":[]})J",
        R"J({"id":"a","method":"getblockhash","params":[2]})J",
        R"J({"method":"getblockheader","params":{"blockhash":"@G@","verbose":false}})J",
        R"J({"method":"getblock","params":["@G@",2]})J",
        R"J([{"id":1,"method":"getblockcount"},{"id":2,"method":"getbestblockhash"},{"id":3,"method":"nosuchcommand"}])J",
        R"J({"method":"createrawtransaction","params":[[{"txid":"@G@","vout":0}],[{"data":"00ff"},{"bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080":"0.5"}],0,true]})J",
        R"J({"method":"decodescript","params":["76a914000000000000000000000000000000000000000088ac"]})J",
        R"J({"method":"estimatesmartfee","params":{"conf_target":6,"estimate_mode":"CONSERVATIVE"}})J",
        R"J({"method":"createmultisig","params":[1,["02b4632d08485ff1df2db55b9dafd23347d1c47a457072a1e87be26896549a8737"],"bech32"]})J",
        R"J({"method":"getdescriptorinfo","params":["wpkh(02b4632d08485ff1df2db55b9dafd23347d1c47a457072a1e87be26896549a8737)"]})J",
        R"J({"method":"deriveaddresses","params":["wpkh(tpubD6NzVbkrYhZ4WaWSyoBvQwbpLkojyoTZPRsgXELWz3Popb3qkjcJyJUGLnL4qHHoQvao8ESaAstxYSnhyswJ76uZPJL7vG7xSMnMtCAqhyz/0/*)",[0,2]]})J",
        R"J({"method":"help","params":["getblock"]})J",
        R"J({"method":"gettxout","params":["@G@",0,true]})J",
        R"J({"method":"testmempoolaccept","params":[["0200000000010000000000"]]})J",
        R"J({"method":"getrawmempool","params":[true,false]})J",
        R"J({"method":"getblockstats","params":[1,["height","totalfee"]]})J",
        R"J({"method":"estimaterawfee","params":[2,0.95]})J",
        R"J({"method":"getchaintxstats","params":{"nblocks":2}})J",
        R"J({"method":"stop"})J",
        R"J([1,"x",{"method":"uptime"}])J",
    };
    FuzzSeeds seeds;
    int i = 0;
    for (const char* body : bodies) {
        std::string text = body;
        // Each pass searches from the start again. The loop ends because the hash is plain hex and
        // cannot bring back the mark; in the getblock body the three characters @G@ become 64 hex
        // digits.
        for (size_t at; (at = text.find("@G@")) != std::string::npos;) text.replace(at, 3, genesis);
        seeds.emplace_back("request_" + std::to_string(i++), SeedBytes(text));
    }
    return seeds;
}

/** The text forms the command-line client would have been given for params. */
std::vector<std::string> ArgTexts(const UniValue& params)
{
    std::vector<std::string> out;
    if (!params.isArray() && !params.isObject()) return out;
    // Strings go out bare and everything else as JSON, as they would be typed: "abc" gives abc,
    // while [0,2] and true keep their JSON form. For an object this walks the values in the same
    // order as getKeys().
    for (size_t i = 0; i < params.size(); ++i) out.push_back(params[i].isStr() ? params[i].get_str() : params[i].write());
    return out;
}

// Feeds one request through the client's argument conversion. It never dispatches, so it is called
// without asking Runnable, and commands that must not execute still get their arguments converted.
void ClientSide(const UniValue& request)
{
    if (!request.isObject()) return;
    const UniValue& method = find_value(request, "method");
    if (!method.isStr()) return;
    const UniValue& params = find_value(request, "params");
    const std::vector<std::string> args = ArgTexts(params);
    // A runtime_error is the accepted way to refuse an argument. Any other exception type is not
    // caught here or in the caller, and so ends the run as a failure.
    try {
        (void)ConvertPositionalArgs(method.get_str(), args);
    } catch (const std::runtime_error&) {
    }
    if (params.isObject()) {
        std::vector<std::string> named;
        const std::vector<std::string>& keys = params.getKeys();
        // Indexing args by key position is in range because ArgTexts returns one text per member
        // of an object. Params of {"nblocks":2} become the single text nblocks=2.
        for (size_t i = 0; i < keys.size(); ++i) named.push_back(keys[i] + "=" + args[i]);
        try {
            (void)ConvertNamedArgs(method.get_str(), named);
        } catch (const std::runtime_error&) {
        }
    }
    for (size_t i = 0; i < args.size(); ++i) (void)ConvertsParamPosition(method.get_str(), int(i));
}

// Tries every positional argument against every helper whatever its type, so that values of the
// wrong kind reach each one. Named or absent params are left out by the array check.
void ArgumentHelpers(const UniValue& params)
{
    if (!params.isArray()) return;
    for (size_t i = 0; i < params.size(); ++i) {
        const UniValue& v = params[i];
        // Each call gets its own guard, so a refusal by one helper does not keep the value from
        // the next. Two handlers are needed because RPC errors are thrown as UniValue, which does
        // not derive from std::exception.
        const auto attempt = [](const auto& fn) {
            try {
                fn();
            } catch (const UniValue&) {
            } catch (const std::exception&) {
            }
        };
        attempt([&] { (void)ParseAmountValue(v); });
        attempt([&] { (void)HashFromValue(v, "hash"); });
        attempt([&] { (void)HexBytesFromValue(v, "data"); });
        attempt([&] { (void)ConfTargetFromValue(v, 1008); });
        attempt([&] { (void)DescriptorRangeFromValue(v); });
        attempt([&] { (void)ParseJsonScalar(v.isStr() ? v.get_str() : v.write()); });
        if (v.isObject()) attempt([&] { (void)HashFromObjectKey(v, "txid"); });
    }
}

//! The body being run: a message may repeat its text.
std::string g_body;

/** Whether an error message reports a failed internal check (and does not merely repeat the request). */
bool InternalBug(const std::string& message)
{
    const std::string marker = "Internal bug detected";
    // The second search keeps an echo from counting: a request whose method name is the marker
    // text may get it back in its error message without any check having failed.
    return message.find(marker) != std::string::npos && g_body.find(marker) == std::string::npos;
}

/** Runs one parsed request object as the HTTP front end would; returns the reply text. */
std::string Single(const Setup& setup, const UniValue& value)
{
    // Declared outside the try so that both handlers can still read m_id, with whatever
    // ParseRequest had stored before it threw.
    JSONRPCRequest request(setup.context);
    try {
        request.ParseRequest(value);
        // The method name is known only once ParseRequest has run. An empty string tells the
        // caller that nothing was dispatched, so there is no reply to parse.
        if (!setup.Runnable(request.m_method)) return {};
        const UniValue result = g_rpc_table.dispatch(request);
        return JsonRpcReplyText(result, NullUniValue, request.m_id);
    } catch (const UniValue& error) {
        FUZZ_ASSERT(error.isObject());
        // A failed internal check is a bug of ours, whatever the request.
        FUZZ_ASSERT(!InternalBug(find_value(error, "message").getValStr()));
        return JsonRpcReplyText(NullUniValue, error, request.m_id);
    } catch (const std::exception& e) {
        // Other standard exceptions are answered as a parse error carrying their text, so a throw
        // of this kind gives an ordinary reply and does not end the run.
        return JsonRpcReplyText(NullUniValue, RpcErrorObject(RPC_PARSE_ERROR, e.what()), request.m_id);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    Setup& setup = TheSetup();
    SetMockTime(0);

    // Must be set before anything is dispatched, since InternalBug compares error messages with
    // this text in both the single and the batch path.
    g_body = FuzzText(data, size);
    UniValue value;
    if (!value.read(g_body)) return 0;

    if (value.isObject()) {
        ClientSide(value);
        ArgumentHelpers(find_value(value, "params"));
        const std::string reply = Single(setup, value);
        if (!reply.empty()) {
            UniValue parsed;
            FUZZ_ASSERT(parsed.read(reply));
        }
    } else if (value.isArray()) {
        // One registered command outside RUNNABLE holds back the whole batch, because
        // ExecuteRpcBatch is handed the full array and entries cannot be filtered one by one.
        // Entries without a string method leave the flag alone.
        bool runnable = true;
        for (size_t i = 0; i < value.size(); ++i) {
            ClientSide(value[i]);
            // Entries that are not objects stay in the batch on purpose:
            // [1,"x",{"method":"uptime"}] is still run and exercises the per-entry errors.
            if (!value[i].isObject()) continue;
            const UniValue& method = find_value(value[i], "method");
            if (method.isStr() && !setup.Runnable(method.get_str())) runnable = false;
        }
        if (runnable) {
            JSONRPCRequest request(setup.context);
            const std::string reply = ExecuteRpcBatch(request, value);
            UniValue parsed;
            // Every entry must be answered, malformed ones included, so the batch of 1, "x" and
            // uptime has to give three replies. An empty batch that gets here must give an empty
            // array.
            FUZZ_ASSERT(parsed.read(reply) && parsed.isArray() && parsed.size() == value.size());
            for (size_t i = 0; i < parsed.size(); ++i) {
                const UniValue& error = find_value(parsed[i], "error");
                // A successful reply has no error object, so only failed entries are searched for
                // the marker.
                if (error.isObject()) FUZZ_ASSERT(!InternalBug(find_value(error, "message").getValStr()));
            }
            try {
                (void)SortBatchRepliesById(parsed);
            } catch (const std::runtime_error&) {
            }
        }
        // The request array itself is also sorted as if it were a server's answer, even when the
        // batch was not run. This gives the sorter ids and shapes that real replies would not
        // have.
        try {
            (void)SortBatchRepliesById(value);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
