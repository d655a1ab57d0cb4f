// The node's option table, the soft settings between network options, and the
// option checks with the settings they derive.
#include <init_options.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <net_permissions.h>
#include <node/context.h>
#include <policy/policy.h>
#include <protocol.h>
#include <sync.h>
#include <test/util/chain_guards.h>
#include <test/util/init_settings.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <zmq/zmqnotificationinterface.h>
#include <zmq/zmqpublishnotifier.h>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;

// Runs the arguments through the process-wide option manager, with a program name put in front
// because the parser expects one in first place. The table must be registered beforehand, or the
// names are refused as unknown. The pointers refer to the caller's strings, which outlive the
// call. On failure the reason is left in error.
bool ParseArgs(const Strings& args, std::string& error)
{
    std::vector<const char*> argv{"vornd"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return g_option_manager.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
}

/** The relay policy the options now parsed give the mempool. */
PolicyOptions PolicyNow() { return ReadPolicyOptions(g_option_manager, Params()); }

/** The help text split into headings, each with its options (name up to "=") and their unwrapped help. */
std::map<std::string, std::map<std::string, std::string>> ParseHelp(const std::string& help)
{
    // Headings and options are both map keys, so the result is sorted by name and the printed
    // order is lost. Tests can compare contents but not layout.
    std::map<std::string, std::map<std::string, std::string>> result;
    std::istringstream in(help);
    std::string line, heading, option;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A line that starts in the first column is a heading; options and their help text are
        // indented.
        if (line[0] != ' ') {
            heading = line;
            // Forgets the last option of the previous heading, so indented text directly below a
            // new heading is not added to an option that belongs elsewhere.
            option.clear();
            // The bare index creates the entry, so a heading without options still appears in the
            // result.
            result[heading];
        } else if (line.rfind("  -", 0) == 0) {
            // Cuts the name out between the two leading blanks and the equals sign. For "
            // -par=<n>" the sign is at index 6, so 6 - 2 = 4 characters are taken from index 2,
            // giving "-par". Without a sign the rest of the line is the name.
            option = line.substr(2, line.find('=') == std::string::npos ? std::string::npos : line.find('=') - 2);
            // Creates the option even if no help text follows, so that it still counts as listed.
            result[heading][option];
        } else if (!option.empty()) {
            // Wrapped lines are joined again with a single blank and without their indentation, so
            // the expected texts do not depend on where the help breaks its lines.
            std::string& text = result[heading][option];
            text += (text.empty() ? "" : " ") + line.substr(line.find_first_not_of(' '));
        }
    }
    return result;
}

// The option table: every name by help heading (the help lists them by name).
const std::map<std::string, Strings> OPTIONS_BY_HEADING{
    {"Options:",
     {"-?", "-alertnotify", "-assumevalid", "-blockfilterindex", "-blocknotify", "-blockreconstructionextratxn",
      "-blocksdir", "-blocksonly", "-conf", "-daemon", "-datadir", "-dbbatchsize", "-dbcache", "-debuglogfile",
      "-feefilter", "-includeconf", "-loadblock", "-maxmempool", "-maxorphantx", "-mempoolexpiry",
      "-minimumchainwork", "-par", "-persistmempool", "-pid", "-prune", "-reindex", "-reindex-chainstate",
      "-settings", "-startupnotify", "-sysperms", "-txindex", "-version"}},
    {"Connection options:",
     {"-addnode", "-asmap", "-bantime", "-bind", "-connect", "-discover", "-dns", "-dnsseed", "-externalip",
      "-forcednsseed", "-listen", "-listenonion", "-maxconnections", "-maxreceivebuffer", "-maxsendbuffer",
      "-maxtimeadjustment", "-maxuploadtarget", "-networkactive", "-onion", "-onlynet", "-peerblockfilters",
      "-peerbloomfilters", "-peertimeout", "-permitbaremultisig", "-port", "-proxy", "-proxyrandomize", "-seednode",
      "-timeout", "-torcontrol", "-torpassword", "-upnp", "-whitebind", "-whitelist"}},
    {"ZeroMQ notification options:",
     {"-zmqpubhashblock", "-zmqpubhashblockhwm", "-zmqpubhashtx", "-zmqpubhashtxhwm", "-zmqpubrawblock",
      "-zmqpubrawblockhwm", "-zmqpubrawtx", "-zmqpubrawtxhwm", "-zmqpubsequence", "-zmqpubsequencehwm"}},
    {"Debugging/Testing options:",
     {"-addrmantest", "-checkblockindex", "-checkblocks", "-checklevel", "-checkmempool", "-checkpoints", "-debug",
      "-debugexclude", "-deprecatedrpc", "-diskfulltest", "-dropmessagestest", "-help-debug", "-limitancestorcount",
      "-limitancestorsize", "-limitdescendantcount", "-limitdescendantsize", "-logips", "-logthreadnames",
      "-logtimemicros", "-logtimestamps", "-maxsigcachesize", "-maxtipage", "-mocktime", "-printpriority",
      "-printtoconsole", "-shrinkdebugfile", "-stopafterblockimport", "-stopatheight", "-uacomment",
      "-segwitheight"}},
    {"Chain selection options:",
     {"-chain", "-regtest", "-signet", "-signetchallenge", "-signetseednode", "-testnet", "-vbparams"}},
    {"Node relay options:",
     {"-acceptnonstdtxn", "-bytespersigop", "-datacarrier", "-datacarriersize", "-dustrelayfee",
      "-incrementalrelayfee", "-mempoolreplacement", "-minrelaytxfee", "-whitelistforcerelay", "-whitelistrelay"}},
    {"Block creation options:", {"-blockmaxweight", "-blockmintxfee", "-blockversion"}},
    {"RPC server options:",
     {"-rest", "-rpcallowip", "-rpcauth", "-rpcbind", "-rpccookiefile", "-rpccookieperms", "-rpcmaxconnections",
      "-rpcmaxreceivebuffer", "-rpcpassword", "-rpcport",
      "-rpcserialversion", "-rpcservertimeout", "-rpcthreads", "-rpcuser", "-rpcwhitelist", "-rpcwhitelistdefault",
      "-rpcworkqueue", "-server"}},
};

