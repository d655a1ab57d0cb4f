/*
 * Implements JSON-RPC commands for inspecting and steering a node and for address, descriptor and
 * message-signing work. A command is a factory function returning an RPCHelpMan, which bundles its
 * help text, argument list, result layout and handler lambda. RegisterUtilityCommands puts the
 * factories into the command table; a handler then reads its arguments from the request, throws on
 * bad input and returns a UniValue. The handlers keep no state of their own: lasting effects go to
 * the logging setup, the mock clock and the scheduler.
 */
#include <rpc/misc.h>

#include <chainparams.h>
#include <httpserver.h>
#include <index/blockfilterindex.h>
#include <index/txindex.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <node/context.h>
#include <outputtype.h>
#include <pubkey.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <scheduler.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <support/lockedpool.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/message.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/time.h>

#include <univalue.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Used where the build has no glibc report. It never returns a string: the caller of "mallocinfo"
// gets an invalid-parameter error with the reason, while "stats" keeps working on the same build.
template <>
std::string HeapReportText<false>()
{
    throw RpcErrorObject(RPC_INVALID_PARAMETER, "mallocinfo is only available when compiled with glibc 2.10+");
}

#ifdef __GLIBC__
// Captures the XML that malloc_info writes by handing it a stream that grows a heap buffer. If
// there is no stream or no buffer, the result is the empty string rather than an exception.
template <>
std::string HeapReportText<true>()
{
    // open_memstream keeps the addresses of these two variables and updates them on a flush or
    // close, so they must live until after fclose.
    char* ptr = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&ptr, &size);
    if (f) {
        malloc_info(0, f);
        // Closing comes before the read because ptr and size are only dependable after a flush or
        // close. Read earlier, they could miss output that is still buffered.
        fclose(f);
        if (ptr) {
            std::string text(ptr, size);
            // Once the stream is closed the buffer belongs to the caller and comes from malloc, so
            // it is released with free, and only after the copy above is made.
            free(ptr);
            return text;
        }
    }
    return "";
}
#endif

namespace {

/** The parts of a request that handlers read, under the names their internal checks show. */
struct RequestView {
    // Both members are references, so a view owns nothing and must not outlive its request.
    // CHECK_NONFATAL turns its condition into text, so renaming a member also changes the message
    // of a failing check.
    const UniValue& params;
    const util::Ref& context;
};

// Builds the "locked" part of the getmemoryinfo reply. The keys have to match the result layout
// declared there.
UniValue LockedPoolJson()
{
    // One snapshot serves all the fields, so the numbers belong together. The struct keyword picks
    // the type Statistics, which shares its name with the method called on the right.
    const struct LockedPool::Statistics stats = ProcessLockedPool::Instance().Statistics();
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("used", uint64_t(stats.used));
    obj.pushKV("free", uint64_t(stats.free));
    obj.pushKV("total", uint64_t(stats.total));
    obj.pushKV("locked", uint64_t(stats.locked));
    obj.pushKV("chunks_used", uint64_t(stats.chunks_used));
    obj.pushKV("chunks_free", uint64_t(stats.chunks_free));
    return obj;
}

// Offers two separate reports, with mode as the switch. One reply is an object and the other a
// plain string, hence the two result layouts below. A new mode needs a branch in the handler, a
// line in the argument help and a result entry.
RPCHelpMan getmemoryinfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "getmemoryinfo",
        "Returns an object containing information about memory usage.\n",
        {
            {"mode", RPCArg::Type::TEXT, std::string{"\"stats\""},
             "determines what kind of information is returned.\n"
             "  - \"stats\" returns general statistics about memory usage in the daemon.\n"
             "  - \"mallocinfo\" returns an XML string describing low-level heap state (only available if compiled with glibc 2.10+)."},
        },
        std::vector<RPCResult>{
            RPCResult{"mode \"stats\"", Type::OBJ, "", "", {
                {Type::OBJ, "locked", "Information about locked memory manager", {
                    {Type::NUMBER, "used", "Number of bytes used"},
                    {Type::NUMBER, "free", "Number of bytes available in current arenas"},
                    {Type::NUMBER, "total", "Total number of bytes managed"},
                    {Type::NUMBER, "locked", "Amount of bytes that succeeded locking. If this number is smaller than total, locking pages failed at some point and key data could be swapped to disk."},
                    {Type::NUMBER, "chunks_used", "Number allocated chunks"},
                    {Type::NUMBER, "chunks_free", "Number unused chunks"},
                }},
            }},
            RPCResult{"mode \"mallocinfo\"", Type::TEXT, "", "\"<malloc version=\"1\">...\""},
        },
        RPCExampleText{CliHelpExample("getmemoryinfo", "") + JsonRpcHelpExample("getmemoryinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // UniValue gives null for an index past the end, so an omitted argument and an
            // explicit null both select "stats", the default declared above.
            const std::string mode = request.m_params[0].isNull() ? "stats" : request.m_params[0].get_str();
            if (mode == "stats") {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("locked", LockedPoolJson());
                return obj;
            }
            // No template argument is given, so HAVE_HEAP_REPORT decides at compile time which
            // specialisation runs.
            if (mode == "mallocinfo") return HeapReportText();
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "unknown mode " + mode);
        },
    };
}

