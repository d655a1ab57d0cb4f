// The utility command group: memory, logging, mock time, scheduler, echo,
// address and descriptor tools and message signing, called through a table.
#include <rpc/misc.h>

#include <key.h>
#include <key_io.h>
#include <logging.h>
#include <pubkey.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <scheduler.h>
#include <script/descriptor.h>
#include <script/standard.h>
#include <test/util/chain_guards.h>
#include <test/util/ecc.h>
#include <test/util/rpc_error.h>
#include <test/util/rpc_table.h>
#include <test/util/state_guards.h>
#include <util/strencodings.h>
#include <util/time.h>

#include <mw/models/wallet/StealthAddress.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using Keys = std::vector<std::string>;
using Error = std::pair<int, std::string>;

// Calls the utility commands through a table of their own. Regtest is selected before the table is
// made and stays selected for the test, except where a test puts a main chain guard on top for a
// while.
class RpcMisc : public ::testing::Test
{
protected:
    RpcMisc() { EnsureEccStarted(); }

    // Gives the error code and message of a call as one pair, so that both are compared at once.
    // The params argument is JSON text.
    Error ErrorOf(const std::string& method, const std::string& params)
    {
        return RpcErrorOf([&] { rpc.Call(method, params); });
    }

    ChainParamsGuard chain{"regtest"};
    TestRpcTable rpc{RegisterUtilityCommands};
};

// Derives a repeatable public key from a secret of 32 equal bytes. The hex has 66 digits for a
// compressed key and 130 for an uncompressed one. A fill of 0 must not be used, as zero is not a
// valid private key.
std::string PubHex(unsigned char fill, bool compressed)
{
    CKey key;
    const std::vector<unsigned char> secret(32, fill);
    key.Set(secret.begin(), secret.end(), compressed);
    const CPubKey pub = key.GetPubKey();
    return BytesToHex(Span<const uint8_t>(pub.data(), pub.size()));
}

/** A JSON array of count keys of the given form. */
std::string KeyArray(int count, bool compressed)
{
    // Fills start at 1 to avoid the zero secret, and each key differs from the others. A count of
    // 2 gives ["k1","k2"] and a count of 0 gives []. The count has to stay below 256, where the
    // fill byte would wrap round to 0.
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? ",\"" : "\"") + PubHex(static_cast<unsigned char>(i + 1), compressed) + "\"";
    return out + "]";
}

// Hidden commands are left out of the full listing but can still be asked for by name. The search
// looks for substrings, so a listed command whose name or text contained "echo" would also make
// the second loop fail.
TEST_F(RpcMisc, TableKeepsHiddenCommandsOutOfTheListing)
{
    const std::string listing = rpc.table.helpText("", JSONRPCRequest(util::Ref{}));
    for (const char* name : {"getmemoryinfo", "logging", "validateaddress", "createmultisig", "deriveaddresses",
                             "getdescriptorinfo", "verifymessage", "signmessagewithprivkey", "getindexinfo"}) {
        EXPECT_NE(listing.find(name), std::string::npos) << name;
    }
    for (const char* name : {"setmocktime", "mockscheduler", "echo"}) {
        EXPECT_EQ(listing.find(name), std::string::npos) << name;
        EXPECT_NE(rpc.table.helpText(name, JSONRPCRequest(util::Ref{})).find(name), std::string::npos) << name;
    }
}

// Calling without a mode gives the same shape as "stats", and mode names are case sensitive, as
// "Stats" shows.
TEST_F(RpcMisc, MemoryInfoModes)
{
    const UniValue stats = rpc.Call("getmemoryinfo");
    EXPECT_EQ(stats.getKeys(), Keys{"locked"});
    EXPECT_EQ(stats["locked"].getKeys(), (Keys{"used", "free", "total", "locked", "chunks_used", "chunks_free"}));
    EXPECT_EQ(rpc.Call("getmemoryinfo", "[\"stats\"]").getKeys(), Keys{"locked"});
    EXPECT_EQ(ErrorOf("getmemoryinfo", "[\"Stats\"]"), Error(RPC_INVALID_PARAMETER, "unknown mode Stats"));

    // The heap report depends on the C library, so this part runs only where it is available. The
    // template argument false below selects the other branch directly, which lets any build test
    // its error.
    if (HAVE_HEAP_REPORT) {
        const std::string report = rpc.Call("getmemoryinfo", "[\"mallocinfo\"]").get_str();
        EXPECT_EQ(report.rfind("<malloc version=\"1\">", 0), 0u) << report.substr(0, 40);
    }
    // The branch of builds whose C library has no heap report.
    EXPECT_EQ(RpcErrorOf([] { HeapReportText<false>(); }),
              Error(RPC_INVALID_PARAMETER, "mallocinfo is only available when compiled with glibc 2.10+"));
}