// Every option not listed here is registered with 0x07.
const std::map<std::string, unsigned int> SPECIAL_FLAGS{
    {"-dbbatchsize", 0x107}, {"-feefilter", 0x107}, {"-mempoolreplacement", 0x000}, {"-minimumchainwork", 0x107},
    {"-addnode", 0x207}, {"-bind", 0x207}, {"-connect", 0x207}, {"-port", 0x207}, {"-networkactive", 0x001},
    {"-peertimeout", 0x107}, {"-torpassword", 0x407},
    {"-checkblocks", 0x107}, {"-checklevel", 0x107}, {"-checkblockindex", 0x107}, {"-checkmempool", 0x107},
    {"-checkpoints", 0x107}, {"-deprecatedrpc", 0x107}, {"-diskfulltest", 0x107}, {"-dropmessagestest", 0x107},
    {"-stopafterblockimport", 0x107}, {"-stopatheight", 0x107}, {"-limitancestorcount", 0x107},
    {"-limitancestorsize", 0x107}, {"-limitdescendantcount", 0x107}, {"-limitdescendantsize", 0x107},
    {"-addrmantest", 0x107}, {"-logtimemicros", 0x107}, {"-mocktime", 0x107}, {"-maxsigcachesize", 0x107},
    {"-maxtipage", 0x107}, {"-printpriority", 0x107},
    {"-acceptnonstdtxn", 0x107}, {"-incrementalrelayfee", 0x107}, {"-dustrelayfee", 0x107},
    {"-blockversion", 0x107},
    {"-rpcauth", 0x407}, {"-rpcbind", 0x607}, {"-rpcpassword", 0x407}, {"-rpcport", 0x207},
    {"-rpcservertimeout", 0x107}, {"-rpcuser", 0x407}, {"-rpcwhitelistdefault", 0x001}, {"-rpcworkqueue", 0x107},
};

// These names are registered with the ordinary 0x07 flags, yet they are left out of the help even
// when -help-debug is given.
const Strings HIDDEN_NAMES{"-h", "-help", "-dbcrashratio", "-debuglockorder", "-forcecompactdb", "-choosedatadir", "-lang",
                           "-min", "-resetguisettings", "-splash", "-uiplatform"};

// The chain-selection options come with their own registration (flags and headings of their own).
const std::set<std::string> NOT_OWN{"-chain", "-regtest", "-segwitheight", "-signet", "-signetchallenge",
                                    "-signetseednode", "-testnet", "-vbparams"};

// Gives each test a newly registered option table on a guarded option manager. The tests then look
// at it from two sides: the flags looked up by name, and the printed help taken apart by
// ParseHelp.
class InitOptionRegistration : public ::testing::Test
{
protected:
    // Runs after the members are built, so the registration happens while the option manager guard
    // is already in place.
    void SetUp() override { SetupServerArgs(m_node); }

    /** The help with the debug-only options when asked. */
    std::map<std::string, std::map<std::string, std::string>> Help(bool debug)
    {
        std::string error;
        // The parse has to come before the help is built, because -help-debug decides which
        // options the text includes. The check is non-fatal since a fatal one cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(ParseArgs(debug ? Strings{"-help-debug"} : Strings{}, error)) << error;
        return ParseHelp(g_option_manager.BuildHelpText());
    }

    OptionManagerGuard m_options;
    NodeContext m_node;
};

TEST_F(InitOptionRegistration, EveryOptionUnderItsHeadingWithItsFlags)
{
    // Registration also ties the node context to the process-wide option manager, the same object
    // that the tests query.
    EXPECT_EQ(m_node.args, &g_option_manager);
    const auto help = Help(/*debug=*/true);

    // Two tallies of the same options. They catch a change made to both the table above and the
    // registration, which the comparison by name would let through.
    std::map<std::string, size_t> own_by_heading;
    std::map<unsigned int, size_t> own_by_flag_bit;
    for (const auto& [heading, names] : OPTIONS_BY_HEADING) {
        // Stops here when a heading is missing, since help.at() below would throw.
        ASSERT_TRUE(help.count(heading)) << heading;
        std::set<std::string> listed;
        for (const auto& entry : help.at(heading)) listed.insert(entry.first);
        // Compared as sets, so both a missing and an additional option fail, while the order
        // within the table does not matter; -segwitheight, for instance, stands at the end of its
        // list.
        EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end())) << heading;
        for (const std::string& name : names) {
            const std::optional<unsigned int> flags = g_option_manager.LookupOptionFlags(name);
            // The optional is dereferenced further down, so a name that is not registered must end
            // the test here.
            ASSERT_TRUE(flags.has_value()) << name;
            // For these options only the heading is checked. Their flags and counts are skipped,
            // which is also why "Chain selection options:" has no entry in the tally.
            if (NOT_OWN.count(name)) continue;
            const auto special = SPECIAL_FLAGS.find(name);
            EXPECT_EQ(*flags, special == SPECIAL_FLAGS.end() ? 0x07u : special->second) << name;
            // Its flags are checked but it is not counted: the table has 32 names under "Options:"
            // and the tally expects 31.
            if (name == "-?") continue;
            ++own_by_heading[heading];
            // Adds one or zero for each bit, so an option with several bits counts more than once.
            // -rpcbind with 0x607 raises both the 0x200 and the 0x400 tally.
            for (unsigned int bit : {0x100u, 0x200u, 0x400u}) own_by_flag_bit[bit] += (*flags & bit) != 0;
        }
    }
    // 134 of the node's own, by heading; 30 debug-only, 6 per network, 5 masked.
    EXPECT_EQ(own_by_heading, (std::map<std::string, size_t>{
                                  {"Options:", 31}, {"Connection options:", 34}, {"ZeroMQ notification options:", 10},
                                  {"Debugging/Testing options:", 29}, {"Node relay options:", 10},
                                  {"Block creation options:", 3}, {"RPC server options:", 18}}));
    EXPECT_EQ(own_by_flag_bit, (std::map<unsigned int, size_t>{{0x100, 30}, {0x200, 6}, {0x400, 5}}));
    // No wallet component: no wallet headings.
    EXPECT_EQ(help.count("Wallet options:"), 0u);
}

TEST_F(InitOptionRegistration, HiddenNamesAcceptedButNeverListed)
{
    // Uses the fullest listing, so that a name absent here is hidden altogether and not merely
    // reserved for -help-debug.
    const auto help = Help(/*debug=*/true);
    for (const std::string& name : HIDDEN_NAMES) {
        for (const auto& [heading, entries] : help) EXPECT_EQ(entries.count(name), 0u) << name << " under " << heading;
        EXPECT_EQ(g_option_manager.LookupOptionFlags(name), std::optional<unsigned int>(0x07)) << name;
    }
    std::string error;
    // Goes through a real parse, with and without values, to show that a hidden name on the
    // command line is no error.
    EXPECT_TRUE(ParseArgs({"-h", "-help", "-dbcrashratio=1", "-forcecompactdb", "-choosedatadir", "-lang=de",
                           "-min", "-resetguisettings", "-splash=0", "-uiplatform=other"},
                          error))
        << error;
    // The counterpart: a name that was never registered fails the parse, so the acceptance above
    // does come from the registration.
    EXPECT_FALSE(ParseArgs({"-nosuchoption"}, error));
}

TEST_F(InitOptionRegistration, DebugOnlyOptionsNeedHelpDebug)
{
    const auto plain = Help(/*debug=*/false);
    for (const auto& [heading, names] : OPTIONS_BY_HEADING) {
        for (const std::string& name : names) {
            // The debug bit is taken from the registered flags rather than from the table of
            // special flags, so the test compares the registration with the help it produces.
            const bool debug_only = (*g_option_manager.LookupOptionFlags(name) & ArgsManager::OPTION_DEBUG_HELP) != 0;
            // The count comes first because a heading may be missing from the plain help, in which
            // case at() would throw.
            const bool listed = plain.count(heading) && plain.at(heading).count(name);
            // Two booleans that must differ: an option is either shown in the plain help or marked
            // debug-only, never both and never neither.
            EXPECT_NE(listed, debug_only) << name;
        }
    }
}