// Switches the named categories in list order and throws at the first name the logger does not
// know. Names before it have already taken effect: for "http" followed by "bogus", http stays
// switched although the call fails. An empty list changes nothing.
void ApplyLogCategoryList(const UniValue& cats, bool enable)
{
    RADuz::Logger& logger = GetProcessLogger();
    for (size_t i = 0; i < cats.size(); ++i) {
        const std::string& name = cats[i].get_str();
        // The result is read as "name recognised". Special names such as "all" get no treatment
        // here; they are left to the logger.
        const bool known = enable ? logger.TurnOnCategory(name) : logger.TurnOffCategory(name);
        if (!known) throw RpcErrorObject(RPC_INVALID_PARAMETER, "unknown logging category " + name);
    }
}

// Joins the category names for the help text of logging(): a, b and c give "a, b, c", and no
// categories give an empty string.
std::string LogCategoryNames()
{
    std::string out;
    for (const LogCategoryState& c : GetProcessLogger().ListCategories()) {
        if (!out.empty()) out += ", ";
        out += c.category;
    }
    return out;
}

// With no lists given, the command only reports. The reply is read from the logger after both
// lists are applied, so it shows the resulting state and not an echo of the request.
RPCHelpMan logging()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "logging",
        "Gets and sets the logging configuration.\n"
        "When called without an argument, returns the list of categories with status that are currently being debug logged or not.\n"
        "When called with arguments, adds or removes categories from debug logging and return the lists above.\n"
        "The arguments are evaluated in order \"include\", \"exclude\".\n"
        "If an item is both included and excluded, it will thus end up being excluded.\n"
        "The valid logging categories are: " + LogCategoryNames() + "\n"
        "In addition, the following are available as category names with special meanings:\n"
        "  - \"all\",  \"1\" : represent all logging categories.\n"
        "  - \"none\", \"0\" : even if other logging categories are specified, ignore all of them.\n",
        {
            {"include", RPCArg::Type::ARR, RPCArg::Optional::OPTIONAL_MARKED, "The categories to add to debug logging", {
                {"include_category", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "the valid logging category"},
            }},
            {"exclude", RPCArg::Type::ARR, RPCArg::Optional::OPTIONAL_MARKED, "The categories to remove from debug logging", {
                {"exclude_category", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "the valid logging category"},
            }},
        },
        RPCResult{Type::OBJ_DYNAMIC_KEYS, "", "keys are the logging categories, and values indicates its status", {
            {Type::BOOLEAN, "category", "if being debug logged or not. false:inactive, true:active"},
        }},
        RPCExampleText{CliHelpExample("logging", "\"[\\\"all\\\"]\" \"[\\\"http\\\"]\"") +
                       JsonRpcHelpExample("logging", "[\"all\"], [\"libevent\"]")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            RADuz::Logger& logger = GetProcessLogger();
            // Saved before any change, so that both lists can be judged by their combined effect
            // below.
            const RADuz::CategoryBits before = logger.GetCategoryMask();
            // An omitted list is null, not an array, and is skipped. Include has to run before
            // exclude: that order makes exclude win for a name given in both, as the help text
            // promises.
            if (request.m_params[0].isArray()) ApplyLogCategoryList(request.m_params[0], true);
            if (request.m_params[1].isArray()) ApplyLogCategoryList(request.m_params[1], false);
            const RADuz::CategoryBits after = logger.GetCategoryMask();
            RADuz::CategoryBits libevent{0};
            // libevent has a logging switch of its own, touched only when its bit differs between
            // the masks. Take include "all" and exclude "libevent" from a mask of 0: the bit goes
            // on and off again, the masks agree on it, and no call is made. With include
            // "libevent" alone, the XOR leaves the bit set and the switch is turned on.
            if (LookupLogCategory("libevent", libevent) && ((before ^ after) & libevent)) {
                SetLibeventDebugLogging((after & libevent) != 0);
            }
            UniValue result(UniValue::VOBJ);
            for (const LogCategoryState& c : logger.ListCategories()) result.pushKV(c.category, c.active);
            return result;
        },
    };
}