// The first list switches categories on, then the second switches categories off. Changes last
// from call to call, so the test clears the categories again wherever a case needs an empty start.
// The guard is there because the logger is shared by the whole process.
TEST_F(RpcMisc, LoggingIncludeAndExcludeLists)
{
    LogCategoriesGuard restore(0);
    RADuz::Logger& logger = GetProcessLogger();
    logger.ClearCategoryBits(RADuz::ALL);
    // Collects the names whose value is true, in the order of the listing. Every logging call
    // returns the full state, so the result of a changing call can be checked directly.
    const auto active = [](const UniValue& result) {
        Keys on;
        for (const std::string& key : result.getKeys()) {
            if (result[key].get_bool()) on.push_back(key);
        }
        return on;
    };

    const UniValue listing = rpc.Call("logging");
    ASSERT_EQ(listing.size(), 22u);
    EXPECT_EQ(listing.getKeys().front(), "net");
    EXPECT_EQ(listing.getKeys().back(), "validation");
    EXPECT_TRUE(active(listing).empty());

    EXPECT_EQ(active(rpc.Call("logging", "[[\"none\"]]")), Keys{});
    EXPECT_EQ(active(rpc.Call("logging", "[\"net\"]")), Keys{}); // not an array: ignored
    // All 22 categories are switched on and one is taken out again, which leaves 21.
    EXPECT_EQ(active(rpc.Call("logging", "[[\"all\"], [\"net\"]]")).size(), 21u);
    EXPECT_EQ(active(rpc.Call("logging", "[[], [\"\"]]")), Keys{});
    EXPECT_EQ(active(rpc.Call("logging", "[[\"\"]]")).size(), 22u);
    // A category in both lists ends switched off.
    rpc.Call("logging", "[[], [\"all\"]]");
    EXPECT_EQ(active(rpc.Call("logging", "[[\"net\", \"mempool\"], [\"mempool\"]]")), Keys{"net"});

    // An unknown name stops the call; what came before it stays applied.
    rpc.Call("logging", "[[], [\"all\"]]");
    // The name "http" is applied before "nosuch" throws, and the exclude list is then never
    // reached. That is why "http" is still on afterwards although the same call also asked to
    // switch it off.
    EXPECT_EQ(ErrorOf("logging", "[[\"http\", \"nosuch\"], [\"http\"]]"),
              Error(RPC_INVALID_PARAMETER, "unknown logging category nosuch"));
    EXPECT_EQ(active(rpc.Call("logging")), Keys{"http"});
}