TEST_F(InitOptionRegistration, RuleCarryingHelpTexts)
{
    const auto help = Help(/*debug=*/true);
    // Uses at() so that a missing heading or option throws and fails the test, instead of
    // comparing against a newly created empty text.
    const auto text = [&](const std::string& heading, const std::string& name) { return help.at(heading).at(name); };
    // The lower bound shown for -par is the negated core count, so it varies with the machine:
    // with 8 cores the text reads "-8 to 15".
    const std::string cores = std::to_string(-CountCpuCores());
    // The parameters of all four networks are built side by side, without selecting any of them,
    // because a single help text can quote the defaults of several networks.
    const auto main_params = CreateChainParams(g_option_manager, CBaseChainParams::MAIN);
    const auto test_params = CreateChainParams(g_option_manager, CBaseChainParams::TESTNET);
    const auto signet_params = CreateChainParams(g_option_manager, CBaseChainParams::SIGNET);
    const auto regtest_params = CreateChainParams(g_option_manager, CBaseChainParams::REGTEST);

    // Heading, option and the complete expected text. Values that come from a network's parameters
    // or from the machine are computed here, so a changed parameter needs no edit, while a changed
    // wording or fixed default does.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"Options:", "-par",
         "Set the number of script verification threads (" + cores + " to 15, 0 = auto, <0 = leave that many cores free, default: 0)"},
        {"Options:", "-dbcache",
         "Maximum database cache size <n> MiB (4 to 16384, default: 450). In addition, unused mempool memory is shared for this cache (see -maxmempool)."},
        {"Options:", "-prune",
         "Reduce storage requirements by enabling pruning (deleting) of old blocks. This allows the pruneblockchain RPC to be called to delete specific blocks, and enables automatic pruning of old blocks if a target size in MiB is provided. This mode is incompatible with -txindex and -rescan. Warning: Reverting this setting requires re-downloading the entire blockchain. (default: 0 = disable pruning blocks, 1 = allow manual pruning via RPC, >=550 = automatically prune block files to stay under the specified target size in MiB)"},
        {"Options:", "-blockfilterindex",
         "Maintain an index of compact filters by block (default: 1, values: basic). If <type> is not supplied or if <type> = 1, indexes for all known types are enabled."},
        {"Options:", "-settings",
         "Specify path to dynamic settings data file. Can be disabled with -nosettings. File is written at runtime and not meant to be edited by users (use vorn.conf instead for custom settings). Relative paths will be prefixed by datadir location. (default: settings.json)"},
        {"Options:", "-debuglogfile",
         "Specify location of debug log file. Relative paths will be prefixed by a net-specific datadir location. (-nodebuglogfile to disable; default: debug.log)"},
        {"Options:", "-assumevalid",
         "If this block is in the chain assume that it and its ancestors are valid and potentially skip their script verification (0 to verify all, default: " +
             main_params->GetConsensus().hashAssumeValid.ToHexText() + ", testnet: " + test_params->GetConsensus().hashAssumeValid.ToHexText() +
             ", signet: " + signet_params->GetConsensus().hashAssumeValid.ToHexText() + ")"},
        {"Options:", "-minimumchainwork",
         "Minimum work assumed to exist on a valid chain in hex (default: " + main_params->GetConsensus().nMinChainWork.ToHexText() +
             ", testnet: " + test_params->GetConsensus().nMinChainWork.ToHexText() + ", signet: " +
             signet_params->GetConsensus().nMinChainWork.ToHexText() + ")"},
        {"Connection options:", "-port",
         strprintf("Listen for connections on <port>. Nodes not using the default ports (default: %u, testnet: %u, signet: %u, regtest: %u) are unlikely to get incoming connections.",
                   main_params->GetDefaultPort(), test_params->GetDefaultPort(), signet_params->GetDefaultPort(), regtest_params->GetDefaultPort())},
        {"Connection options:", "-whitebind",
         "Bind to the given address and add permission flags to the peers connecting to it. Use [host]:port notation for IPv6. Allowed permissions: " +
             JoinStrings(NetPermissionDocs(), ", ") +
             ". Specify multiple permissions separated by commas (default: download,noban,mempool,relay). Can be specified multiple times."},
        {"Debugging/Testing options:", "-checklevel",
         "How thorough the block verification of -checkblocks is: level 0 reads the blocks from disk, level 1 verifies block validity, level 2 verifies undo data, level 3 checks disconnection of tip blocks, level 4 tries to reconnect the blocks, each level includes the checks of the previous levels (0-4, default: 3)"},
        {"Debugging/Testing options:", "-checkpoints",
         strprintf("Enable rejection of any forks from the known historical chain until block %d (default: 1)",
                   main_params->Checkpoints().mapCheckpoints.rbegin()->first)},
        {"Debugging/Testing options:", "-mocktime", "Replace actual time with UNIX epoch time (default: 0)"},
        {"Debugging/Testing options:", "-printtoconsole",
         "Send trace/debug info to console (default: 1 when no -daemon. To disable logging to file, set -nodebuglogfile)"},
        {"Node relay options:", "-acceptnonstdtxn",
         strprintf("Relay and mine \"non-standard\" transactions (testnet/regtest only; default: %u)", !test_params->RequireStandard())},
        {"Node relay options:", "-incrementalrelayfee",
         "Fee rate (in VN/kB) used to define cost of relay, used for mempool limiting and BIP 125 replacement. (default: 0.00001)"},
        {"Node relay options:", "-dustrelayfee",
         "Fee rate (in VN/kB) used to define dust, the value of an output such that it will cost more than its value in fees at this fee rate to spend it. (default: 0.0003)"},
        {"Node relay options:", "-minrelaytxfee",
         "Fees (in VN/kB) smaller than this are considered zero fee for relaying, mining and transaction creation (default: 0.00001)"},
        {"Block creation options:", "-blockmintxfee",
         "Set lowest fee rate (in VN/kB) for transactions to be included in block creation. (default: 0.00001)"},
        {"RPC server options:", "-rpcserialversion",
         "Sets the serialization of raw transaction or block hex returned in non-verbose mode, non-segwit(0) or segwit(1) (default: 2)"},
    };
    for (const auto& [heading, name, expected] : cases) EXPECT_EQ(text(heading, name), expected) << name;

    // Texts built from lists and the networks' parameters.
    const std::string debug_text = text("Debugging/Testing options:", "-debug");
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test. It pins the wording and the first categories and leaves the middle of the list
    // open.
    EXPECT_EQ(debug_text.rfind("Output debugging information (default: -nodebug, supplying <category> is optional). If <category> is not supplied or if <category> = 1, output all debugging information. <category> can be: net, tor, mempool, http, bench, zmq,", 0), 0u)
        << debug_text;
    // Pins the end of the category list, full stop included.
    EXPECT_NE(debug_text.find(", validation."), std::string::npos) << debug_text;
    // The RPC and onion service ports belong to the base parameters, which are a separate object
    // from the chain parameters used above.
    const auto base_regtest = CreateBaseChainParams(CBaseChainParams::REGTEST);
    // Only the tail of the text is checked. The closing bracket in the pattern shows that regtest
    // is the last network named.
    EXPECT_NE(text("RPC server options:", "-rpcport").find(strprintf("regtest: %u)", base_regtest->RpcPort())), std::string::npos);
    EXPECT_NE(text("Connection options:", "-bind").find(strprintf("regtest: 127.0.0.1:%u=onion)", base_regtest->OnionServicePort())), std::string::npos);
}