// Gives an object with the index name as its one key, or an empty object when the filter names
// another index. The empty result lets getindexinfo merge every answer without testing for a match
// first.
UniValue IndexStatusJson(const IndexStatus& status, const std::string& filter)
{
    UniValue ret(UniValue::VOBJ);
    // An empty filter means no filter. Otherwise the full name must match: the filter "tx" leaves
    // out an index named "txindex".
    if (!filter.empty() && filter != status.name) return ret;
    UniValue entry(UniValue::VOBJ);
    entry.pushKV("synced", status.synced);
    entry.pushKV("best_block_height", status.best_block_height);
    ret.pushKV(status.name, entry);
    return ret;
}

// An index that is not running has no key in the reply, and a filter that matches nothing gives an
// empty object, not an error. Callers must test for the key.
RPCHelpMan getindexinfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "getindexinfo",
        "\nReturns the status of one or all available indices currently running in the node.\n",
        {
            {"index_name", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "Filter results for an index with a specific name."},
        },
        RPCResult{Type::OBJ_DYNAMIC_KEYS, "", "", {
            {Type::OBJ, "name", "The name of the index", {
                {Type::BOOLEAN, "synced", "Whether the index is synced or not"},
                {Type::NUMBER, "best_block_height", "The block height to which the index is synced"},
            }},
        }},
        RPCExampleText{CliHelpExample("getindexinfo", "") + JsonRpcHelpExample("getindexinfo", "") +
                       CliHelpExample("getindexinfo", "txindex") + JsonRpcHelpExample("getindexinfo", "txindex")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            UniValue result(UniValue::VOBJ);
            const std::string filter = request.m_params[0].isNull() ? "" : request.m_params[0].get_str();
            const NodeContext& node = RequireNodeContext(request.m_context);
            // The transaction index is optional, so the pointer is tested first. pushKVs copies
            // the keys into the result instead of nesting the partial object.
            if (node.txindex) result.pushKVs(IndexStatusJson(node.txindex->Summarize(), filter));
            // An empty list adds nothing. The names must differ for each index to keep its own key
            // in the merged object.
            for (BlockFilterIndex* index : node.filter_indexes) result.pushKVs(IndexStatusJson(index->Summarize(), filter));
            return result;
        },
    };
}

// Replaces the node's clock for tests. The chain check comes first, so on other networks the call
// fails before any argument is looked at.
RPCHelpMan setmocktime()
{
    return RPCHelpMan{
        "setmocktime",
        "\nSet the local time to given timestamp (-regtest only)\n",
        {
            {"timestamp", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED,
             EPOCH_TIME_TEXT + "\n"
             "Pass 0 to go back to using the system time."},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            if (!Params().IsMockableChain()) {
                throw std::runtime_error("setmocktime is for regression testing (-regtest mode) only");
            }
            // Changed while no other holder of the chain lock runs.
            LOCK(g_chain_mutex);
            CheckParamTypes(request.m_params, {UniValue::VNUM});
            const int64_t time = request.m_params[0].get_int64();
            // Zero is not negative and passes, which the help text needs for the return to system
            // time.
            if (time < 0) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Mocktime can not be negative: %s.", time));
            }
            // The chain lock is still held here and until the handler returns, so the node's clock
            // and those of the chain clients change as one step for anyone who takes the same
            // lock.
            SetMockTime(time);
            // The context may hold something other than a node, so its type is tested before Get.
            // Without a node only SetMockTime takes effect, and the call still succeeds.
            if (request.m_context.Has<NodeContext>()) {
                for (const auto& client : request.m_context.Get<NodeContext>().chain_client_list) client->setMockClock(time);
            }
            return NullUniValue;
        },
    };
}