// Both commands act on state that other tests depend on or that the node owns, so mock time is put
// back by a guard and the scheduler is made only when the test needs it. The main chain part comes
// last because its guard holds until the end of the test.
TEST_F(RpcMisc, MockTimeAndSchedulerOnlyOnTheTestChain)
{
    MockTimeGuard restore;
    EXPECT_EQ(rpc.Call("setmocktime", "[1700000000]").isNull(), true);
    EXPECT_EQ(CurrentMockTime(), 1700000000);
    EXPECT_EQ(ErrorOf("setmocktime", "[-1]"), Error(RPC_INVALID_PARAMETER, "Mocktime can not be negative: -1."));
    EXPECT_EQ(ErrorOf("setmocktime", "[\"5\"]"), Error(RPC_TYPE_ERROR, "Expected type number, got string"));
    // A mock time of 0 turns mocking off, so the real clock counts again.
    rpc.Call("setmocktime", "[0]");
    EXPECT_EQ(CurrentMockTime(), 0);

    // The values just outside each end of the range. The node has no scheduler yet, so getting the
    // range error shows that delta_time is checked before the scheduler is looked for.
    for (const char* delta : {"0", "3601"}) {
        EXPECT_EQ(ErrorOf("mockscheduler", std::string("[") + delta + "]"),
                  Error(RPC_MISC_ERROR, "delta_time must be between 1 and 3600 seconds (1 hr)"));
    }
    // Without a scheduler, or without a node context: internal checks naming what is missing.
    for (const bool with_node : {true, false}) {
        try {
            rpc.Call("mockscheduler", "[10]", with_node);
            ADD_FAILURE() << "no error";
        } catch (const UniValue& error) {
            const std::string message = error["message"].get_str();
            EXPECT_NE(message.find("Internal bug detected: '" + std::string(with_node ? "node.scheduler" : "request.context.Has<NodeContext>()") + "'"),
                      std::string::npos) << message;
            // The check reports the name of the function it stands in. The command body is a
            // lambda, whose function name is operator().
            EXPECT_NE(message.find("(operator())"), std::string::npos) << message;
        }
    }
    // Nothing services this scheduler's queue, so the task stays in it and its time can be read
    // back.
    rpc.node.scheduler = std::make_unique<CScheduler>();
    const auto in_an_hour = std::chrono::system_clock::now() + std::chrono::hours{1};
    rpc.node.scheduler->ScheduleAt([] {}, in_an_hour);
    // Moves the queued task 3600 seconds closer. It was due one hour after the moment it was
    // queued, so it is now due at that moment, which has already passed when the last line
    // compares it with the clock. It also shows that 3600 itself is accepted.
    rpc.Call("mockscheduler", "[3600]");
    std::chrono::system_clock::time_point first, last;
    ASSERT_EQ(rpc.node.scheduler->QueueTimes(first, last), 1u);
    EXPECT_LE(first, std::chrono::system_clock::now());

    // Other chains refuse before the argument is read.
    ChainParamsGuard main_chain("main");
    EXPECT_EQ(ErrorOf("setmocktime", "[\"x\"]"), Error(RPC_MISC_ERROR, "setmocktime is for regression testing (-regtest mode) only"));
    EXPECT_EQ(ErrorOf("mockscheduler", "[0]"), Error(RPC_MISC_ERROR, "mockscheduler is for regression testing (-regtest mode) only"));
}

// Both names return their arguments as an array. The internal bug is raised only when ten
// arguments are given and the tenth is the trigger text; the same text as the only argument is
// simply returned.
TEST_F(RpcMisc, EchoReturnsItsArgumentsAndRaisesTheInternalBugOnRequest)
{
    EXPECT_EQ(rpc.Call("echo").write(), "[]");
    EXPECT_EQ(rpc.Call("echo", "[\"a\", \"b\"]").write(), "[\"a\",\"b\"]");
    EXPECT_EQ(rpc.Call("echojson", "[1, true]").write(), "[1,true]");
    EXPECT_EQ(rpc.Call("echo", "[\"trigger_internal_bug\"]").write(), "[\"trigger_internal_bug\"]");
    // Eleven arguments are one more than the command takes, so the call fails before anything is
    // echoed.
    EXPECT_EQ(ErrorOf("echo", "[0,1,2,3,4,5,6,7,8,9,10]").first, RPC_MISC_ERROR);
    // The numbers 0 to 8 fill the first nine places, which puts the trigger text at index 9.
    const Error bug = ErrorOf("echojson", "[0,1,2,3,4,5,6,7,8,\"trigger_internal_bug\"]");
    EXPECT_EQ(bug.first, RPC_MISC_ERROR);
    EXPECT_NE(bug.second.find("Internal bug detected: 'request.params[9].get_str() != \"trigger_internal_bug\"'"), std::string::npos)
        << bug.second;
}