TEST_F(InitOptionRegistration, SecondCallIsRefused)
{
    // SetUp has already registered the table, so this is the second registration on the same
    // manager and must end the process. The death test runs the call in a child process, so the
    // test program itself goes on.
    EXPECT_DEATH(SetupServerArgs(m_node), "");
}

// ---------------------------------------------------------------------------
// Soft settings between network options

TEST(InitParameterInteraction, SoftSetsOnlyWhatIsUnset)
{
    struct Case {
        Strings args;
        std::map<std::string, std::string> expected; //!< option -> value read as text ("" = unset)
        Strings log_suffixes;                         //!< the interaction lines, without the "InitParameterInteraction: " prefix
    };
    // The first row shows a cascade: -connect turns -listen off, and that in turn switches off
    // -upnp, -discover and -listenonion. With -proxy, the first two are already set by the proxy
    // rule, so only -listenonion is left for the -listen=0 rule to set and log. In the row with
    // -blocksonly and -whitelistforcerelay, the former acts first and its 0 stays.
    const std::vector<Case> cases{
        {{"-connect=10.0.0.1"},
         {{"-dnsseed", "0"}, {"-listen", "0"}, {"-upnp", "0"}, {"-discover", "0"}, {"-listenonion", "0"}},
         {"-connect set -> setting -dnsseed=0", "-connect set -> setting -listen=0", "-listen=0 -> setting -upnp=0",
          "-listen=0 -> setting -discover=0", "-listen=0 -> setting -listenonion=0"}},
        // An explicit -listen wins over -connect, and then nothing follows from -listen=0.
        {{"-connect=10.0.0.1", "-listen=1"},
         {{"-dnsseed", "0"}, {"-listen", "1"}, {"-upnp", ""}, {"-discover", ""}},
         {"-connect set -> setting -dnsseed=0"}},
        {{"-bind=127.0.0.1"}, {{"-listen", "1"}}, {"-bind set -> setting -listen=1"}},
        {{"-whitebind=127.0.0.1:1"}, {{"-listen", "1"}}, {"-whitebind set -> setting -listen=1"}},
        {{"-proxy=127.0.0.1:9050"},
         {{"-listen", "0"}, {"-upnp", "0"}, {"-discover", "0"}, {"-listenonion", "0"}},
         {"-proxy set -> setting -listen=0", "-proxy set -> setting -upnp=0", "-proxy set -> setting -discover=0",
          "-listen=0 -> setting -listenonion=0"}},
        // A negated option counts as given.
        {{"-noproxy"},
         {{"-listen", "0"}, {"-upnp", "0"}, {"-discover", "0"}, {"-listenonion", "0"}},
         {"-proxy set -> setting -listen=0", "-proxy set -> setting -upnp=0", "-proxy set -> setting -discover=0",
          "-listen=0 -> setting -listenonion=0"}},
        {{"-externalip=1.2.3.4"}, {{"-discover", "0"}}, {"-externalip set -> setting -discover=0"}},
        {{"-blocksonly"}, {{"-whitelistrelay", "0"}}, {"-blocksonly=1 -> setting -whitelistrelay=0"}},
        {{"-whitelistforcerelay"}, {{"-whitelistrelay", "1"}}, {"-whitelistforcerelay=1 -> setting -whitelistrelay=1"}},
        {{"-blocksonly", "-whitelistforcerelay"}, {{"-whitelistrelay", "0"}}, {"-blocksonly=1 -> setting -whitelistrelay=0"}},
        {{}, {{"-listen", ""}, {"-dnsseed", ""}}, {}},
    };
    for (const Case& c : cases) {
        // Soft settings are stored in the option manager, so each row needs a fresh one; otherwise
        // a value set for one row would count as already set in the next.
        OptionManagerGuard options;
        NodeContext node;
        SetupServerArgs(node);
        std::string error;
        ASSERT_TRUE(ParseArgs(c.args, error)) << error;
        // Opened after the parse, so that the captured lines come from the interaction step alone.
        LogCapture log;
        InitParameterInteraction(g_option_manager);
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        for (const auto& [option, value] : c.expected) {
            // The fallback is what an unset option reads as, which is how the table can express
            // that nothing was set.
            EXPECT_EQ(g_option_manager.ReadStringOption(option, ""), value) << label << " " << option;
        }
        Strings lines;
        for (const std::string& suffix : c.log_suffixes) {
            lines.push_back("InitParameterInteraction: parameter interaction: " + suffix + "\n");
        }
        // The whole list is compared, so an additional line, a missing one or a different order
        // fails.
        EXPECT_EQ(log.Lines(), lines) << label;
    }
}

// ---------------------------------------------------------------------------
// Option checks

/**
 * One run of the checks: the option table registered on a fresh option
 * manager, the arguments parsed over a fresh data directory, the chain
 * selected. Everything the checks change is put back when it goes.
 */
class ChecksRun
{
public:
    // The body follows the order of a start: register, parse, read the configuration, select the
    // chain. Failures are recorded with ADD_FAILURE because fatal assertions cannot be used in a
    // constructor, so a run whose parse failed still goes on to Check.
    explicit ChecksRun(const Strings& args, const std::string& chain = CBaseChainParams::REGTEST, const std::string& config = "")
    {
        SetupServerArgs(m_node);
        // The chain is also passed as an option, so that the option manager and the chain selected
        // at the end of the constructor agree.
        Strings all{"-datadir=" + fs::PathToString(m_datadir.path()), "-chain=" + chain};
        all.insert(all.end(), args.begin(), args.end());
        std::string error;
        if (!ParseArgs(all, error)) ADD_FAILURE() << error;
        if (!config.empty()) {
            // The text is read as if it came from a file of this name; messages about its contents
            // quote the name together with the line.
            std::istringstream stream(config);
            if (!g_option_manager.ReadConfigText(stream, "vorn.conf", error)) ADD_FAILURE() << error;
        }
        m_chain.emplace(chain);
    }