// Moves the scheduler ahead without waiting, so tests can reach tasks that are due later. It does
// not set the mock clock; that is the job of setmocktime.
RPCHelpMan mockscheduler()
{
    return RPCHelpMan{
        "mockscheduler",
        "\nBump the scheduler into the future (-regtest only)\n",
        {
            {"delta_time", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "Number of seconds to forward the scheduler into the future."},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& req) -> UniValue {
            if (!Params().IsMockableChain()) {
                throw std::runtime_error("mockscheduler is for regression testing (-regtest mode) only");
            }
            const RequestView request{req.m_params, req.m_context};
            CheckParamTypes(request.params, {UniValue::VNUM});
            const int64_t delta_seconds = request.params[0].get_int64();
            // Both ends are included: 1 and 3600 pass, while 0, -5 and 3601 are refused. One call
            // thus moves the scheduler forward by an hour at most, and never back.
            if (delta_seconds <= 0 || delta_seconds > 3600) {
                throw std::runtime_error("delta_time must be between 1 and 3600 seconds (1 hr)");
            }
            // The checks follow the order of use: the context must hold a node before Get, and the
            // node must have a scheduler before the dereference. A failure is reported to the
            // caller as an internal bug instead of ending the process.
            CHECK_NONFATAL(request.context.Has<NodeContext>());
            NodeContext& node = request.context.Get<NodeContext>();
            CHECK_NONFATAL(node.scheduler);
            node.scheduler->MockForward(std::chrono::seconds(delta_seconds));
            return NullUniValue;
        },
    };
}

// Shared body of echo and echojson, which differ only in the name. The handler returns the
// parameters as they came, so a test can see how a client converted them: the string "5" stays a
// string and the number 5 a number.
RPCHelpMan echo(const std::string& name)
{
    std::vector<RPCArg> args;
    // Makes arg0 to arg9. RegisterUtilityCommands lists the same ten names and the handler uses
    // index 9, so a change of the count concerns all three places.
    for (int i = 0; i < 10; ++i) {
        args.emplace_back("arg" + std::to_string(i), RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_UNMARKED, "");
    }
    return RPCHelpMan{
        name,
        "\nSimply echo back the input arguments. This command is for testing.\n"
        "\nIt will return an internal bug report when arg9='trigger_internal_bug' is passed.\n"
        "\nThe difference between echo and echojson is that echojson has argument conversion enabled in the client-side table in "
        "vorn-cli and the GUI. There is no server-side difference.",
        std::move(args),
        RPCResult{RPCResult::Type::ELIDED, "", "Returns whatever was passed in"},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& req) -> UniValue {
            const RequestView request{req.m_params, req.m_context};
            // With fewer than ten arguments, index 9 gives null and the check is passed over.
            // Asking for a string first keeps get_str from throwing when arg9 is a number or an
            // array.
            if (request.params[9].isStr()) {
                CHECK_NONFATAL(request.params[9].get_str() != "trigger_internal_bug");
            }
            return request.params;
        },
    };
}

// The command table takes functions without parameters, so each name gets a small wrapper. Where
// the table says &echo, the expected pointer type selects this overload.
RPCHelpMan echo() { return echo("echo"); }
RPCHelpMan echojson() { return echo("echojson"); }

// --- Address, script and descriptor tools ---------------------------------