// Checks which fields are returned for each kind of destination, in order. Witness kinds add a
// version and a program, and a witness version the node has no rules for leaves out isscript. An
// address that cannot be read is an ordinary answer with isvalid false, not an error.
TEST_F(RpcMisc, ValidateAddressByKind)
{
    const CPubKey pub = KeyFromFill(7).GetPubKey();
    WitnessUnknown unknown;
    unknown.version = 1;
    unknown.length = 32;
    for (unsigned int i = 0; i < 32; ++i) unknown.program[i] = 0x11;
    // Both keys have the 33-byte length of compressed public keys, and the first byte is set to 02
    // or 03 because no other prefix marks that form.
    std::vector<uint8_t> scan(33, 0xaa), spend(33, 0xbb);
    scan[0] = 0x02;
    spend[0] = 0x03;
    const StealthAddress stealth{PublicKey(scan), PublicKey(spend)};

    // The flag script_empty is used for two checks: among these rows the stealth address is the
    // one without a scriptPubKey, and it is also the one reported as ismweb.
    const struct {
        CTxDestination dest;
        Keys keys;
        bool script_empty;
    } cases[] = {
        {PKHash(pub), {"isvalid", "address", "scriptPubKey", "isscript", "iswitness", "ismweb"}, false},
        {ScriptHash(CScript()), {"isvalid", "address", "scriptPubKey", "isscript", "iswitness", "ismweb"}, false},
        {WitnessV0KeyHash(pub), {"isvalid", "address", "scriptPubKey", "isscript", "iswitness", "witness_version", "witness_program", "ismweb"}, false},
        {unknown, {"isvalid", "address", "scriptPubKey", "iswitness", "witness_version", "witness_program", "ismweb"}, false},
        {stealth, {"isvalid", "address", "scriptPubKey", "isscript", "iswitness", "ismweb"}, true},
    };
    for (const auto& c : cases) {
        const std::string address = DestinationToString(c.dest);
        SCOPED_TRACE(address);
        const UniValue result = rpc.Call("validateaddress", "[\"" + address + "\"]");
        EXPECT_EQ(result.getKeys(), c.keys);
        EXPECT_TRUE(result["isvalid"].get_bool());
        EXPECT_EQ(result["address"].get_str(), address);
        EXPECT_EQ(result["scriptPubKey"].get_str().empty(), c.script_empty);
        EXPECT_EQ(result["ismweb"].get_bool(), c.script_empty);
    }
    // The lambda is called at once, so the main chain is selected only while the address is
    // encoded. Regtest is back when the loop below hands this address to the command, which must
    // then treat it as foreign.
    const std::string main_address = [&] {
        ChainParamsGuard main_chain("main");
        return DestinationToString(PKHash(pub));
    }();
    for (const std::string& text : {std::string(), main_address}) {
        EXPECT_EQ(rpc.Call("validateaddress", "[\"" + text + "\"]").write(), "{\"isvalid\":false}") << text;
    }
}