    /** Runs the checks; the first error shown, or nullopt when they passed. */
    std::optional<std::string> Check()
    {
        // The process-wide option manager is the input and the member receives the derived values,
        // so a caller can look at settings once this returns.
        const bool ok = ValidateAndApplyArgs(g_option_manager, settings);
        const Strings errors = shown.Errors();
        // The return value and the messages must agree: a refusal has to show at least one error,
        // and a pass must show none.
        EXPECT_EQ(ok, errors.empty());
        if (ok) return std::nullopt;
        // A refusal without a message still returns a text, so it cannot be mistaken for a pass.
        return errors.empty() ? std::string("(no message)") : errors.front();
    }

    //! What the last Check derived.
    StartupSettings settings;

private:
    OptionManagerGuard m_options;
    // Built before the constructor body runs and destroyed after the chain selection, so it spans
    // the whole run.
    StartupSettingsGuard m_settings;
    TempDir m_datadir;
    NodeContext m_node;

public:
    // Public so that tests can also read the warnings, which Check does not return: it reports
    // errors only.
    MessageBoxRecorder shown;

private:
    // Declared last and therefore destroyed first, while the parsed options and the data directory
    // still exist.
    std::optional<ChainParamsGuard> m_chain;
};

TEST(InitOptionChecks, RefusalsAndTheirMessages)
{
    // Arguments, chain and expected first error; an empty text means that the checks pass. Several
    // rows mark a limit: -prune=549 is refused although 550 is a valid target, and
    // -rpcserialversion=3 is refused while 2 passes. The least -maxmempool depends on
    // -limitdescendantsize: 5 MB with its default, 1 MB when it is 10.
    const std::vector<std::tuple<Strings, std::string, std::string>> cases{
        {{"-bind=127.0.0.1", "-listen=0"}, "regtest", "Cannot set -bind or -whitebind together with -listen=0"},
        {{"-whitebind=127.0.0.1:1", "-listen=0"}, "regtest", "Cannot set -bind or -whitebind together with -listen=0"},
        {{"-prune=550", "-blockfilterindex=1"}, "regtest", "Prune mode is incompatible with -blockfilterindex."},
        {{"-prune=550", "-txindex"}, "regtest", "Prune mode is incompatible with -txindex."},
        {{"-prune=549"}, "regtest", "Prune configured below the minimum of 550 MiB.  Please use a higher number."},
        {{"-prune=-1"}, "regtest", "Prune cannot be configured with a negative value."},
        {{"-peerblockfilters=1", "-blockfilterindex=0"}, "regtest", "Cannot set -peerblockfilters without -blockfilterindex."},
        {{"-blockfilterindex=basic", "-blockfilterindex=extended"}, "regtest", "Unknown -blockfilterindex value extended."},
        {{"-maxmempool=4"}, "regtest", "-maxmempool must be at least 5 MB"},
        {{"-maxmempool=1", "-limitdescendantsize=10"}, "regtest", ""},
        {{"-maxmempool=0", "-limitdescendantsize=10"}, "regtest", "-maxmempool must be at least 1 MB"},
        {{"-minimumchainwork=xyz"}, "regtest", "Invalid non-hex (xyz) minimum chain work value specified"},
        {{"-incrementalrelayfee=abc"}, "regtest", "Invalid amount for -incrementalrelayfee=<amount>: 'abc'"},
        {{"-minrelaytxfee=1x"}, "regtest", "Invalid amount for -minrelaytxfee=<amount>: '1x'"},
        {{"-blockmintxfee=x"}, "regtest", "Invalid amount for -blockmintxfee=<amount>: 'x'"},
        {{"-dustrelayfee=-"}, "regtest", "Invalid amount for -dustrelayfee=<amount>: '-'"},
        {{"-peertimeout=0"}, "regtest", "peertimeout cannot be configured with a negative value."},
        {{"-peertimeout=-3"}, "regtest", "peertimeout cannot be configured with a negative value."},
        {{"-acceptnonstdtxn=1"}, "main", "acceptnonstdtxn is not currently supported for main chain"},
        {{"-acceptnonstdtxn=1"}, "test", ""},
        {{"-rpcserialversion=-1"}, "regtest", "rpcserialversion must be non-negative."},
        {{"-rpcserialversion=3"}, "regtest", "Unknown rpcserialversion requested."},
        {{"-rpcserialversion=2"}, "regtest", ""},
        {{"-proxy="}, "regtest", "No proxy server specified. Use -proxy=<ip> or -proxy=<ip:port>."},
        {{"-noproxy"}, "regtest", ""},
        {{"-rpccookieperms=group"}, "regtest", ""},
        {{"-rpccookieperms=0640"}, "regtest", "Invalid -rpccookieperms=0640: use owner, group or all."},
        {{"-mocktime=-1"}, "regtest", "-mocktime cannot be negative: -1"},
        {{"-blocksdir=/nonexistent/vorn/blocks"}, "regtest", "Specified blocks directory \"/nonexistent/vorn/blocks\" does not exist."},
    };
    for (const auto& [args, chain, expected] : cases) {
        // Each row gets its own run, so neither options nor derived settings pass from one row to
        // the next.
        ChecksRun run(args, chain);
        EXPECT_EQ(run.Check(), expected.empty() ? std::nullopt : std::optional<std::string>(expected)) << args[0];
    }
}