RPCHelpMan validateaddress()
{
    using Type = RPCResult::Type;
    // An address that does not parse is a normal answer here, not an error: the reply is then
    // isvalid false and nothing else. Callers must read isvalid before any other field.
    return RPCHelpMan{
        "validateaddress",
        "\nReturn information about the given vorn address.\n",
        {
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The vorn address to validate"},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::BOOLEAN, "isvalid", "If the address is valid or not. If not, this is the only property returned."},
            {Type::TEXT, "address", "The vorn address validated"},
            {Type::HEX_TEXT, "scriptPubKey", "The hex-encoded scriptPubKey generated by the address"},
            {Type::BOOLEAN, "isscript", "If the key is a script"},
            {Type::BOOLEAN, "iswitness", "If the address is a witness address"},
            {Type::NUMBER, "witness_version", /*optional=*/true, "The version number of the witness program"},
            {Type::HEX_TEXT, "witness_program", /*optional=*/true, "The hex value of the witness program"},
        }},
        RPCExampleText{CliHelpExample("validateaddress", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"") +
                       JsonRpcHelpExample("validateaddress", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const CTxDestination dest = StringToDestination(request.m_params[0].get_str());
            const bool valid = IsValidDestination(dest);
            UniValue ret(UniValue::VOBJ);
            ret.pushKV("isvalid", valid);
            if (valid) {
                // The address is written from the parsed destination and not copied from the
                // input, so the reply shows the encoder's own spelling.
                ret.pushKV("address", DestinationToString(dest));
                const CScript script = ScriptForDestination(dest);
                ret.pushKV("scriptPubKey", BytesToHex(script));
                ret.pushKVs(AddressDetailsJson(dest));
            }
            return ret;
        },
    };
}

// Works from public keys alone and stores nothing, as the key store is a local. The steps build on
// each other: keys are parsed, the destination is made from them, and the descriptor is worked out
// from the destination.
RPCHelpMan createmultisig()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "createmultisig",
        "\nCreates a multi-signature address with n signature of m keys required.\n"
        "It returns a json object with the address and redeemScript.\n",
        {
            {"nrequired", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "The number of required signatures out of the n keys."},
            {"keys", RPCArg::Type::ARR, RPCArg::Optional::REQUIRED, "The hex-encoded public keys.", {
                {"key", RPCArg::Type::HEX_TEXT, RPCArg::Optional::OPTIONAL_MARKED, "The hex-encoded public key"},
            }},
            {"address_type", RPCArg::Type::TEXT, std::string{"legacy"}, "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::TEXT, "address", "The value of the new multisig address."},
            {Type::HEX_TEXT, "redeemScript", "The string value of the hex-encoded redemption script."},
            {Type::TEXT, "descriptor", "The descriptor for this multisig"},
        }},
        RPCExampleText{
            "\nCreate a multisig address from 2 public keys\n" +
            CliHelpExample("createmultisig", "2 \"[\\\"03789ed0bb717d88f7d321a368d905e7430207ebbd82bd342cf11ae157a7ace5fd\\\",\\\"03dbc6764b8884a92e871274b87583e6d5c2a58819473e17e107ef3f6aa5a61626\\\"]\"") +
            "\nAs a JSON-RPC call\n" +
            JsonRpcHelpExample("createmultisig", "2, \"[\\\"03789ed0bb717d88f7d321a368d905e7430207ebbd82bd342cf11ae157a7ace5fd\\\",\\\"03dbc6764b8884a92e871274b87583e6d5c2a58819473e17e107ef3f6aa5a61626\\\"]\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const int required = request.m_params[0].get_int();
            const UniValue& keys = request.m_params[1].get_array();
            std::vector<CPubKey> pubkeys;
            // The keys reach the script builder in the order given, so the same keys in another
            // order can give another address.
            for (size_t i = 0; i < keys.size(); ++i) {
                const std::string& text = keys[i].get_str();
                // A compressed key is 33 bytes, thus 66 hex digits, and an uncompressed one 65
                // bytes, thus 130. A text of 64 digits is turned away here. Whether the bytes form
                // a real key is not tested by this line.
                if (!IsHexString(text) || (text.size() != 66 && text.size() != 130)) {
                    throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Invalid public key: %s\n.", text));
                }
                pubkeys.push_back(PubKeyFromHex(text));
            }
            // Matches the "legacy" default in the argument list; the two must be changed together.
            // An unknown name throws below instead of falling back to this value.
            OutputType output_type = OutputType::LEGACY;
            if (!request.m_params[2].isNull()) {
                if (!OutputTypeFromName(request.m_params[2].get_str(), output_type)) {
                    throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                         strprintf("Unknown address type '%s'", request.m_params[2].get_str()));
                }
            }
            // Carries the scripts from BuildMultisigDestination to DeduceDescriptor. The
            // destination alone is not enough for a descriptor, since for these address types it
            // holds only a hash of the script.
            FillableSigningProvider keystore;
            CScript redeem_script;
            const CTxDestination dest = BuildMultisigDestination(required, pubkeys, output_type, keystore, redeem_script);
            const std::unique_ptr<Descriptor> descriptor = DeduceDescriptor(DestinationAddr(dest), keystore);

            UniValue result(UniValue::VOBJ);
            result.pushKV("address", DestinationToString(dest));
            result.pushKV("redeemScript", BytesToHex(redeem_script));
            result.pushKV("descriptor", descriptor->ToDescriptorString());
            return result;
        },
    };
}