// Sizes follow from the script layout: one byte each for the required count, the key count and the
// final opcode, plus 34 bytes for a compressed key or 66 for an uncompressed one, push byte
// included. So 15 compressed keys take 3 + 510 = 513 bytes and 7 uncompressed take 3 + 462 = 465.
// The hex text is twice as long.
TEST_F(RpcMisc, CreateMultisigSizesTypesAndErrors)
{
    // Builds the parameter array and leaves out the third parameter when no type is given, so the
    // command's own default is tested too.
    const auto make = [&](int n, const std::string& keys, const std::string& type = "") {
        return rpc.Call("createmultisig", "[" + std::to_string(n) + ", " + keys + (type.empty() ? "" : ", \"" + type + "\"") + "]");
    };
    // 15 compressed keys make a 513-byte script; 16 compressed (547) and 8 uncompressed (531) exceed 520.
    EXPECT_EQ(make(1, KeyArray(15, true))["redeemScript"].get_str().size(), 2u * 513);
    EXPECT_EQ(make(1, KeyArray(7, false))["redeemScript"].get_str().size(), 2u * 465);
    EXPECT_EQ(ErrorOf("createmultisig", "[1, " + KeyArray(16, true) + "]"),
              Error(RPC_INVALID_PARAMETER, "redeemScript exceeds size limit: 547 > 520"));
    EXPECT_EQ(ErrorOf("createmultisig", "[1, " + KeyArray(8, false) + "]"),
              Error(RPC_INVALID_PARAMETER, "redeemScript exceeds size limit: 531 > 520"));
    // 17 keys would also exceed the script size limit. The error names the number of keys, so the
    // count is checked before the script is measured.
    for (const bool compressed : {true, false}) {
        EXPECT_EQ(ErrorOf("createmultisig", "[1, " + KeyArray(17, compressed) + "]"),
                  Error(RPC_INVALID_PARAMETER, "Number of keys involved in the multisignature address creation > 16\nReduce the number"));
    }

    // Address forms by type; an uncompressed key forces the legacy form.
    const std::string two = KeyArray(2, true);
    const UniValue legacy = make(2, two);
    EXPECT_EQ(legacy.getKeys(), (Keys{"address", "redeemScript", "descriptor"}));
    EXPECT_EQ(legacy["descriptor"].get_str().rfind("sh(multi(2,", 0), 0u) << legacy["descriptor"].get_str();
    EXPECT_EQ(make(2, two, "bech32")["descriptor"].get_str().rfind("wsh(multi(2,", 0), 0u);
    EXPECT_EQ(make(2, two, "p2sh-segwit")["descriptor"].get_str().rfind("sh(wsh(multi(2,", 0), 0u);
    // Witness scripts take compressed keys only, so one uncompressed key among the two is enough
    // to make each requested type end in the same address as the default.
    const std::string mixed = "[\"" + PubHex(1, true) + "\",\"" + PubHex(2, false) + "\"]";
    for (const char* type : {"legacy", "bech32", "p2sh-segwit"}) {
        EXPECT_EQ(make(2, mixed, type)["address"].get_str(), make(2, mixed)["address"].get_str()) << type;
    }
    const CTxDestination legacy_dest = StringToDestination(legacy["address"].get_str());
    EXPECT_TRUE(std::holds_alternative<ScriptHash>(legacy_dest));

    // The length and prefix are right for a compressed key, but an x coordinate of all ones lies
    // above the field prime, so no curve point exists. The 64-digit key in the table fails
    // earlier, on its length of 32 bytes, and has its own message.
    const std::string bad_point = "02" + std::string(64, 'f');
    // Rows with more than one fault fix the order of the checks. Type "mweb" is refused although
    // the required count is 0 and no keys are given, so it is looked at first. With a malformed
    // key and the unknown type "p2pk", the key is reported, so keys are parsed before other type
    // names are judged.
    const struct {
        std::string params;
        Error error;
    } errors[] = {
        {"[0, " + two + "]", {RPC_INVALID_PARAMETER, "a multisignature address must require at least one key to redeem"}},
        {"[1, []]", {RPC_INVALID_PARAMETER, "not enough keys supplied (got 0 keys, but need at least 1 to redeem)"}},
        {"[3, " + two + "]", {RPC_INVALID_PARAMETER, "not enough keys supplied (got 2 keys, but need at least 3 to redeem)"}},
        {"[0, [], \"mweb\"]", {RPC_INVALID_ADDRESS_OR_KEY, "MWEB address type not supported for multi-sig"}},
        {"[1, " + two + ", \"p2pk\"]", {RPC_INVALID_ADDRESS_OR_KEY, "Unknown address type 'p2pk'"}},
        {"[1, [\"" + std::string(64, 'a') + "\"], \"p2pk\"]", {RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + std::string(64, 'a') + "\n."}},
        {"[1, [\"" + bad_point + "\"]]", {RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + bad_point}},
    };
    for (const auto& e : errors) EXPECT_EQ(ErrorOf("createmultisig", e.params), e.error) << e.params;
}