TEST(InitOptionChecks, DefaultsDeriveTheStartValues)
{
    ChecksRun run({});
    // Opened after the run is set up and before the checks, whose log lines are examined at the
    // end.
    LogCapture log;
    ASSERT_EQ(run.Check(), std::nullopt);
    EXPECT_TRUE(run.shown.Warnings().empty());
    const StartupSettings& settings = run.settings;
    EXPECT_EQ(settings.block_filter_types, std::set<BlockFilterType>{BlockFilterType::BASIC});
    // The compact filter service is offered by default here because the basic filter index is on
    // by default.
    EXPECT_EQ(settings.local_services, ServiceFlags(NODE_NETWORK | NODE_NETWORK_LIMITED | NODE_COMPACT_FILTERS));
    // The relay policy is not part of the start settings; it is read from the option manager on
    // request, so the run must still be alive.
    const PolicyOptions policy = PolicyNow();
    // Fee options are given in coins and stored in the smallest unit, 100,000,000 to a coin: the
    // default of 0.00001 becomes 1000, and the dust rate of 0.0003 becomes 30000.
    EXPECT_EQ(policy.min_relay_fee, CFeeRate(1000));
    EXPECT_EQ(policy.incremental_relay_fee, CFeeRate(1000));
    EXPECT_EQ(policy.dust_relay_fee, CFeeRate(30000));
    EXPECT_TRUE(policy.require_standard); // regtest's parameters require standard transactions
    EXPECT_TRUE(policy.permit_bare_multisig);
    EXPECT_EQ(policy.bytes_per_sigop, DEFAULT_BYTES_PER_SIGOP);
    EXPECT_TRUE(policy.accept_data_carrier);
    EXPECT_EQ(policy.max_data_carrier_bytes, MAX_OP_RETURN_RELAY);
    // Megabytes are decimal here: the default of 300 gives 300,000,000 bytes, not 300 times
    // 1,048,576.
    EXPECT_EQ(policy.max_pool_bytes, 300000000u);
    // The option counts hours and the policy seconds: 336 hours, or 14 days, are 1,209,600
    // seconds.
    EXPECT_EQ(policy.expiry_seconds, 336 * 3600);
    EXPECT_EQ(policy.ancestor_count, 25u);
    // The size limits are given in thousands of bytes, so the default of 101 becomes 101,000.
    EXPECT_EQ(policy.ancestor_size, 101000u);
    EXPECT_EQ(policy.descendant_count, 25u);
    EXPECT_EQ(policy.descendant_size, 101000u);
    EXPECT_FALSE(policy.allow_replacement);
    // 16 MiB, that is 16,777,216 bytes.
    EXPECT_EQ(settings.chain.coins_db.batch_size, 16 << 20);
    EXPECT_EQ(settings.chain.coins_db.crash_ratio, 0);
    EXPECT_FALSE(settings.rpc_server);
    EXPECT_EQ(settings.block_assembly.max_weight, 3996000u);
    EXPECT_EQ(settings.block_assembly.min_fee_rate, CFeeRate(1000));
    // Without -blockversion there is no override at all, which is kept distinct from an override
    // with some number.
    EXPECT_EQ(settings.block_assembly.block_version, std::nullopt);
    EXPECT_FALSE(settings.block_assembly.print_priority);
    EXPECT_TRUE(settings.rpc.deprecated_rpcs.empty());
    EXPECT_EQ(settings.rpc.serialize_version, 2);
    EXPECT_EQ(settings.user_max_connections, 125);
    EXPECT_EQ(settings.max_connections, 125);
    // A lower bound only, because the number of descriptors obtained depends on the limits of the
    // machine that runs the test.
    EXPECT_GE(settings.available_fds, 125 + RESERVED_FILE_DESCRIPTORS);
    EXPECT_EQ(settings.peer_connect_timeout, 60);
    EXPECT_EQ(ReadConnectTimeoutMs(g_option_manager), 5000);
    EXPECT_FALSE(settings.block_storage.prune.prune_mode);
    EXPECT_EQ(settings.block_storage.prune.prune_target, 0u);
    EXPECT_TRUE(settings.block_storage.checkpoints_enabled);
    EXPECT_TRUE(settings.chain.check_block_index); // regtest's consistency-check default
    EXPECT_EQ(settings.chain.max_tip_age, DEFAULT_MAX_TIP_AGE);
    EXPECT_TRUE(settings.chain.assume_valid_hash.IsNull()); // regtest assumes nothing valid
    // The parameters hold the work as a blob, so it is converted to a number before the
    // comparison.
    EXPECT_EQ(settings.chain.minimum_chain_work, BlobToArith(Params().GetConsensus().nMinChainWork));
    EXPECT_EQ(CurrentMockTime(), 0);
    // Goes with the null assume-valid hash above: with no block assumed valid, the log announces
    // that all signatures are checked.
    EXPECT_TRUE(log.Contains("Validating signatures for all blocks.\n"));
    EXPECT_TRUE(log.Contains("Setting nMinimumChainWork=" + settings.chain.minimum_chain_work.ToHexText() + "\n"));
}

TEST(InitOptionChecks, DebugLockOrderSwitchesTheCheckOn)
{
    // The test main switched the check on; each case starts with it off and the guard puts it back on.
    struct CheckBackOn {
        // Restoring in a destructor also covers an early exit from the test, so later tests run
        // with the lock order check on again.
        ~CheckBackOn() { lockorder::SetEnabled(true); }
    } back_on;
    for (const auto& [args, on] : std::vector<std::pair<Strings, bool>>{{{}, false}, {{"-debuglockorder=0"}, false}, {{"-debuglockorder"}, true}}) {
        // The switch is process-wide, so it is reset for each row; otherwise an earlier state
        // could pass for the result of this one.
        lockorder::SetEnabled(false);
        {
            // The run is confined to the inner block and is gone when the switch is read. The test
            // thereby shows that the setting outlasts the objects of the run.
            ChecksRun run(args);
            EXPECT_EQ(run.Check(), std::nullopt);
        }
        EXPECT_EQ(lockorder::Enabled(), on) << (args.empty() ? "no option" : args[0]);
    }
}