// The reply mixes two sources: descriptor comes from the parsed object, while checksum is worked
// out from the text as typed. If the input is not in canonical form, the checksum need not fit the
// descriptor shown beside it.
RPCHelpMan getdescriptorinfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "getdescriptorinfo",
        "\nAnalyses a descriptor.\n",
        {
            {"descriptor", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The descriptor."},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::TEXT, "descriptor", "The descriptor in canonical form, without private keys"},
            {Type::TEXT, "checksum", "The checksum for the input descriptor"},
            {Type::BOOLEAN, "isrange", "Whether the descriptor is ranged"},
            {Type::BOOLEAN, "issolvable", "Whether the descriptor is solvable"},
            {Type::BOOLEAN, "hasprivatekeys", "Whether the input descriptor contained at least one private key"},
        }},
        RPCExampleText{"Analyse a descriptor\n" +
                       CliHelpExample("getdescriptorinfo", "\"wpkh([d34db33f/84h/0h/0h]0279be667ef9dcbbac55a06295Ce870b07029Bfcdb2dce28d959f2815b16f81798)\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR});
            // Parsing puts the private keys it meets into this provider, which is how
            // hasprivatekeys is known afterwards. The printed descriptor could not tell, because
            // it leaves them out.
            FlatSigningProvider provider;
            std::string error;
            const std::string& text = request.m_params[0].get_str();
            const std::unique_ptr<Descriptor> desc = ParseDescriptorString(text, provider, error, false);
            // A null result means the text did not parse, and the parser's reason in error becomes
            // the message.
            if (!desc) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, error);

            UniValue result(UniValue::VOBJ);
            result.pushKV("descriptor", desc->ToDescriptorString());
            result.pushKV("checksum", DescriptorChecksumOf(text));
            result.pushKV("isrange", desc->IsRanged());
            result.pushKV("issolvable", desc->CanSolve());
            result.pushKV("hasprivatekeys", !provider.keys.empty());
            return result;
        },
    };
}