// Derivation needs a descriptor with a checksum, so the test first asks getdescriptorinfo for one.
// The fixed seed makes the addresses the same on every run.
TEST_F(RpcMisc, DeriveAddressesRanges)
{
    CExtKey master;
    const std::vector<unsigned char> seed(32, 0x42);
    master.FromSeed(seed.data(), seed.size());
    const std::string xpub = ExtPubKeyToString(master.ToPublic());
    const std::string ranged_text = "wpkh(" + xpub + "/0/*)";
    const std::string ranged = ranged_text + "#" + rpc.Call("getdescriptorinfo", "[\"" + ranged_text + "\"]")["checksum"].get_str();
    const std::string fixed_text = "pkh(" + PubHex(3, true) + ")";
    const std::string fixed = fixed_text + "#" + rpc.Call("getdescriptorinfo", "[\"" + fixed_text + "\"]")["checksum"].get_str();
    const std::string hardened_text = "wpkh(" + xpub + "/0/*h)";
    const std::string hardened = hardened_text + "#" + rpc.Call("getdescriptorinfo", "[\"" + hardened_text + "\"]")["checksum"].get_str();
    // Takes the range as raw JSON text, so rows can pass numbers, arrays, strings or null. When no
    // range text is given the parameter is left out altogether, which the command treats
    // differently from null.
    const auto derive = [&](const std::string& desc, const std::string& range) {
        return rpc.Call("deriveaddresses", "[\"" + desc + "\"" + (range.empty() ? "" : ", " + range) + "]");
    };

    // A single number is the last index, counted from 0 and included, so 2 gives the addresses at
    // 0, 1 and 2. The pair [1,1] gives just the second of them. A null counts as a range that was
    // given and yields index 0 alone.
    const UniValue three = derive(ranged, "2");
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(derive(ranged, "[1,1]").write(), "[\"" + three[1].get_str() + "\"]");
    EXPECT_EQ(derive(ranged, "null").write(), "[\"" + three[0].get_str() + "\"]");
    EXPECT_EQ(derive(fixed, "").size(), 1u);

    // A bare -1 is taken as the end of a range, which is why its message differs from that of
    // [-1,5], where it is the beginning. 2147483648 is 2^31, the first index past the unhardened
    // ones. The pair [0,1000000] includes both ends and so asks for 1000001 addresses. The
    // hardened descriptor parses, but children of that kind cannot be derived from an xpub.
    const struct {
        std::string desc;
        std::string range;
        Error error;
    } cases[] = {
        {ranged, "[2,1]", {RPC_INVALID_PARAMETER, "Range specified as [begin,end] must not have begin after end"}},
        {ranged, "[-1,5]", {RPC_INVALID_PARAMETER, "Range should be greater or equal than 0"}},
        {ranged, "-1", {RPC_INVALID_PARAMETER, "End of range is too high"}},
        {ranged, "[0,2147483648]", {RPC_INVALID_PARAMETER, "End of range is too high"}},
        {ranged, "[0,1000000]", {RPC_INVALID_PARAMETER, "Range is too large"}},
        {ranged, "\"5\"", {RPC_INVALID_PARAMETER, "Range must be specified as end or as [begin,end]"}},
        {ranged, "[1,2,3]", {RPC_INVALID_PARAMETER, "Range must be specified as end or as [begin,end]"}},
        {ranged, "", {RPC_INVALID_PARAMETER, "Range must be specified for a ranged descriptor"}},
        {fixed, "null", {RPC_INVALID_PARAMETER, "Range should not be specified for an un-ranged descriptor"}},
        {fixed, "2", {RPC_INVALID_PARAMETER, "Range should not be specified for an un-ranged descriptor"}},
        {fixed_text, "", {RPC_INVALID_ADDRESS_OR_KEY, "Missing checksum"}},
        {hardened, "1", {RPC_INVALID_ADDRESS_OR_KEY, "Cannot derive script without private keys"}},
        {"raw(51)#" + rpc.Call("getdescriptorinfo", "[\"raw(51)\"]")["checksum"].get_str(), "",
         {RPC_INVALID_ADDRESS_OR_KEY, "Descriptor does not have a corresponding address"}},
    };
    for (const auto& c : cases) EXPECT_EQ(RpcErrorOf([&] { derive(c.desc, c.range); }), c.error) << c.desc << " " << c.range;
    EXPECT_EQ(ErrorOf("deriveaddresses", "[5]"), Error(RPC_TYPE_ERROR, "Expected type string, got number"));
}