TEST(InitOptionChecks, DerivedSettings)
{
    struct Case {
        Strings args;
        // Receives the derived settings. Some rows ignore them and query the option manager or the
        // clock instead, because those values are not part of the settings.
        std::function<void(const StartupSettings&)> verify;
    };
    const std::vector<Case> cases{
        {{"-prune=550"}, [](const StartupSettings& s) {
             // The filter index is on by default but is dropped silently when pruning is asked
             // for. Only an explicit -blockfilterindex=1 beside -prune is refused, as the table of
             // refusals shows.
             EXPECT_TRUE(s.block_filter_types.empty());
             EXPECT_EQ(s.local_services & NODE_COMPACT_FILTERS, 0u);
             EXPECT_TRUE(s.block_storage.prune.prune_mode);
             // The option is in MiB and the target in bytes: 550 * 1,048,576 = 576,716,800.
             EXPECT_EQ(s.block_storage.prune.prune_target, 550ULL * 1024 * 1024);
         }},
        {{"-prune=1"}, [](const StartupSettings& s) {
             EXPECT_TRUE(s.block_storage.prune.prune_mode);
             // The value 1 means manual pruning only. Prune mode is on, but the target is the
             // largest possible number, so the size of the block files does not reach it.
             EXPECT_EQ(s.block_storage.prune.prune_target, std::numeric_limits<uint64_t>::max());
         }},
        {{"-reindex-chainstate"}, [](const StartupSettings& s) {
             // Rebuilding the chain state drops the default filter index in the same way as
             // pruning, and the service flag goes with it.
             EXPECT_TRUE(s.block_filter_types.empty());
             EXPECT_EQ(s.local_services & NODE_COMPACT_FILTERS, 0u);
         }},
        {{"-blockfilterindex=0", "-peerblockfilters=0"}, [](const StartupSettings& s) {
             EXPECT_TRUE(s.block_filter_types.empty());
             // With the index switched off by hand, the remaining services are the two for full
             // and limited block serving.
             EXPECT_EQ(s.local_services, ServiceFlags(NODE_NETWORK | NODE_NETWORK_LIMITED));
         }},
        {{"-blockfilterindex=basic"}, [](const StartupSettings& s) { EXPECT_EQ(s.block_filter_types, std::set<BlockFilterType>{BlockFilterType::BASIC}); }},
        {{"-peerbloomfilters"}, [](const StartupSettings& s) { EXPECT_NE(s.local_services & NODE_BLOOM, 0u); }},
        {{"-timeout=0"}, [](const StartupSettings&) { EXPECT_EQ(ReadConnectTimeoutMs(g_option_manager), 5000); }},
        {{"-timeout=4294967296"}, [](const StartupSettings&) { EXPECT_EQ(ReadConnectTimeoutMs(g_option_manager), 5000); }},
        {{"-timeout=1234", "-peertimeout=7"}, [](const StartupSettings& s) {
             EXPECT_EQ(ReadConnectTimeoutMs(g_option_manager), 1234);
             EXPECT_EQ(s.peer_connect_timeout, 7);
         }},
        {{"-maxconnections=-5"}, [](const StartupSettings& s) {
             // The number asked for is kept as given, even when negative; only the number actually
             // used is raised to zero.
             EXPECT_EQ(s.user_max_connections, -5);
             EXPECT_EQ(s.max_connections, 0);
         }},
        {{"-minrelaytxfee=0.00002", "-incrementalrelayfee=0.00003", "-dustrelayfee=0.0001"}, [](const StartupSettings&) {
             EXPECT_EQ(PolicyNow().min_relay_fee, CFeeRate(2000)); // given, so not raised to the incremental rate
             // 0.00003 coins are 3000 of the smallest unit, above the 2000 given for the minimum
             // relay fee, so this row would reveal an unwanted raise.
             EXPECT_EQ(PolicyNow().incremental_relay_fee, CFeeRate(3000));
             EXPECT_EQ(PolicyNow().dust_relay_fee, CFeeRate(10000));
         }},
        {{"-bytespersigop=30", "-permitbaremultisig=0", "-datacarrier=0", "-datacarriersize=40", "-acceptnonstdtxn=1"}, [](const StartupSettings&) {
             const PolicyOptions policy = PolicyNow();
             // Each of these options is moved away from its default, so a value that was not
             // passed on would show.
             EXPECT_EQ(policy.bytes_per_sigop, 30u);
             EXPECT_FALSE(policy.permit_bare_multisig);
             EXPECT_FALSE(policy.accept_data_carrier);
             EXPECT_EQ(policy.max_data_carrier_bytes, 40u);
             EXPECT_FALSE(policy.require_standard);
         }},
        {{"-maxmempool=7", "-mempoolexpiry=2", "-limitancestorcount=3", "-limitancestorsize=4", "-limitdescendantcount=5",
          "-limitdescendantsize=6", "-mempoolreplacement=1"},
         [](const StartupSettings&) {
             const PolicyOptions policy = PolicyNow();
             // Units again: 7 megabytes become 7,000,000 bytes, 2 hours become 7200 seconds, and
             // the two size limits are multiplied by 1000, while the counts are taken as they are.
             EXPECT_EQ(policy.max_pool_bytes, 7000000u);
             EXPECT_EQ(policy.expiry_seconds, 2 * 3600);
             EXPECT_EQ(policy.ancestor_count, 3u);
             EXPECT_EQ(policy.ancestor_size, 4000u);
             EXPECT_EQ(policy.descendant_count, 5u);
             EXPECT_EQ(policy.descendant_size, 6000u);
             EXPECT_TRUE(policy.allow_replacement);
         }},
        {{"-mempoolexpiry=-3", "-limitancestorcount=-1"}, [](const StartupSettings&) {
             // Negative ages and counts read as zero, not as huge unsigned limits.
             EXPECT_EQ(PolicyNow().expiry_seconds, 0);
             EXPECT_EQ(PolicyNow().ancestor_count, 0u);
         }},
        {{"-dbbatchsize=4000", "-dbcrashratio=9", "-server"}, [](const StartupSettings& s) {
             // The batch size is taken in bytes without scaling, and the hidden -dbcrashratio
             // takes effect although the help does not list it.
             EXPECT_EQ(s.chain.coins_db.batch_size, 4000);
             EXPECT_EQ(s.chain.coins_db.crash_ratio, 9);
             EXPECT_TRUE(s.rpc_server);
         }},
        {{"-maxtipage=100", "-mocktime=1234", "-checkblockindex=0", "-nocheckpoints"}, [](const StartupSettings& s) {
             EXPECT_EQ(s.chain.max_tip_age, 100);
             // The mock time is applied to the process-wide clock, so it is read back from there
             // and not from the settings.
             EXPECT_EQ(CurrentMockTime(), 1234);
             EXPECT_FALSE(s.chain.check_block_index);
             EXPECT_FALSE(s.block_storage.checkpoints_enabled);
         }},
        {{"-blockmaxweight=100000", "-blockmintxfee=0.00002", "-blockversion=536871168", "-printpriority"}, [](const StartupSettings& s) {
             EXPECT_EQ(s.block_assembly.max_weight, 100000u);
             EXPECT_EQ(s.block_assembly.min_fee_rate, CFeeRate(2000));
             // The decimal argument 536871168 is 536870912 + 256, which is 0x20000100 in hex.
             EXPECT_EQ(s.block_assembly.block_version, 0x20000100);
             EXPECT_TRUE(s.block_assembly.print_priority);
         }},
        {{"-blockmaxweight=-1", "-blockmintxfee=0"}, [](const StartupSettings& s) {
             // As given: the assembler clamps the weight.
             EXPECT_EQ(s.block_assembly.max_weight, std::numeric_limits<uint64_t>::max());
             EXPECT_EQ(s.block_assembly.min_fee_rate, CFeeRate(0));
         }},
        {{"-deprecatedrpc=banscore", "-deprecatedrpc=bumpfee", "-rpcserialversion=0"}, [](const StartupSettings& s) {
             // An option given several times collects all its values in the order given.
             EXPECT_EQ(s.rpc.deprecated_rpcs, (Strings{"banscore", "bumpfee"}));
             EXPECT_EQ(s.rpc.serialize_version, 0);
         }},
        {{"-assumevalid=0x1234", "-minimumchainwork=0x10"}, [](const StartupSettings& s) {
             // The 0x prefix is optional, and a short value is filled with zeros on the left.
             EXPECT_EQ(s.chain.assume_valid_hash, uint256S("1234"));
             // The value is read as hex even though it looks like a decimal number: 0x10 is 16.
             EXPECT_EQ(s.chain.minimum_chain_work, arith_uint256(16));
         }},
    };
    for (const Case& c : cases) {
        // Names the row in failures reported from inside the verify functions, which do not know
        // which arguments they belong to.
        SCOPED_TRACE(c.args[0]);
        ChecksRun run(c.args);
        ASSERT_EQ(run.Check(), std::nullopt);
        EXPECT_TRUE(run.shown.Warnings().empty());
        // Called while the run is still alive, because several of the functions read the options
        // or the mock time again.
        c.verify(run.settings);
    }
}

TEST(InitOptionChecks, HigherIncrementalFeeRaisesTheUnsetMinimum)
{
    // 0.0001 coins are 10000 of the smallest unit, ten times the default minimum relay fee. As
    // -minrelaytxfee is not given, it is raised to the same rate; a given one stays as it is, as a
    // row of DerivedSettings shows.
    ChecksRun run({"-incrementalrelayfee=0.0001"});
    LogCapture log;
    ASSERT_EQ(run.Check(), std::nullopt);
    EXPECT_EQ(PolicyNow().min_relay_fee, CFeeRate(10000));
    EXPECT_TRUE(log.Contains("Increasing minrelaytxfee to 0.00010000 VN/kvB to match incrementalrelayfee\n"));
}