// Derives the addresses for each index of a range. The call fails at the first index that cannot
// be expanded or has no address, so a caller never gets a partial list.
RPCHelpMan deriveaddresses()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "deriveaddresses",
        "\nDerives one or more addresses corresponding to an output descriptor.\n"
        "Examples of output descriptors are:\n"
        "    pkh(<pubkey>)                        P2PKH outputs for the given pubkey\n"
        "    wpkh(<pubkey>)                       Native segwit P2PKH outputs for the given pubkey\n"
        "    sh(multi(<n>,<pubkey>,<pubkey>,...)) P2SH-multisig outputs for the given threshold and pubkeys\n"
        "    raw(<hex script>)                    Outputs whose scriptPubKey equals the specified hex scripts\n"
        "\nIn the above, <pubkey> either refers to a fixed public key in hexadecimal notation, or to an xpub/xprv optionally followed by one\n"
        "or more path elements separated by \"/\", where \"h\" represents a hardened child key.\n",
        {
            {"descriptor", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The descriptor."},
            {"range", RPCArg::Type::INDEX_RANGE, RPCArg::Optional::OPTIONAL_MARKED, "If a ranged descriptor is used, this specifies the end or the range (in [begin,end] notation) to derive."},
        },
        RPCResult{Type::ARR, "", "", {
            {Type::TEXT, "address", "the derived addresses"},
        }},
        RPCExampleText{"First three native segwit receive addresses\n" +
                       CliHelpExample("deriveaddresses", "\"wpkh([d34db33f/84h/0h/0h]xpub6DJ2dNUysrn5Vt36jH2KLBT2i1auw1tTSSomg8PhqNiUtx8QX2SvC9nrHu81fT41fvDUnhMjEzQgXnQjKEu3oaqMSzhSrHMxyyoEAmUHQbY/0/*)#cjjspncu\" \"[0,2]\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // The default-made ExpectedJsonType sets no type for the second argument, because a
            // range may be a number or a [begin,end] array. DescriptorRangeFromValue deals with
            // its form.
            CheckParamTypes(request.m_params, {UniValue::VSTR, ExpectedJsonType{}});
            const std::string& text = request.m_params[0].get_str();
            // Both ends start at 0, so a descriptor without a range goes through the loop below
            // once, with index 0.
            int64_t range_begin = 0;
            int64_t range_end = 0;
            if (request.m_params.size() >= 2 && !request.m_params[1].isNull()) {
                std::tie(range_begin, range_end) = DescriptorRangeFromValue(request.m_params[1]);
            }

            FlatSigningProvider key_provider;
            std::string error;
            const std::unique_ptr<Descriptor> desc = ParseDescriptorString(text, key_provider, error, true);
            if (!desc) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, error);
            // A range for a fixed descriptor is refused, since the index would make no difference.
            // These tests need the parsed descriptor, so a parse error is reported first.
            if (!desc->IsRanged() && request.m_params.size() > 1) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Range should not be specified for an un-ranged descriptor");
            }
            if (desc->IsRanged() && request.m_params.size() == 1) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Range must be specified for a ranged descriptor");
            }

            UniValue addresses(UniValue::VARR);
            std::vector<DestinationAddr> outputs;
            // Both ends are included: [0,2] runs for 0, 1 and 2 and gives three addresses when
            // each index has one output.
            for (int64_t i = range_begin; i <= range_end; ++i) {
                // key_provider keeps what was learned while parsing and serves all indexes. This
                // second provider only receives what one expansion finds and is dropped after it.
                FlatSigningProvider provider;
                // Without the clear, outputs from the index before could be listed again.
                outputs.clear();
                // Hardened steps below an extended public key can be parsed but not expanded, as
                // they need the private key.
                if (!desc->ExpandOutputs(static_cast<int>(i), key_provider, outputs, provider)) {
                    throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Cannot derive script without private keys");
                }
                for (const DestinationAddr& output : outputs) {
                    CTxDestination dest;
                    // Some scripts, such as an arbitrary raw(...) script, have no address form, so
                    // this can fail even when the expansion worked.
                    if (!output.ToDestination(dest)) {
                        throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Descriptor does not have a corresponding address");
                    }
                    addresses.push_back(DestinationToString(dest));
                }
            }
            if (addresses.empty()) throw RpcErrorObject(RPC_MISC_ERROR, "Unexpected empty result");
            return addresses;
        },
    };
}

// --- Message signing ------------------------------------------------------