// The two checksums belong to different texts. The returned descriptor is the public form with a
// checksum of its own, while the checksum field is computed over the text that was passed in,
// private key included. Joining the field to the returned public descriptor would give a mismatch.
TEST_F(RpcMisc, DescriptorInfoOfAPrivateKeyDescriptor)
{
    const std::string wif = EncodeSecret(KeyFromFill(9));
    const std::string text = "pkh(" + wif + ")";
    const UniValue info = rpc.Call("getdescriptorinfo", "[\"" + text + "\"]");
    EXPECT_EQ(info.getKeys(), (Keys{"descriptor", "checksum", "isrange", "issolvable", "hasprivatekeys"}));
    const CPubKey pub = KeyFromFill(9).GetPubKey();
    const std::string public_text = "pkh(" + BytesToHex(Span<const uint8_t>(pub.data(), pub.size())) + ")";
    EXPECT_EQ(info["descriptor"].get_str(), public_text + "#" + DescriptorChecksumOf(public_text));
    EXPECT_EQ(info["checksum"].get_str(), DescriptorChecksumOf(text));
    EXPECT_NE(info["checksum"].get_str(), DescriptorChecksumOf(public_text));
    EXPECT_FALSE(info["isrange"].get_bool());
    EXPECT_TRUE(info["issolvable"].get_bool());
    EXPECT_TRUE(info["hasprivatekeys"].get_bool());
    // A checksum that does not match the text is refused, although it is optional for this
    // command.
    EXPECT_EQ(ErrorOf("getdescriptorinfo", "[\"" + text + "#aaaaaaaa\"]").first, RPC_INVALID_ADDRESS_OR_KEY);
}

// Signs with a private key and verifies against a key-hash address. A signature that does not fit
// the message or the address answers false, while input that cannot be used at all raises an
// error.
TEST_F(RpcMisc, SignAndVerifyMessages)
{
    const CKey key = KeyFromFill(5);
    const std::string address = DestinationToString(PKHash(key.GetPubKey()));
    const std::string other = DestinationToString(PKHash(KeyFromFill(6).GetPubKey()));
    const std::string wif = EncodeSecret(key);
    const std::string signature = rpc.Call("signmessagewithprivkey", "[\"" + wif + "\", \"hello\"]").get_str();
    // A compact signature has 65 bytes, and base64 turns each started group of 3 bytes into 4
    // characters: 22 * 4 = 88.
    EXPECT_EQ(signature.size(), 88u);
    const std::string empty_signature = rpc.Call("signmessagewithprivkey", "[\"" + wif + "\", \"\"]").get_str();

    const auto verify = [&](const std::string& addr, const std::string& sig, const std::string& msg) {
        return rpc.Call("verifymessage", "[\"" + addr + "\", \"" + sig + "\", \"" + msg + "\"]");
    };
    EXPECT_TRUE(verify(address, signature, "hello").get_bool());
    EXPECT_TRUE(verify(address, empty_signature, "").get_bool());
    EXPECT_FALSE(verify(address, signature, "hellp").get_bool());
    EXPECT_FALSE(verify(other, signature, "hello").get_bool());
    EXPECT_FALSE(verify(address, "AAAA", "hello").get_bool()); // base64 of the wrong length

    const std::string main_address = [&] {
        ChainParamsGuard main_chain("main");
        return DestinationToString(PKHash(key.GetPubKey()));
    }();
    // This address is valid on regtest and made from the same key, yet it is refused: verification
    // takes only the plain key-hash kind.
    const std::string witness = DestinationToString(WitnessV0KeyHash(key.GetPubKey()));
    const struct {
        std::string addr;
        std::string sig;
        Error error;
    } errors[] = {
        {main_address, signature, {RPC_TYPE_ERROR, "Invalid address"}},
        {witness, signature, {RPC_TYPE_ERROR, "Address does not refer to key"}},
        {address, "not*base64", {RPC_INVALID_ADDRESS_OR_KEY, "Malformed base64 encoding"}},
    };
    for (const auto& e : errors) EXPECT_EQ(RpcErrorOf([&] { verify(e.addr, e.sig, "hello"); }), e.error) << e.addr;

    // The same secret in the main chain's encoding. Its version prefix differs, so the key is not
    // accepted once regtest is selected again.
    const std::string main_wif = [&] {
        ChainParamsGuard main_chain("main");
        return EncodeSecret(key);
    }();
    EXPECT_EQ(ErrorOf("signmessagewithprivkey", "[\"" + main_wif + "\", \"hello\"]"), Error(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key"));
    // The number in place of the signature gives the JSON library's own error under the general
    // code, not the "Expected type" message other commands give for a wrong type.
    EXPECT_EQ(ErrorOf("verifymessage", "[\"" + address + "\", 5, \"hello\"]"), Error(RPC_MISC_ERROR, "JSON value is not a string as expected"));
}

} // namespace