TEST(InitOptionChecks, DebugCategories)
{
    // Arguments, resulting category mask and expected warnings. The values none and 0 clear
    // everything wherever they stand: before -debug=net in one row, after it in another. An
    // unknown category brings a warning but does not stop the start, and an exclusion is taken off
    // the full mask.
    const std::vector<std::tuple<Strings, RADuz::CategoryBits, Strings>> cases{
        {{"-debug=net", "-debug=zmq"}, RADuz::NET | RADuz::ZMQ, {}},
        {{"-debug=none", "-debug=net"}, RADuz::NONE, {}},
        {{"-debug=net", "-debug=0"}, RADuz::NONE, {}},
        {{"-debug=foo"}, RADuz::NONE, {"Unsupported logging category -debug=foo."}},
        {{"-debug", "-debugexclude=net", "-debugexclude=bar"}, RADuz::ALL & ~RADuz::NET, {"Unsupported logging category -debugexclude=bar."}},
    };
    for (const auto& [args, mask, warnings] : cases) {
        ChecksRun run(args);
        // The mask belongs to the process-wide logger, so bits that were set earlier would
        // otherwise be counted as the result of this row.
        GetProcessLogger().ClearCategoryBits(RADuz::ALL);
        EXPECT_EQ(run.Check(), std::nullopt) << args[0];
        EXPECT_EQ(GetProcessLogger().GetCategoryMask(), mask) << args[0];
        EXPECT_EQ(run.shown.Warnings(), warnings) << args[0];
    }
}

TEST(InitOptionChecks, ConfigSectionsMisplacedAndUnknown)
{
    // A network-only option in the top section is refused on regtest.
    ChecksRun run({}, CBaseChainParams::REGTEST, "port=1\n");
    // -port carries the network-only bit 0x200, so outside the default network a value in the top
    // part of the configuration is an error rather than being silently ignored.
    EXPECT_EQ(run.Check(), "Config setting for -port only applied on regtest network when in [regtest] section.\n");
}

TEST(InitOptionChecks, UnknownSectionOnlyWarns)
{
    // The same -port setting is accepted once it stands in the section of the selected chain,
    // which leaves the unknown section as the only thing to report.
    ChecksRun run({}, CBaseChainParams::REGTEST, "[regtest]\nport=1\n[nosuchchain]\nlisten=1\n");
    EXPECT_EQ(run.Check(), std::nullopt);
    EXPECT_EQ(run.shown.Warnings(), Strings{"vorn.conf:3 Section [nosuchchain] is not recognized.\n"});
}

TEST(InitOptionChecks, SignetLogsItsMessageStart)
{
    // Signet derives its message start instead of using a fixed one, so the log is where an
    // operator can compare it with that of other nodes.
    ChecksRun run({}, CBaseChainParams::SIGNET);
    LogCapture log;
    EXPECT_EQ(run.Check(), std::nullopt);
    EXPECT_TRUE(log.Contains("Signet derived magic (message start): " + BytesToHex(Params().MessageStart()) + "\n"));
}

/** Runs the checks in a child whose open-file limit cannot rise above limit; "<max connections>|<first message>". */
std::string CheckUnderFileLimit(rlim_t limit, const Strings& args)
{
    // Carries the result text from the child back to the parent, since memory is no longer shared
    // after the fork.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    // The limit is lowered in a child because an unprivileged process cannot raise its hard limit
    // again; in the parent it would hold for all later tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Soft and hard limit are set to the same value, so the checks cannot raise the soft one
        // any further.
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_NOFILE, &rl);
        // Created after the limit is lowered, so that the whole run works under it.
        ChecksRun run(args);
        (void)run.Check();
        // The derived maximum comes first, then a bar, then the first error and the first warning
        // if there are any.
        std::string out = std::to_string(run.settings.max_connections) + "|";
        if (!run.shown.Errors().empty()) out += run.shown.Errors()[0];
        if (!run.shown.Warnings().empty()) out += run.shown.Warnings()[0];
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own copy of the write end by now; otherwise the read loop would
    // never see the end of the data.
    std::string result;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) result.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    // The child is waited for only after the pipe has been read to the end, so it cannot be stuck
    // on a full pipe, and it is reaped in any case.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

TEST(InitOptionChecks, ConnectionsTrimmedToTheDescriptorsObtained)
{
    // 200 descriptors, one bind slot, 158 kept back: 41 connections.
    EXPECT_EQ(CheckUnderFileLimit(200, {}), "41|Reducing -maxconnections from 125 to 41, because of system limitations.");
    // A request below the 41 connections available is kept, and no message is shown.
    EXPECT_EQ(CheckUnderFileLimit(200, {"-maxconnections=10"}), "10|");
    // 149 descriptors are fewer than the 158 kept back, so the shortage is reported, and the
    // maximum still reads 125 because it was not trimmed.
    EXPECT_EQ(CheckUnderFileLimit(149, {}), "125|Not enough file descriptors available.");
}

TEST(InitOptionChecks, SoftFileLimitRaisedTowardTheHardOne)
{
    struct rlimit saved;
    // Read in the parent, before the fork, because both the lowered limit and the expected result
    // are based on the hard limit of this machine.
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Lowers only the soft limit, to 200 or to the hard limit if that is smaller. The hard
        // limit stays, which leaves the checks room to raise the soft one again.
        rlimit low{std::min<rlim_t>(200, saved.rlim_max), saved.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &low);
        ChecksRun run({});
        (void)run.Check();
        rlimit now;
        ::getrlimit(RLIMIT_NOFILE, &now);
        // The checks should reach the desired number, or the hard limit where that is lower. The
        // child reports through its exit code, since a failed expectation in the child would not
        // be recorded in the parent.
        const rlim_t expected = std::min<rlim_t>(saved.rlim_max, DESIRED_FILE_DESCRIPTORS);
        ::_exit(now.rlim_cur == expected && run.settings.available_fds == static_cast<int>(expected) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code is only meaningful after a normal exit, so a child killed by a signal also
    // counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---------------------------------------------------------------------------
// State at load

TEST(InitStartState, ValuesBeforeTheChecksRun)
{
    // These are process-wide objects, so the expectations also depend on earlier tests in the same
    // process having put back what they changed.
    EXPECT_EQ(g_chainman.GetOptions().minimum_chain_work, arith_uint256(0));
    EXPECT_TRUE(g_chainman.GetOptions().assume_valid_hash.IsNull());
    EXPECT_FALSE(g_chainman.m_blockman.IsPruneMode());
    // No notification publisher exists until one is configured, and the same goes for the
    // interface that owns them.
    EXPECT_TRUE(g_publish_notifiers_by_address.empty());
    EXPECT_EQ(g_zmq_interface, nullptr);
}

} // namespace