RPCHelpMan verifymessage()
{
    // Input that cannot be checked, such as a bad address or broken base64, throws. A well-formed
    // signature that does not fit the address and message returns false, so a client can tell the
    // two apart.
    return RPCHelpMan{
        "verifymessage",
        "\nVerify a signed message\n",
        {
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The vorn address to use for the signature."},
            {"signature", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The signature provided by the signer in base 64 encoding (see signmessage)."},
            {"message", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The message that was signed."},
        },
        RPCResult{RPCResult::Type::BOOLEAN, "", "If the signature is verified or not."},
        RPCExampleText{
            "\nUnlock the wallet for 30 seconds\n" + CliHelpExample("walletpassphrase", "\"mypassphrase\" 30") +
            "\nCreate the signature\n" + CliHelpExample("signmessage", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\" \"my message\"") +
            "\nVerify the signature\n" + CliHelpExample("verifymessage", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\" \"signature\" \"my message\"") +
            "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("verifymessage", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\", \"signature\", \"my message\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            LOCK(g_chain_mutex);
            const std::string address = request.m_params[0].get_str();
            const std::string signature = request.m_params[1].get_str();
            const std::string message = request.m_params[2].get_str();
            switch (VerifyTextMessage(address, signature, message)) {
            case MessageCheckResult::INVALID_ADDRESS:
                throw RpcErrorObject(RPC_TYPE_ERROR, "Invalid address");
            case MessageCheckResult::ADDRESS_NOT_KEY:
                throw RpcErrorObject(RPC_TYPE_ERROR, "Address does not refer to key");
            case MessageCheckResult::MALFORMED_SIGNATURE:
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Malformed base64 encoding");
            case MessageCheckResult::KEY_NOT_RECOVERED:
            case MessageCheckResult::NOT_SIGNED:
                return false;
            case MessageCheckResult::VALID:
                return true;
            }
            // Only met if the enum holds a value without a case above. Having no default label
            // lets compilers warn when an enumerator is added.
            return false;
        },
    };
}

// Signs with a key passed in the request, so no wallet or node context is used. The base64 result
// is what verifymessage takes as its signature argument.
RPCHelpMan signmessagewithprivkey()
{
    return RPCHelpMan{
        "signmessagewithprivkey",
        "\nSign a message with the private key of an address\n",
        {
            {"privkey", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The private key to sign the message with."},
            {"message", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The message to create a signature of."},
        },
        RPCResult{RPCResult::Type::TEXT, "signature", "The signature of the message encoded in base 64"},
        RPCExampleText{
            "\nCreate the signature\n" + CliHelpExample("signmessagewithprivkey", "\"privkey\" \"my message\"") +
            "\nVerify the signature\n" + CliHelpExample("verifymessage", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\" \"signature\" \"my message\"") +
            "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("signmessagewithprivkey", "\"privkey\", \"my message\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::string privkey = request.m_params[0].get_str();
            const std::string message = request.m_params[1].get_str();
            // Bad text shows up as a key that is not valid, so IsValid must be asked before
            // signing.
            const CKey key = ParseSecretString(privkey);
            if (!key.IsValid()) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
            std::string signature;
            if (!SignTextMessage(key, message, signature)) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Sign failed");
            return signature;
        },
    };
}

} // namespace

// The names in braces give the arguments in positional order and have to agree with the list that
// each function declares.
void RegisterUtilityCommands(CRPCCommandTable& table)
{
    // The table receives the address of each entry, so the array is static: entries on the stack
    // would be gone once this function returns.
    static const CRPCCommand commands[] = {
        {"control", "getmemoryinfo", &getmemoryinfo, {"mode"}},
        {"control", "logging", &logging, {"include", "exclude"}},
        {"util", "validateaddress", &validateaddress, {"address"}},
        {"util", "createmultisig", &createmultisig, {"nrequired", "keys", "address_type"}},
        {"util", "deriveaddresses", &deriveaddresses, {"descriptor", "range"}},
        {"util", "getdescriptorinfo", &getdescriptorinfo, {"descriptor"}},
        {"util", "verifymessage", &verifymessage, {"address", "signature", "message"}},
        {"util", "signmessagewithprivkey", &signmessagewithprivkey, {"privkey", "message"}},
        {"util", "getindexinfo", &getindexinfo, {"index_name"}},
        {"hidden", "setmocktime", &setmocktime, {"timestamp"}},
        {"hidden", "mockscheduler", &mockscheduler, {"delta_time"}},
        {"hidden", "echo", &echo, {"arg0", "arg1", "arg2", "arg3", "arg4", "arg5", "arg6", "arg7", "arg8", "arg9"}},
        {"hidden", "echojson", &echojson, {"arg0", "arg1", "arg2", "arg3", "arg4", "arg5", "arg6", "arg7", "arg8", "arg9"}},
    };
    for (const auto& c : commands) table.appendCommand(c.name, &c);
}
