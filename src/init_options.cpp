/*
 * Declares the node's options, derives defaults that depend on other options, and turns the given
 * texts into checked, typed settings. SetupServerArgs comes first, because it binds the global
 * option manager to the node and registers the names. Once values are loaded,
 * InitParameterInteraction fills in options the user left unset, and ValidateAndApplyArgs reads
 * the result into a StartupSettings, stopping at the first error. The small Read functions work on
 * their own and report nothing, so ReadPolicyOptions relies on ValidateAndApplyArgs having refused
 * malformed fee rates before.
 */
#include <init_options.h>

#include <arith_uint256.h>
#include <banman.h>
#include <blockchecks.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <checkqueue.h>
#include <clientversion.h>
#include <httpserver.h>
#include <logging.h>
#include <net.h>
#include <net_processing.h>
#include <net_permissions.h>
#include <netbase.h>
#include <node/blockimport.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <policy/policy.h>
#include <rpc/protocol.h>
#include <script/sigcache.h>
#include <sync.h>
#include <timedata.h>
#include <torcontrol.h>
#include <txdb.h>
#include <txorphanpool.h>
#include <util/check.h>
#include <util/constants.h>
#include <util/error.h>
#include <util/fs_helpers.h>
#include <util/moneystr.h>
#include <util/rpctexts.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <walletinitinterface.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

//! The hidden names: three of the node's own, then the graphical program's.
const std::vector<std::string> HIDDEN_OPTIONS{
    "-dbcrashratio", "-debuglockorder", "-forcecompactdb",
    "-choosedatadir", "-lang=<lang>", "-min", "-resetguisettings", "-splash", "-uiplatform",
};

// Supplies the category list in the help of -debug. The names come from the logger itself, so a
// category added there shows up in the help without an edit here.
std::string JoinLogCategoryNames()
{
    std::vector<std::string> names;
    for (const LogCategoryState& state : GetProcessLogger().ListCategories()) names.push_back(state.category);
    return JoinStrings(names, ", ");
}

} // namespace

// Registers names, help texts, accepted value kinds and help headings; the values themselves are
// read later by the functions below. An option that is read somewhere but not registered here, by
// the wallet hook or by the other Register functions is unknown to the option manager, so a new
// option needs its entry in the same change.
void SetupServerArgs(NodeContext& node)
{
    // One context may be set up once: a second call would register the same names again on the
    // same global manager. The node holds just a pointer to that manager and does not own it.
    Assert(!node.args);
    node.args = &g_option_manager;
    ArgsManager& argsman = *node.args;

    // The shorthands below extend this one with a further flag, so DEBUG_ONLY, PER_NETWORK and
    // MASKED options accept the same value kinds as ANY. The flags can be combined, as -rpcbind
    // does with the last two.
    constexpr unsigned int ANY = ArgsManager::OPTION_ANY;
    constexpr unsigned int DEBUG_ONLY = ArgsManager::OPTION_ANY | ArgsManager::OPTION_DEBUG_HELP;
    // For options whose value belongs to one network, such as ports and peers.
    // ValidateAndApplyArgs refuses to start when such an option stands outside the section of the
    // selected network where it would have no effect.
    constexpr unsigned int PER_NETWORK = ArgsManager::OPTION_ANY | ArgsManager::OPTION_PER_NETWORK;
    // Used for options that carry credentials (-torpassword, -rpcauth, -rpcuser, -rpcpassword) and
    // for -rpcbind. A new option that holds a password belongs in this group too.
    constexpr unsigned int MASKED = ArgsManager::OPTION_ANY | ArgsManager::OPTION_MASKED;
    const OptionsCategory general = OptionsCategory::General;
    const OptionsCategory connection = OptionsCategory::Connection;
    const OptionsCategory zmq = OptionsCategory::Zmq;
    const OptionsCategory debug = OptionsCategory::Debug;
    const OptionsCategory relay = OptionsCategory::NodeRelay;
    const OptionsCategory block_creation = OptionsCategory::BlockCreation;
    const OptionsCategory rpc = OptionsCategory::Rpc;

    RegisterHelpOptions(argsman);
    argsman.AddArg("-help-debug", "Print help message with debugging options and exit", ANY, debug);

    // Built only to print their values into the help texts.
    const auto base_main = CreateBaseChainParams(CBaseChainParams::MAIN);
    const auto base_test = CreateBaseChainParams(CBaseChainParams::TESTNET);
    const auto base_signet = CreateBaseChainParams(CBaseChainParams::SIGNET);
    const auto base_regtest = CreateBaseChainParams(CBaseChainParams::REGTEST);
    // The full parameters supply consensus values, peer-to-peer ports and the consistency-check
    // defaults, while the base parameters above supply the RPC and onion service ports. Help texts
    // that list a value per network take it from here, so they follow a change of the chain
    // parameters.
    const auto params_main = CreateChainParams(argsman, CBaseChainParams::MAIN);
    const auto params_test = CreateChainParams(argsman, CBaseChainParams::TESTNET);
    const auto params_signet = CreateChainParams(argsman, CBaseChainParams::SIGNET);
    const auto params_regtest = CreateChainParams(argsman, CBaseChainParams::REGTEST);

    // General options
    argsman.AddArg("-version", "Print version and exit", ANY, general);
    // This help text is passed as it stands and not through strprintf, which is why the %s meant
    // for the user can appear in it. Wrapping it in strprintf would turn that %s into a
    // placeholder with no argument; -blocknotify below is written the same way.
    argsman.AddArg("-alertnotify=<cmd>",
                   "Execute command when a relevant alert is received or we see a really long fork (%s in cmd is replaced by message)",
                   ANY, general);
    // The default is a block hash fixed in the chain parameters of each network. Giving 0 yields
    // the null hash, which step 12 of ValidateAndApplyArgs takes as a request to verify the
    // signatures of all blocks.
    argsman.AddArg("-assumevalid=<hex>",
                   strprintf("If this block is in the chain assume that it and its ancestors are valid and potentially skip their script verification (0 to verify all, default: %s, testnet: %s, signet: %s)",
                             params_main->GetConsensus().hashAssumeValid.ToHexText(),
                             params_test->GetConsensus().hashAssumeValid.ToHexText(),
                             params_signet->GetConsensus().hashAssumeValid.ToHexText()),
                   ANY, general);
    argsman.AddArg("-blocksdir=<dir>", "Specify directory to hold blocks subdirectory for *.dat files (default: <datadir>)", ANY, general);
    argsman.AddArg("-blocknotify=<cmd>", "Execute command when the best block changes (%s in cmd is replaced by block hash)", ANY, general);
    argsman.AddArg("-blockreconstructionextratxn=<n>",
                   strprintf("Extra transactions to keep in memory for compact block reconstructions (default: %u)", DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN),
                   ANY, general);
    argsman.AddArg("-blocksonly",
                   strprintf("Whether to reject transactions from network peers. Automatic broadcast and rebroadcast of any transactions from inbound peers is disabled, unless the peer has the 'forcerelay' permission. RPC transactions are not affected. (default: %u)", DEFAULT_BLOCKSONLY),
                   ANY, general);
    argsman.AddArg("-conf=<file>",
                   strprintf("Specify path to read-only configuration file. Relative paths will be prefixed by datadir location. (default: %s)", VORN_CONF_FILENAME),
                   ANY, general);
    argsman.AddArg("-datadir=<dir>", "Specify data directory", ANY, general);
    argsman.AddArg("-dbbatchsize", strprintf("Maximum database write batch size in bytes (default: %u)", DEFAULT_DB_BATCH_SIZE), DEBUG_ONLY, general);
    argsman.AddArg("-dbcache=<n>",
                   strprintf("Maximum database cache size <n> MiB (%d to %d, default: %d). In addition, unused mempool memory is shared for this cache (see -maxmempool).",
                             MIN_DB_CACHE_MIB, MAX_DB_CACHE_MIB, DEFAULT_DB_CACHE_MIB),
                   ANY, general);
    argsman.AddArg("-debuglogfile=<file>",
                   strprintf("Specify location of debug log file. Relative paths will be prefixed by a net-specific datadir location. (-nodebuglogfile to disable; default: %s)", DEFAULT_DEBUGLOGFILE),
                   ANY, general);
    argsman.AddArg("-feefilter", strprintf("Tell other nodes to filter invs to us by our mempool min fee (default: %u)", DEFAULT_FEEFILTER), DEBUG_ONLY, general);
    argsman.AddArg("-includeconf=<file>", "Specify additional configuration file, relative to the -datadir path (only useable from configuration file, not command line)", ANY, general);
    argsman.AddArg("-loadblock=<file>", "Imports blocks from external file on startup", ANY, general);
    // Counted in units of 1000000 bytes, unlike -dbcache, which is in MiB. Step 14 of
    // ValidateAndApplyArgs sets a lower bound that depends on -limitdescendantsize.
    argsman.AddArg("-maxmempool=<n>", strprintf("Keep the transaction memory pool below <n> megabytes (default: %u)", DEFAULT_MAX_MEMPOOL_SIZE), ANY, general);
    argsman.AddArg("-maxorphantx=<n>", strprintf("Keep at most <n> unconnectable transactions in memory (default: %u)", DEFAULT_MAX_ORPHAN_TRANSACTIONS), ANY, general);
    argsman.AddArg("-mempoolexpiry=<n>", strprintf("Do not keep transactions in the mempool longer than <n> hours (default: %u)", DEFAULT_MEMPOOL_EXPIRY), ANY, general);
    // Declared among the general options, listed under the relay heading, and registered with no value kinds.
    argsman.AddArg("-mempoolreplacement", strprintf("Enable transaction replacement in the memory pool (default: %u)", DEFAULT_MEMPOOL_REPLACEMENT), 0, relay);
    argsman.AddArg("-minimumchainwork=<hex>",
                   strprintf("Minimum work assumed to exist on a valid chain in hex (default: %s, testnet: %s, signet: %s)",
                             params_main->GetConsensus().nMinChainWork.ToHexText(),
                             params_test->GetConsensus().nMinChainWork.ToHexText(),
                             params_signet->GetConsensus().nMinChainWork.ToHexText()),
                   DEBUG_ONLY, general);
    // The lower bound shown is the negated core count of the machine that prints the help, so the
    // text differs from one host to another.
    argsman.AddArg("-par=<n>",
                   strprintf("Set the number of script verification threads (%u to %d, 0 = auto, <0 = leave that many cores free, default: %d)",
                             -CountCpuCores(), MAX_SCRIPTCHECK_THREADS, DEFAULT_SCRIPTCHECK_THREADS),
                   ANY, general);
    argsman.AddArg("-persistmempool", strprintf("Whether to save the mempool on shutdown and load on restart (default: %u)", DEFAULT_PERSIST_MEMPOOL), ANY, general);
    argsman.AddArg("-pid=<file>", strprintf("Specify pid file. Relative paths will be prefixed by a net-specific datadir location. (default: %s)", DEFAULT_PID_FILE), ANY, general);
    // One number selects the mode: 0 is off, 1 allows manual pruning, and larger values are a
    // target in MiB that has to reach the minimum printed here. ValidateAndApplyArgs treats a
    // non-zero value as pruning when it checks for conflicts with the indexes, and leaves the
    // range to ReadPruneOptions.
    argsman.AddArg("-prune=<n>",
                   strprintf("Reduce storage requirements by enabling pruning (deleting) of old blocks. This allows the pruneblockchain RPC to be called to delete specific blocks, and enables automatic pruning of old blocks if a target size in MiB is provided. This mode is incompatible with -txindex and -rescan. Warning: Reverting this setting requires re-downloading the entire blockchain. (default: 0 = disable pruning blocks, 1 = allow manual pruning via RPC, >=%u = automatically prune block files to stay under the specified target size in MiB)",
                             MIN_DISK_SPACE_FOR_BLOCK_FILES_MIB),
                   ANY, general);
    argsman.AddArg("-reindex", "Rebuild chain state and block index from the blk*.dat files on disk", ANY, general);
    argsman.AddArg("-reindex-chainstate", "Rebuild chain state from the currently indexed blocks. When in pruning mode or if blocks on disk might be corrupted, use full -reindex instead.", ANY, general);
    argsman.AddArg("-settings=<file>",
                   strprintf("Specify path to dynamic settings data file. Can be disabled with -nosettings. File is written at runtime and not meant to be edited by users (use %s instead for custom settings). Relative paths will be prefixed by datadir location. (default: %s)",
                             VORN_CONF_FILENAME, VORN_SETTINGS_FILENAME),
                   ANY, general);
    argsman.AddArg("-startupnotify=<cmd>", "Execute command on startup.", ANY, general);
#ifndef WIN32
    // On Windows the name is registered as a hidden option near the end of this function instead,
    // so a configuration shared between systems is still accepted there. The same holds for
    // -logthreadnames and -daemon.
    argsman.AddArg("-sysperms", "Create new files with system default permissions, instead of umask 077 (only effective with disabled wallet functionality)", ANY, general);
#endif
    argsman.AddArg("-txindex", strprintf("Maintain a full transaction index, used by the getrawtransaction rpc call (default: %u)", DEFAULT_TXINDEX), ANY, general);
    // The sentence added after strprintf describes two special forms: an empty value and 1 both
    // select the known types. Step 5 of ValidateAndApplyArgs implements them, and also turns the
    // default off while pruning or rebuilding the chain state.
    argsman.AddArg("-blockfilterindex=<type>",
                   strprintf("Maintain an index of compact filters by block (default: %s, values: %s).", DEFAULT_BLOCKFILTERINDEX, BlockFilterTypeListText()) +
                       " If <type> is not supplied or if <type> = 1, indexes for all known types are enabled.",
                   ANY, general);

    // Connection options
    argsman.AddArg("-addnode=<ip>", "Add a node to connect to and attempt to keep the connection open (see the `addnode` RPC command help for more info). This option can be specified multiple times to add multiple nodes.", PER_NETWORK, connection);
    argsman.AddArg("-asmap=<file>", "Specify asn mapping used for bucketing of the peers (default: ip_asn.map). Relative paths will be prefixed by the net-specific datadir location.", ANY, connection);
    argsman.AddArg("-bantime=<n>", strprintf("Default duration (in seconds) of manually configured bans (default: %u)", DEFAULT_MISBEHAVING_BANTIME), ANY, connection);
    // The onion ports come from the base parameters and differ by network, hence the four values.
    // InitParameterInteraction turns -listen on when this option is given, and step 8 of
    // ValidateAndApplyArgs refuses it together with an explicit -listen=0.
    argsman.AddArg("-bind=<addr>[:<port>][=onion]",
                   strprintf("Bind to given address and always listen on it (default: 0.0.0.0). Use [host]:port notation for IPv6. Append =onion to tag any incoming connections to that address and port as incoming Tor connections (default: 127.0.0.1:%u=onion, testnet: 127.0.0.1:%u=onion, signet: 127.0.0.1:%u=onion, regtest: 127.0.0.1:%u=onion)",
                             base_main->OnionServicePort(), base_test->OnionServicePort(), base_signet->OnionServicePort(), base_regtest->OnionServicePort()),
                   PER_NETWORK, connection);
    argsman.AddArg("-connect=<ip>", "Connect only to the specified node; -noconnect disables automatic connections (the rules for this peer are the same as for -addnode). This option can be specified multiple times to connect to multiple nodes.", PER_NETWORK, connection);
    argsman.AddArg("-discover", "Discover own IP addresses (default: 1 when listening and no -externalip or -proxy)", ANY, connection);
    argsman.AddArg("-dns", strprintf("Allow DNS lookups for -addnode, -seednode and -connect (default: %u)", DEFAULT_NAME_LOOKUP), ANY, connection);
    argsman.AddArg("-dnsseed", "Query for peer addresses via DNS lookup, if low on addresses (default: 1 unless -connect used)", ANY, connection);
    argsman.AddArg("-externalip=<ip>", "Specify your own public address", ANY, connection);
    argsman.AddArg("-forcednsseed", strprintf("Always query for peer addresses via DNS lookup (default: %u)", DEFAULT_FORCEDNSSEED), ANY, connection);
    argsman.AddArg("-listen", "Accept connections from outside (default: 1 if no -proxy or -connect)", ANY, connection);
    argsman.AddArg("-listenonion", strprintf("Automatically create Tor onion service (default: %d)", DEFAULT_LISTEN_ONION), ANY, connection);
    // This is a wish, not a guarantee: step 9 of ValidateAndApplyArgs lowers it to what the
    // open-file limit allows and warns the user when it does so.
    argsman.AddArg("-maxconnections=<n>", strprintf("Maintain at most <n> connections to peers (default: %u)", DEFAULT_MAX_PEER_CONNECTIONS), ANY, connection);
    argsman.AddArg("-maxreceivebuffer=<n>", strprintf("Maximum per-connection receive buffer, <n>*1000 bytes (default: %u)", DEFAULT_MAXRECEIVEBUFFER), ANY, connection);
    argsman.AddArg("-maxsendbuffer=<n>", strprintf("Maximum per-connection send buffer, <n>*1000 bytes (default: %u)", DEFAULT_MAXSENDBUFFER), ANY, connection);
    argsman.AddArg("-maxtimeadjustment", strprintf("Maximum allowed median peer time offset adjustment. Local perspective of time may be influenced by peers forward or backward by this amount. (default: %u seconds)", DEFAULT_MAX_TIME_ADJUSTMENT), ANY, connection);
    argsman.AddArg("-maxuploadtarget=<n>", strprintf("Tries to keep outbound traffic under the given target (in MiB per 24h). Limit does not apply to peers with 'download' permission. 0 = no limit (default: %d)", DEFAULT_MAX_UPLOAD_TARGET), ANY, connection);
    argsman.AddArg("-onion=<ip:port>", "Use separate SOCKS5 proxy to reach peers via Tor onion services, set -noonion to disable (default: -proxy)", ANY, connection);
    argsman.AddArg("-onlynet=<net>", "Make outgoing connections only through network <net> (ipv4, ipv6 or onion). Incoming connections are not affected by this option. This option can be specified multiple times to allow multiple networks.", ANY, connection);
    argsman.AddArg("-peerbloomfilters", strprintf("Support filtering of blocks and transaction with bloom filters (default: %u)", DEFAULT_PEER_BLOOM_FILTERS), ANY, connection);
    argsman.AddArg("-peerblockfilters", strprintf("Serve compact block filters to peers per BIP 157 (default: %u)", DEFAULT_PEER_BLOCK_FILTERS), ANY, connection);
    argsman.AddArg("-permitbaremultisig", strprintf("Relay non-P2SH multisig (default: %u)", DEFAULT_PERMIT_BAREMULTISIG), ANY, connection);
    argsman.AddArg("-port=<port>",
                   strprintf("Listen for connections on <port>. Nodes not using the default ports (default: %u, testnet: %u, signet: %u, regtest: %u) are unlikely to get incoming connections.",
                             params_main->GetDefaultPort(), params_test->GetDefaultPort(), params_signet->GetDefaultPort(), params_regtest->GetDefaultPort()),
                   PER_NETWORK, connection);
    argsman.AddArg("-proxy=<ip:port>", "Connect through SOCKS5 proxy, set -noproxy to disable (default: disabled)", ANY, connection);
    argsman.AddArg("-proxyrandomize", strprintf("Randomize credentials for every proxy connection. This enables Tor stream isolation (default: %u)", DEFAULT_PROXY_RANDOMIZE), ANY, connection);
    argsman.AddArg("-seednode=<ip>", "Connect to a node to retrieve peer addresses, and disconnect. This option can be specified multiple times to connect to multiple nodes.", ANY, connection);
    // Registered with the negatable flag alone and not with ANY, because it is a plain switch. The
    // same applies to -rpcwhitelistdefault.
    argsman.AddArg("-networkactive", "Enable all P2P network activity (default: 1). Can be changed by the setnetworkactive RPC command", ArgsManager::OPTION_NEGATABLE, connection);
    argsman.AddArg("-timeout=<n>", strprintf("Specify connection timeout in milliseconds (minimum: 1, default: %d)", DEFAULT_CONNECT_TIMEOUT), ANY, connection);
    argsman.AddArg("-peertimeout=<n>", strprintf("Specify p2p connection timeout in seconds. This option determines the amount of time a peer may be inactive before the connection to it is dropped. (minimum: 1, default: %d)", DEFAULT_PEER_CONNECT_TIMEOUT), DEBUG_ONLY, connection);
    argsman.AddArg("-torcontrol=<ip>:<port>", strprintf("Tor control port to use if onion listening enabled (default: %s)", TOR_CONTROL_DEFAULT_TARGET), ANY, connection);
    argsman.AddArg("-torpassword=<pass>", "Tor control port password (default: empty)", MASKED, connection);
    argsman.AddArg("-upnp", strprintf("Use UPnP to map the listening port (default: %u)", DEFAULT_UPNP), ANY, connection);
    // The permission names are taken from NetPermissionDocs, so the help keeps up with the
    // permissions the network code knows. The text is joined with plus signs, not formatted, so a
    // percent sign in one of those descriptions would do no harm.
    argsman.AddArg("-whitebind=<[permissions@]addr>",
                   "Bind to the given address and add permission flags to the peers connecting to it. Use [host]:port notation for IPv6. Allowed permissions: " +
                       JoinStrings(NetPermissionDocs(), ", ") +
                       ". Specify multiple permissions separated by commas (default: download,noban,mempool,relay). Can be specified multiple times.",
                   ANY, connection);
    argsman.AddArg("-whitelist=<[permissions@]IP address or network>",
                   "Add permission flags to the peers connecting from the given IP address (e.g. 1.2.3.4) or CIDR-notated network (e.g. 1.2.3.0/24). Uses the same permissions as -whitebind. Can be specified multiple times.",
                   ANY, connection);

    // The wallet registers its own options through this interface, which keeps this code free of
    // wallet details. The same interface is called again in step 24 of ValidateAndApplyArgs to
    // check the wallet's options.
    g_wallet_init_interface.RegisterWalletOptions(argsman);

    // ZeroMQ notification options
    for (const char* type : {"hashblock", "hashtx", "rawblock", "rawtx", "sequence"}) {
        // The type becomes part of the name: "hashblock" gives -zmqpubhashblock=<address>. The
        // list is repeated in the loop below, so a new notification type has to be added to both.
        argsman.AddArg(strprintf("-zmqpub%s=<address>", type), strprintf("Enable publish %s in <address>", type), ANY, zmq);
    }
    for (const char* type : {"hashblock", "hashtx", "rawblock", "rawtx", "sequence"}) {
        // Adds the suffix hwm to the matching address option, so "rawtx" gives
        // -zmqpubrawtxhwm=<n>. It sets the queue limit for that publisher alone.
        argsman.AddArg(strprintf("-zmqpub%shwm=<n>", type),
                       strprintf("Set publish %s outbound message high water mark (default: %d)", type, DEFAULT_ZMQ_SNDHWM), ANY, zmq);
    }

    // Debugging/testing options
    argsman.AddArg("-checkblocks=<n>", strprintf("How many blocks to check at startup (default: %u, 0 = all)", DEFAULT_CHECKBLOCKS), DEBUG_ONLY, debug);
    argsman.AddArg("-checklevel=<n>",
                   strprintf("How thorough the block verification of -checkblocks is: %s (0-4, default: %u)", JoinStrings(CHECK_LEVEL_HELP, ", "), DEFAULT_CHECKLEVEL),
                   DEBUG_ONLY, debug);
    // Two defaults are printed because the value comes from the chain parameters.
    // ValidateAndApplyArgs asks the selected chain for the same default in step 11, so help and
    // behaviour stay in line.
    argsman.AddArg("-checkblockindex",
                   strprintf("Do a consistency check for the block tree, chainstate, and other validation data structures occasionally. (default: %u, regtest: %u)",
                             params_main->DefaultConsistencyChecks(), params_regtest->DefaultConsistencyChecks()),
                   DEBUG_ONLY, debug);
    argsman.AddArg("-checkmempool=<n>",
                   strprintf("Run checks every <n> transactions (default: %u, regtest: %u)",
                             params_main->DefaultConsistencyChecks(), params_regtest->DefaultConsistencyChecks()),
                   DEBUG_ONLY, debug);
    // The checkpoints are kept in a map ordered by height, so the last entry is the highest one.
    // The test for an empty map has to come first, since rbegin of an empty map must not be
    // dereferenced; 0 is shown in that case.
    argsman.AddArg("-checkpoints",
                   strprintf("Enable rejection of any forks from the known historical chain until block %s (default: %u)",
                             params_main->Checkpoints().mapCheckpoints.empty() ? 0 : params_main->Checkpoints().mapCheckpoints.rbegin()->first,
                             DEFAULT_CHECKPOINTS_ENABLED),
                   DEBUG_ONLY, debug);
    argsman.AddArg("-deprecatedrpc=<method>", "Allows deprecated RPC method(s) to be used", DEBUG_ONLY, debug);
    argsman.AddArg("-dropmessagestest=<n>", "Randomly drop 1 of every <n> network messages", DEBUG_ONLY, debug);
    argsman.AddArg("-diskfulltest=<file>", "While <file> exists, free-space checks find the disk full (for tests on systems where no small file system can be mounted)", DEBUG_ONLY, debug);
    argsman.AddArg("-stopafterblockimport", strprintf("Stop running after importing blocks from disk (default: %u)", DEFAULT_STOPAFTERBLOCKIMPORT), DEBUG_ONLY, debug);
    argsman.AddArg("-stopatheight", strprintf("Stop running after reaching the given height in the main chain (default: %u)", DEFAULT_STOPATHEIGHT), DEBUG_ONLY, debug);
    argsman.AddArg("-limitancestorcount=<n>", strprintf("Do not accept transactions if number of in-mempool ancestors is <n> or more (default: %u)", DEFAULT_ANCESTOR_LIMIT), DEBUG_ONLY, debug);
    argsman.AddArg("-limitancestorsize=<n>", strprintf("Do not accept transactions whose size with all in-mempool ancestors exceeds <n> kilobytes (default: %u)", DEFAULT_ANCESTOR_SIZE_LIMIT), DEBUG_ONLY, debug);
    argsman.AddArg("-limitdescendantcount=<n>", strprintf("Do not accept transactions if any ancestor would have <n> or more in-mempool descendants (default: %u)", DEFAULT_DESCENDANT_LIMIT), DEBUG_ONLY, debug);
    argsman.AddArg("-limitdescendantsize=<n>", strprintf("Do not accept transactions if any ancestor would have more than <n> kilobytes of in-mempool descendants (default: %u).", DEFAULT_DESCENDANT_SIZE_LIMIT), DEBUG_ONLY, debug);
    argsman.AddArg("-addrmantest", "Allows to test address relay on localhost", DEBUG_ONLY, debug);
    // The category names are collected while the options are being registered, so the logger has
    // to know its categories by then. Step 10 of ValidateAndApplyArgs turns on the categories the
    // user names.
    argsman.AddArg("-debug=<category>",
                   "Output debugging information (default: -nodebug, supplying <category> is optional). If <category> is not supplied or if <category> = 1, output all debugging information. <category> can be: " +
                       JoinLogCategoryNames() + ".",
                   ANY, debug);
    argsman.AddArg("-debugexclude=<category>", "Exclude debugging information for a category. Can be used in conjunction with -debug=1 to output debug logs for all categories except one or more specified categories.", ANY, debug);
    argsman.AddArg("-logips", strprintf("Include IP addresses in debug output (default: %u)", DEFAULT_LOGIPS), ANY, debug);
    argsman.AddArg("-logtimestamps", strprintf("Prepend debug output with timestamp (default: %u)", DEFAULT_LOGTIMESTAMPS), ANY, debug);
#ifndef WIN32
    argsman.AddArg("-logthreadnames", strprintf("Prepend debug output with name of the originating thread (only available on platforms supporting thread_local) (default: %u)", DEFAULT_LOGTHREADNAMES), ANY, debug);
#endif
    argsman.AddArg("-logtimemicros", strprintf("Add microsecond precision to debug timestamps (default: %u)", DEFAULT_LOGTIMEMICROS), DEBUG_ONLY, debug);
    argsman.AddArg("-mocktime=<n>", "Replace actual time with UNIX epoch time (default: 0)", DEBUG_ONLY, debug);
    argsman.AddArg("-maxsigcachesize=<n>", strprintf("Limit sum of signature cache and script execution cache sizes to <n> MiB (default: %u)", DEFAULT_MAX_SIG_CACHE_SIZE), DEBUG_ONLY, debug);
    argsman.AddArg("-maxtipage=<n>", strprintf("Maximum tip age in seconds to consider node in initial block download (default: %u)", DEFAULT_MAX_TIP_AGE), DEBUG_ONLY, debug);
    argsman.AddArg("-printpriority", strprintf("Log transaction fee per kB when mining blocks (default: %u)", DEFAULT_PRINTPRIORITY), DEBUG_ONLY, debug);
    argsman.AddArg("-printtoconsole", "Send trace/debug info to console (default: 1 when no -daemon. To disable logging to file, set -nodebuglogfile)", ANY, debug);
    argsman.AddArg("-shrinkdebugfile", "Shrink debug.log file on client startup (default: 1 when no -debug)", ANY, debug);
    argsman.AddArg("-uacomment=<cmt>", "Append comment to the user agent string", ANY, debug);

    // The options that choose the network are registered by a separate function. Their result has
    // to be settled before ValidateAndApplyArgs runs, because that function reads the parameters
    // of the selected chain.
    RegisterChainSelectionOptions(argsman);

    // Node relay options
    argsman.AddArg("-acceptnonstdtxn",
                   strprintf("Relay and mine \"non-standard\" transactions (%sdefault: %u)", "testnet/regtest only; ", !params_test->RequireStandard()),
                   DEBUG_ONLY, relay);
    // The amount is in whole coins per 1000 bytes, as for the other fee-rate options, and
    // FormatCoinAmount prints the default in that same form. A value above the default minimum
    // relay fee also raises that minimum unless -minrelaytxfee is given.
    argsman.AddArg("-incrementalrelayfee=<amt>",
                   strprintf("Fee rate (in %s/kB) used to define cost of relay, used for mempool limiting and BIP 125 replacement. (default: %s)",
                             CURRENCY_TICKER, FormatCoinAmount(DEFAULT_INCREMENTAL_RELAY_FEE)),
                   DEBUG_ONLY, relay);
    argsman.AddArg("-dustrelayfee=<amt>",
                   strprintf("Fee rate (in %s/kB) used to define dust, the value of an output such that it will cost more than its value in fees at this fee rate to spend it. (default: %s)",
                             CURRENCY_TICKER, FormatCoinAmount(DUST_RELAY_TX_FEE)),
                   DEBUG_ONLY, relay);
    argsman.AddArg("-bytespersigop", strprintf("Equivalent bytes per sigop in transactions for relay and mining (default: %u)", DEFAULT_BYTES_PER_SIGOP), ANY, relay);
    argsman.AddArg("-datacarrier", strprintf("Relay and mine data carrier transactions (default: %u)", DEFAULT_ACCEPT_DATACARRIER), ANY, relay);
    argsman.AddArg("-datacarriersize", strprintf("Maximum size of data in data carrier transactions we relay and mine (default: %u)", MAX_OP_RETURN_RELAY), ANY, relay);
    // When this option is left out, the effective value is the larger of this default and the
    // incremental relay fee, as worked out in ReadPolicyOptions. The printed default is therefore
    // exact just as long as -incrementalrelayfee is not raised above it.
    argsman.AddArg("-minrelaytxfee=<amt>",
                   strprintf("Fees (in %s/kB) smaller than this are considered zero fee for relaying, mining and transaction creation (default: %s)",
                             CURRENCY_TICKER, FormatCoinAmount(DEFAULT_MIN_RELAY_TX_FEE)),
                   ANY, relay);
    argsman.AddArg("-whitelistforcerelay", strprintf("Add 'forcerelay' permission to whitelisted inbound peers with default permissions. This will relay transactions even if the transactions were already in the mempool. (default: %d)", DEFAULT_WHITELISTFORCERELAY), ANY, relay);
    argsman.AddArg("-whitelistrelay", strprintf("Add 'relay' permission to whitelisted inbound peers with default permissions. This will accept relayed transactions even when not relaying transactions (default: %d)", DEFAULT_WHITELISTRELAY), ANY, relay);

    // Block creation options
    argsman.AddArg("-blockmaxweight=<n>", strprintf("Set maximum BIP141 block weight (default: %d)", DEFAULT_BLOCK_MAX_WEIGHT), ANY, block_creation);
    argsman.AddArg("-blockmintxfee=<amt>",
                   strprintf("Set lowest fee rate (in %s/kB) for transactions to be included in block creation. (default: %s)",
                             CURRENCY_TICKER, FormatCoinAmount(DEFAULT_BLOCK_MIN_TX_FEE)),
                   ANY, block_creation);
    argsman.AddArg("-blockversion=<n>", "Override block version to test forking scenarios", DEBUG_ONLY, block_creation);

    // RPC server options
    argsman.AddArg("-rest", strprintf("Accept public REST requests (default: %u)", DEFAULT_REST_ENABLE), ANY, rpc);
    argsman.AddArg("-rpcallowip=<ip>", "Allow JSON-RPC connections from specified source. Valid for <ip> are a single IP (e.g. 1.2.3.4), a network/netmask (e.g. 1.2.3.4/255.255.255.0) or a network/CIDR (e.g. 1.2.3.4/24). This option can be specified multiple times", ANY, rpc);
    argsman.AddArg("-rpcauth=<userpw>", "Username and HMAC-SHA-256 hashed password for JSON-RPC connections. The field <userpw> comes in the format: <USERNAME>:<SALT>$<HASH>. RPC clients connect using rpcuser=<USERNAME>/rpcpassword=<PASSWORD> pairs of arguments. This option can be specified multiple times", MASKED, rpc);
    // Both a per-network and a masked option, so the flags are spelled out here instead of using
    // one of the shorthands.
    argsman.AddArg("-rpcbind=<addr>[:port]", "Bind to given address to listen for JSON-RPC connections. Do not expose the RPC server to untrusted networks such as the public internet! This option is ignored unless -rpcallowip is also passed. Port is optional and overrides -rpcport. Use [host]:port notation for IPv6. This option can be specified multiple times (default: 127.0.0.1 and ::1 i.e., localhost)",
                   ArgsManager::OPTION_ANY | ArgsManager::OPTION_PER_NETWORK | ArgsManager::OPTION_MASKED, rpc);
    argsman.AddArg("-rpccookiefile=<loc>", "Location of the auth cookie. Relative paths will be prefixed by a net-specific datadir location. (default: data dir)", ANY, rpc);
    // Takes one of three words, not an octal mode. Step 31 of ValidateAndApplyArgs refuses other
    // words, so a typing error stops the start and does not silently fall back to the default.
    argsman.AddArg("-rpccookieperms=<owner|group|all>",
                   strprintf("Who may read the auth cookie besides its owner: owner (mode 0600), group (0640) or all (0644); the directories above it must let them reach it (default: %s)",
                             DEFAULT_RPC_COOKIE_PERMS),
                   ANY, rpc);
    argsman.AddArg("-rpcpassword=<pw>", "Password for JSON-RPC connections", MASKED, rpc);
    argsman.AddArg("-rpcport=<port>",
                   strprintf("Listen for JSON-RPC connections on <port> (default: %u, testnet: %u, signet: %u, regtest: %u)",
                             base_main->RpcPort(), base_test->RpcPort(), base_signet->RpcPort(), base_regtest->RpcPort()),
                   PER_NETWORK, rpc);
    argsman.AddArg("-rpcserialversion",
                   strprintf("Sets the serialization of raw transaction or block hex returned in non-verbose mode, non-segwit(0) or segwit(1) (default: %d)", DEFAULT_RPC_SERIALIZE_VERSION),
                   ANY, rpc);
    // The figure is an upper limit. Step 9 of ValidateAndApplyArgs hands the HTTP server a
    // descriptor budget made of what the peer connections leave over, and that budget may be
    // lower.
    argsman.AddArg("-rpcmaxconnections=<n>", strprintf("Maximum number of open RPC (HTTP) connections: at the limit a new connection replaces the one that has waited longest for a request, and is refused when all are serving requests; reduced to what the open-file limit leaves (default: %d)", DEFAULT_HTTP_MAX_CONNECTIONS), ANY, rpc);
    argsman.AddArg("-rpcmaxreceivebuffer=<n>", strprintf("Maximum request data the RPC server holds for all connections together, in MiB, beyond 64 KiB per connection; a request beyond it is answered 503 (minimum: %d, default: %d)", MIN_HTTP_MAX_RECEIVE_BUFFER, DEFAULT_HTTP_MAX_RECEIVE_BUFFER), ANY, rpc);
    argsman.AddArg("-rpcservertimeout=<n>", strprintf("Timeout during HTTP requests (default: %d)", DEFAULT_HTTP_SERVER_TIMEOUT), DEBUG_ONLY, rpc);
    argsman.AddArg("-rpcthreads=<n>", strprintf("Set the number of threads to service RPC calls (default: %d)", DEFAULT_HTTP_THREADS), ANY, rpc);
    argsman.AddArg("-rpcuser=<user>", "Username for JSON-RPC connections", MASKED, rpc);
    argsman.AddArg("-rpcwhitelist=<whitelist>", "Set a whitelist to filter incoming RPC calls for a specific user. The field <whitelist> comes in the format: <USERNAME>:<rpc 1>,<rpc 2>,...,<rpc n>. If multiple whitelists are set for a given user, they are set-intersected. See -rpcwhitelistdefault documentation for information on default whitelist behavior.", ANY, rpc);
    argsman.AddArg("-rpcwhitelistdefault", "Sets default behavior for rpc whitelisting. Unless rpcwhitelistdefault is set to 0, if any -rpcwhitelist is set, the rpc server acts as if all rpc users are subject to empty-unless-otherwise-specified whitelists. If rpcwhitelistdefault is set to 1 and no -rpcwhitelist is set, rpc server acts as if all rpc users are subject to empty whitelists.", ArgsManager::OPTION_NEGATABLE, rpc);
    argsman.AddArg("-rpcworkqueue=<n>", strprintf("Set the depth of the work queue to service RPC calls (default: %d)", DEFAULT_HTTP_WORKQUEUE), DEBUG_ONLY, rpc);
    argsman.AddArg("-server", "Accept command line and JSON-RPC commands", ANY, rpc);

#ifdef WIN32
    // Accepted, but not offered in the help: Windows has no daemon, umask or thread names.
    argsman.RegisterHiddenOptions({"-daemon", "-sysperms", "-logthreadnames"});
#else
    // The default of -printtoconsole depends on this option: a node in the background does not
    // write its log to the console unless told to.
    argsman.AddArg("-daemon", "Run in the background as a daemon and accept commands", ANY, general);
#endif

    // Registered so that they are accepted, but left out of the help. The graphical program's
    // names are among them so that a configuration file used by both programs does not fail here.
    argsman.RegisterHiddenOptions(HIDDEN_OPTIONS);
}

// Lets one option set the default of another. The order of the blocks matters: a value set here
// counts as set for the later blocks, so the first block to touch an option decides, and an
// explicit choice by the user beats them all. Run it after the options are loaded and before the
// code that reads them.
void InitParameterInteraction(ArgsManager& args)
{
    static const char* const SELF = "InitParameterInteraction";
    // Writes the value if the option has none yet and logs the change just when it took effect, so
    // the log shows which defaults were derived. The format strings take one argument, the
    // function name.
    const auto soft_set = [&](const char* option, bool value, const char* format) {
        if (args.SetBoolOptionIfUnset(option, value)) LogFormatted(format, SELF);
    };

    // The two bind checks stand before -connect and -proxy on purpose. With -bind and -connect
    // both given, -listen becomes 1 here and the later attempt to set it to 0 has no effect, so
    // the address the user asked for is still listened on.
    if (args.HasOption("-bind")) {
        soft_set("-listen", true, "%s: parameter interaction: -bind set -> setting -listen=1\n");
    }
    if (args.HasOption("-whitebind")) {
        soft_set("-listen", true, "%s: parameter interaction: -whitebind set -> setting -listen=1\n");
    }
    if (args.HasOption("-connect")) {
        // A node told which peers to use has no need to look for others, so the DNS seeds are off
        // by default. An explicit -dnsseed=1 is kept.
        soft_set("-dnsseed", false, "%s: parameter interaction: -connect set -> setting -dnsseed=0\n");
        soft_set("-listen", false, "%s: parameter interaction: -connect set -> setting -listen=0\n");
    }
    if (args.HasOption("-proxy")) {
        // Listening and address discovery could reveal the address a proxy user wants to hide, so
        // they default to off. -upnp and -discover are set here as well, because with an explicit
        // -listen=1 the -listen=0 block below would not run.
        soft_set("-listen", false, "%s: parameter interaction: -proxy set -> setting -listen=0\n");
        soft_set("-upnp", false, "%s: parameter interaction: -proxy set -> setting -upnp=0\n");
        soft_set("-discover", false, "%s: parameter interaction: -proxy set -> setting -discover=0\n");
    }
    // Reads the value the blocks above may just have written, so it has to follow them. For
    // example, -connect alone sets -listen=0 there, and this block then turns off -upnp, -discover
    // and -listenonion, which serve incoming connections.
    if (!args.ReadBoolOption("-listen", DEFAULT_LISTEN)) {
        soft_set("-upnp", false, "%s: parameter interaction: -listen=0 -> setting -upnp=0\n");
        soft_set("-discover", false, "%s: parameter interaction: -listen=0 -> setting -discover=0\n");
        soft_set("-listenonion", false, "%s: parameter interaction: -listen=0 -> setting -listenonion=0\n");
    }
    if (args.HasOption("-externalip")) {
        // Someone who states the public address does not need it guessed, so discovery is off
        // unless requested.
        soft_set("-discover", false, "%s: parameter interaction: -externalip set -> setting -discover=0\n");
    }
    if (args.ReadBoolOption("-blocksonly", DEFAULT_BLOCKSONLY)) {
        // This runs before the forced-relay block. If both -blocksonly and -whitelistforcerelay
        // are on, -whitelistrelay is already 0 when the next block tries to set it to 1, and it
        // stays 0.
        soft_set("-whitelistrelay", false, "%s: parameter interaction: -blocksonly=1 -> setting -whitelistrelay=0\n");
    }
    if (args.ReadBoolOption("-whitelistforcerelay", DEFAULT_WHITELISTFORCERELAY)) {
        // Forced relay builds on the plain relay permission, so turning on the first implies the
        // second unless it has been set already.
        soft_set("-whitelistrelay", true, "%s: parameter interaction: -whitelistforcerelay=1 -> setting -whitelistrelay=1\n");
    }
}

namespace {

/** Parses a fee-rate option given in coins per 1000 bytes; false after reporting the bad amount. */
bool ReadFeeRateOption(const ArgsManager& args, const std::string& name, CFeeRate& rate)
{
    // The name comes without its dash, because the error message takes it in that form. The rate
    // is written after a successful parse, so on failure the caller's value is unchanged.
    // ReportInitError's result is returned directly and is false.
    const std::string text = args.ReadStringOption("-" + name, "");
    CAmount amount = 0;
    if (!ParseCoinAmount(text, amount)) return ReportInitError(InvalidAmountMessage(name, text));
    rate = CFeeRate(amount);
    return true;
}

/** The fee rate of an option that passed ReadFeeRateOption; fallback when it is not given. */
CFeeRate CheckedFeeRateOption(const ArgsManager& args, const std::string& name, const CFeeRate& fallback)
{
    CAmount amount = 0;
    // A text that does not parse gives the fallback without a message. The user learns of the
    // mistake from ReadFeeRateOption, which ValidateAndApplyArgs calls for the three options read
    // through here. The test for presence comes first, so the parser does not see an empty text
    // for an option that was not given.
    if (!args.HasOption("-" + name) || !ParseCoinAmount(args.ReadStringOption("-" + name, ""), amount)) return fallback;
    return CFeeRate(amount);
}

} // namespace

// Gives a time-out that fits an int and is at least 1. The option is read at 64 bits so that a
// large number is noticed before it is narrowed: both 0 and 3000000000 give the default, while
// 2500 is returned as it is. No error is reported for a value out of range.
int ReadConnectTimeoutMs(const ArgsManager& args)
{
    const int64_t timeout = args.ReadIntOption("-timeout", DEFAULT_CONNECT_TIMEOUT);
    return timeout < 1 || timeout > std::numeric_limits<int>::max() ? DEFAULT_CONNECT_TIMEOUT : static_cast<int>(timeout);
}

// Builds the mempool and relay policy, starting from the defaults PolicyOptions carries and
// replacing what the user set. It reports no errors; the fee rates, the pool size and the chain's
// ban on non-standard transactions are checked in ValidateAndApplyArgs. The incremental fee has to
// be read before the minimum relay fee, which depends on it.
PolicyOptions ReadPolicyOptions(const ArgsManager& args, const CChainParams& chainparams)
{
    PolicyOptions policy;
    policy.incremental_relay_fee = CheckedFeeRateOption(args, "incrementalrelayfee", policy.incremental_relay_fee);
    // The minimum relay fee follows a higher incremental fee unless set itself.
    policy.min_relay_fee = CheckedFeeRateOption(args, "minrelaytxfee", std::max(policy.min_relay_fee, policy.incremental_relay_fee));
    // The dust rate stands alone: unlike the minimum relay fee, it does not follow a raised
    // incremental fee.
    policy.dust_relay_fee = CheckedFeeRateOption(args, "dustrelayfee", policy.dust_relay_fee);
    // The option says the opposite of the field, so both the result and the default are negated. A
    // chain that requires standard transactions gives a default of false for the option and so
    // true for the field.
    policy.require_standard = !args.ReadBoolOption("-acceptnonstdtxn", !chainparams.RequireStandard());
    policy.bytes_per_sigop = static_cast<unsigned int>(args.ReadIntOption("-bytespersigop", policy.bytes_per_sigop));
    policy.permit_bare_multisig = args.ReadBoolOption("-permitbaremultisig", DEFAULT_PERMIT_BAREMULTISIG);
    policy.accept_data_carrier = args.ReadBoolOption("-datacarrier", DEFAULT_ACCEPT_DATACARRIER);
    policy.max_data_carrier_bytes = static_cast<unsigned int>(args.ReadIntOption("-datacarriersize", policy.max_data_carrier_bytes));
    // Negative sizes, counts and ages read as zero.
    const auto non_negative = [&](const char* name, int64_t default_value, int64_t scale) {
        // The clamp has to come before the conversion to unsigned, where -1 would turn into
        // 18446744073709551615 and act as no limit at all. The scale then converts the option's
        // unit: -limitancestorsize=101 gives 101 * 1000 = 101000 bytes, and -limitancestorsize=-5
        // gives 0.
        return static_cast<uint64_t>(std::max<int64_t>(args.ReadIntOption(name, default_value), 0)) * scale;
    };
    // Megabytes of 1000000 bytes, the same unit as in step 14 of ValidateAndApplyArgs. The two
    // have to agree, or the pool could be given a size other than the one that was checked there.
    // A value of 300 means 300000000 bytes.
    policy.max_pool_bytes = non_negative("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE, 1000000);
    // Hours become seconds: 336 hours are 336 * 3600 = 1209600 seconds. The field is signed, hence
    // the conversion back.
    policy.expiry_seconds = static_cast<int64_t>(non_negative("-mempoolexpiry", DEFAULT_MEMPOOL_EXPIRY, 3600));
    // The count limits use a scale of 1 and the size limits one of 1000, since sizes are given in
    // kilobytes. Mixing them up would change a limit by a factor of 1000.
    policy.ancestor_count = non_negative("-limitancestorcount", DEFAULT_ANCESTOR_LIMIT, 1);
    policy.ancestor_size = non_negative("-limitancestorsize", DEFAULT_ANCESTOR_SIZE_LIMIT, 1000);
    policy.descendant_count = non_negative("-limitdescendantcount", DEFAULT_DESCENDANT_LIMIT, 1);
    policy.descendant_size = non_negative("-limitdescendantsize", DEFAULT_DESCENDANT_SIZE_LIMIT, 1000);
    // Read as a number and not as a switch, so a non-zero value, including a negative one, allows
    // replacement.
    policy.allow_replacement = args.ReadIntOption("-mempoolreplacement", DEFAULT_MEMPOOL_REPLACEMENT) != 0;
    return policy;
}

// Collects the RPC settings without judging them. The range of the serialization version is
// checked by ValidateAndApplyArgs in step 28, so another caller has to make that check itself.
RpcServerOptions ReadRpcServerOptions(const ArgsManager& args)
{
    RpcServerOptions options;
    options.deprecated_rpcs = args.ReadOptionList("-deprecatedrpc");
    options.serialize_version = args.ReadIntOption("-rpcserialversion", DEFAULT_RPC_SERIALIZE_VERSION);
    return options;
}

// Reads the two low-level settings of the coins database. The crash ratio comes from a hidden
// option, so it does not appear in the help. The values are passed on without a range check.
CoinsDBOptions ReadCoinsDBOptions(const ArgsManager& args)
{
    CoinsDBOptions options;
    options.batch_size = args.ReadIntOption("-dbbatchsize", DEFAULT_DB_BATCH_SIZE);
    options.crash_ratio = args.ReadIntOption("-dbcrashratio", DEFAULT_DB_CRASH_RATIO);
    return options;
}

// Checks the options in numbered steps and fills in the settings. False means that an error has
// been reported; the settings are then filled in part and must not be used. Warnings do not stop
// the start. Some steps act on the whole process as well: the open-file limit, the HTTP descriptor
// budget, the log categories and the mock clock are changed on the way, and a later failure does
// not undo them.
bool ValidateAndApplyArgs(const ArgsManager& args, StartupSettings& settings)
{
    // Starts from the defaults, so values left by an earlier use of the same object cannot
    // survive. Fields whose option is not given, such as the block version, depend on this.
    settings = StartupSettings{};
    // The lock-order check and run-time lock assertions: switched on here,
    // before any thread of the node starts; never switched off again.
    if (args.ReadBoolOption("-debuglockorder", false)) lockorder::SetEnabled(true);
    settings.rpc_server = args.ReadBoolOption("-server", false);

    // The chain has to be selected by now: many defaults below, and the checks in steps 12, 13 and
    // 22, come from its parameters.
    const CChainParams& chainparams = Params();
    std::string chain_name;
    try {
        chain_name = args.SelectedChainName();
    } catch (const std::runtime_error&) {
        chain_name = chainparams.NetworkIDString(); // a conflict has been refused before the chain was selected
    }

    // 1. The signet's message start comes from its challenge.
    if (chain_name == CBaseChainParams::SIGNET) {
        LogFormatted("Signet derived magic (message start): %s\n", BytesToHex(chainparams.MessageStart()));
    }

    // 2. Network-only options that only stand in the top section of the configuration file.
    bilingual_str misplaced;
    // The messages are gathered first and reported together, one per line, so the user can correct
    // the configuration in one go. The chain name is passed twice, once as the network and once as
    // the section to use.
    for (const std::string& arg : args.ListMisplacedSectionOptions()) {
        misplaced += strprintf(TranslateText("Config setting for %s only applied on %s network when in [%s] section."), arg,
                               chain_name, chain_name) +
                     PlainBilingual("\n");
    }
    if (!misplaced.empty()) return ReportInitError(misplaced);

    // 3. Configuration sections that name no chain.
    bilingual_str unknown;
    // Such a section may be a mistyped network name, whose options would then go unused, so the
    // user is told where it stands. A line looks like "vorn.conf:12 Section [tset] is not
    // recognized." This is a warning, since the rest of the file is still usable.
    for (const ConfigSectionRecord& section : args.ListUnknownSections()) {
        unknown += PlainBilingual(strprintf("%s:%i ", section.m_file, section.m_line)) +
                   strprintf(TranslateText("Section [%s] is not recognized."), section.m_name) + PlainBilingual("\n");
    }
    if (!unknown.empty()) ReportInitWarning(unknown);

    // 4. The blocks directory.
    if (!fs::is_directory(GetBlocksDirectory())) {
        // The message quotes the option as the user wrote it, not the resolved path, so the two
        // can differ.
        return ReportInitError(strprintf(TranslateText("Specified blocks directory \"%s\" does not exist."), args.ReadStringOption("-blocksdir", "")));
    }

    // 5. Block filter indexes: off by default while pruning or rebuilding the chain state.
    const bool reindex_chainstate = args.ReadBoolOption("-reindex-chainstate", false);
    // Taken as a bare number here, since the steps below need to know just whether it is zero. A
    // negative or too small target passes this point and is left to ReadPruneOptions in step 16.
    const int64_t prune = args.ReadIntOption("-prune", 0);
    const bool filters_default_off = prune != 0 || reindex_chainstate;
    std::string filter_setting = args.ReadStringOption("-blockfilterindex", DEFAULT_BLOCKFILTERINDEX);
    // Replaces the built-in default but not the user's choice. With -prune=1 alone the setting
    // becomes "0", no index is chosen and step 7 passes; with -prune=1 -blockfilterindex=1 the
    // types are selected and step 7 reports the conflict.
    if (filters_default_off && !args.HasOption("-blockfilterindex")) filter_setting = "0";
    settings.block_filter_types.clear();
    // An option given without a value reads as empty and means the same as 1. The value "0"
    // matches neither this branch nor the next, which leaves the list of types empty.
    if (filter_setting.empty() || filter_setting == "1") {
        settings.block_filter_types = KnownBlockFilterTypes();
    } else if (filter_setting != "0") {
        // The option can be given several times, so the whole list is read here and not the single
        // value tested above. The first unknown name ends the start, because an index silently
        // left out would be noticed much later.
        for (const std::string& name : args.ReadOptionList("-blockfilterindex")) {
            BlockFilterType filter_type;
            if (!BlockFilterTypeFromName(name, filter_type)) {
                return ReportInitError(strprintf(TranslateText("Unknown -blockfilterindex value %s."), name));
            }
            settings.block_filter_types.insert(filter_type);
        }
    }

    // 6. Serving compact filters needs the basic filter index.
    if (!(filters_default_off && !args.HasOption("-peerblockfilters")) &&
        args.ReadBoolOption("-peerblockfilters", DEFAULT_PEER_BLOCK_FILTERS)) {
        // Relies on step 5 having filled in the types. While pruning or rebuilding the chain
        // state, this check is reached just when the user gave -peerblockfilters; a default that
        // happened to be on would be ignored.
        if (settings.block_filter_types.count(BlockFilterType::BASIC) == 0) {
            return ReportInitError(TranslateText("Cannot set -peerblockfilters without -blockfilterindex."));
        }
        // The service bit is announced after the index is known to be configured, so peers are not
        // promised filters the node cannot serve. Adding it with OR keeps the bits already
        // present; step 27 adds the bloom bit the same way.
        settings.local_services = ServiceFlags(settings.local_services | NODE_COMPACT_FILTERS);
    }

    // 7. Pruning excludes the indexes.
    if (prune != 0) {
        // Manual pruning (-prune=1) counts too, since it also deletes block files. A transaction
        // index needs the blocks to stay available.
        if (args.ReadBoolOption("-txindex", DEFAULT_TXINDEX)) {
            return ReportInitError(TranslateText("Prune mode is incompatible with -txindex."));
        }
        // Reached with a non-empty list just when the user asked for the index, because step 5 has
        // turned the default off for a pruning node.
        if (!settings.block_filter_types.empty()) {
            return ReportInitError(TranslateText("Prune mode is incompatible with -blockfilterindex."));
        }
    }

    // 8. Binding needs listening.
    const int bind_count = static_cast<int>(args.ReadOptionList("-bind").size() + args.ReadOptionList("-whitebind").size());
    // After InitParameterInteraction, a bind option has already set -listen to 1 where it was
    // unset, so in practice this catches an explicit -listen=0. Starting anyway would leave the
    // requested address without a listener.
    if (bind_count != 0 && !args.ReadBoolOption("-listen", DEFAULT_LISTEN)) {
        return ReportInitError(PlainBilingual("Cannot set -bind or -whitebind together with -listen=0"));
    }

    // 9. Connection limit against the file descriptors to be had.
    const int binds = std::max(bind_count, 1);
    // Read at 64 bits and then clamped into the range of int, so a huge number does not wrap to a
    // small or negative one: 5000000000 becomes 2147483647. The user's figure is kept apart from
    // the working one so that the warning below can show both.
    const int64_t requested = args.ReadIntOption("-maxconnections", DEFAULT_MAX_PEER_CONNECTIONS);
    settings.user_max_connections = static_cast<int>(std::clamp<int64_t>(requested, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    // A negative request counts as no connections in the sums below, while user_max_connections
    // keeps the value as given.
    int max_connections = std::max(settings.user_max_connections, 0);
    // The soft limit goes up toward the hard one: a low soft limit is what lets
    // idle clients take every descriptor, and unused descriptors cost nothing.
    const int64_t fds_needed = int64_t{max_connections} + RESERVED_FILE_DESCRIPTORS;
    // Asks for the larger of what the peers need and a fixed desired number, so the RPC server has
    // room even with few peers. The outer limit keeps the 64-bit sum within int. The result is
    // what the system actually granted, and the rest of this step works with that.
    settings.available_fds = RaiseOpenFileLimit(static_cast<int>(
        std::min<int64_t>(std::max(fds_needed, int64_t{DESIRED_FILE_DESCRIPTORS}), std::numeric_limits<int>::max())));
    // Listening sockets and the reserved descriptors come off first, and the peers get what is
    // left. If 300 descriptors were granted, with 2 binds and 150 reserved, at most 300 - 2 - 150
    // = 148 peers would remain. The lower bound of 0 covers the case where the reserve alone uses
    // up the limit.
    max_connections = std::max(std::min(max_connections, settings.available_fds - binds - RESERVED_FILE_DESCRIPTORS), 0);
    // Fewer peers can make up for a low limit, but below this minimum the node's own files could
    // not be opened, so the start ends here.
    if (settings.available_fds < MIN_CORE_FILEDESCRIPTORS) {
        return ReportInitError(TranslateText("Not enough file descriptors available."));
    }
    max_connections = std::min(max_connections, settings.available_fds - RESERVED_FILE_DESCRIPTORS);
    // Has to be stored before the HTTP budget is worked out below, which subtracts it. If 1000
    // descriptors were granted, with 1 bind, 150 reserved, 125 peers and an accept batch of 16,
    // the budget would be 1000 - 1 - 150 - 125 - 16 = 708, and it is not allowed to fall below the
    // fixed minimum.
    settings.max_connections = max_connections;
    // The RPC server's connections come out of what the peers leave, and no
    // accepted socket may take the descriptors the node's files need.
    SetHttpConnectionDescriptorBudget(std::max(settings.available_fds - binds - RESERVED_FILE_DESCRIPTORS - settings.max_connections - HTTP_ACCEPT_BATCH,
                                               MIN_HTTP_CONNECTION_BUDGET));
    // The difference cannot be negative, because a smaller limit has already ended the start
    // above.
    SetAcceptedSocketCeiling(settings.available_fds - MIN_CORE_FILEDESCRIPTORS);
    // Compares against the user's own figure, so the message appears when the system limits forced
    // a cut. A negative request that was raised to 0 gives no warning.
    if (settings.max_connections < settings.user_max_connections) {
        ReportInitWarning(strprintf(TranslateText("Reducing -maxconnections from %d to %d, because of system limitations."),
                                    settings.user_max_connections, settings.max_connections));
    }

    // 10. Debug categories.
    RADuz::Logger& logger = GetProcessLogger();
    if (args.HasOption("-debug")) {
        const std::vector<std::string> categories = args.ReadOptionList("-debug");
        // A single "0" or "none" anywhere in the list cancels the whole list, whatever its
        // position: -debug=net -debug=0 turns on nothing. This lets a command line silence
        // categories set in the configuration file.
        if (std::none_of(categories.begin(), categories.end(), [](const std::string& c) { return c == "0" || c == "none"; })) {
            for (const std::string& category : categories) {
                // An unknown category is a matter for a warning, since a wrong log setting does
                // not affect how the node works. The remaining categories are still turned on.
                if (!logger.TurnOnCategory(category)) {
                    ReportInitWarning(strprintf(TranslateText("Unsupported logging category %s=%s."), "-debug", category));
                }
            }
        }
    }
    // Has to follow the -debug loop, because exclusion works by turning off what was turned on
    // there. With -debug=1 -debugexclude=net, everything is enabled first and net is then removed;
    // in the reverse order net would be logged.
    for (const std::string& category : args.ReadOptionList("-debugexclude")) {
        if (!logger.TurnOffCategory(category)) {
            ReportInitWarning(strprintf(TranslateText("Unsupported logging category %s=%s."), "-debugexclude", category));
        }
    }

    // 11.
    settings.chain.check_block_index = args.ReadBoolOption("-checkblockindex", chainparams.DefaultConsistencyChecks());
    // The switch goes to the block storage settings, whereas the other validation choices in steps
    // 11 to 14 go to the chain settings.
    settings.block_storage.checkpoints_enabled = args.ReadBoolOption("-checkpoints", DEFAULT_CHECKPOINTS_ENABLED);

    // 12. Assumed-valid block.
    const uint256 assume_valid = uint256S(args.ReadStringOption("-assumevalid", chainparams.GetConsensus().hashAssumeValid.ToHexText()));
    // The null hash is a valid setting and means that no block is assumed valid. The log line
    // below records which of the two cases applies, because it decides whether script checks may
    // be skipped.
    settings.chain.assume_valid_hash = assume_valid;
    if (!assume_valid.IsNull()) {
        LogFormatted("Assuming ancestors of block %s have valid signatures.\n", assume_valid.ToHexText());
    } else {
        LogFormatted("Validating signatures for all blocks.\n");
    }

    // 13. Minimum chain work.
    const arith_uint256 chain_min_work = BlobToArith(chainparams.GetConsensus().nMinChainWork);
    // A reference into the settings, so both branches below write the result straight to its
    // place.
    arith_uint256& min_work = settings.chain.minimum_chain_work;
    if (args.HasOption("-minimumchainwork")) {
        const std::string work = args.ReadStringOption("-minimumchainwork", "");
        // The text is checked before it is converted, because the conversion gives back a plain
        // value with nothing to show that the text was bad. A mistyped figure could otherwise end
        // up as a much lower work requirement.
        if (!LooksLikeHexNumber(work)) {
            return ReportInitError(PlainBilingual(strprintf("Invalid non-hex (%s) minimum chain work value specified", work)));
        }
        min_work = BlobToArith(uint256S(work));
    } else {
        // Copied from the selected chain, so the field holds a usable value whether or not the
        // option is given.
        min_work = chain_min_work;
    }
    LogFormatted("Setting nMinimumChainWork=%s\n", min_work.ToHexText());
    // A lower value is permitted but logged, since it weakens the protection against long chains
    // with little work. The comparison is made on the big integers and not on the texts, which
    // could differ in length.
    if (min_work < chain_min_work) {
        LogFormatted("Warning: nMinimumChainWork set below default value of %s\n", chain_min_work.ToHexText());
    }

    // 14. The mempool must hold at least one full descendant package.
    const int64_t mempool_max = args.ReadIntOption("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000;
    // Stored before the check below; if the check fails, the start ends and the settings are not
    // used.
    settings.chain.max_mempool_bytes = mempool_max;
    // Forty times the descendant size limit, in bytes. With -limitdescendantsize=101 this is 101 *
    // 1000 * 40 = 4040000, so -maxmempool=4 (4000000 bytes) is refused and 5 is accepted.
    const int64_t mempool_min = args.ReadIntOption("-limitdescendantsize", DEFAULT_DESCENDANT_SIZE_LIMIT) * 1000 * 40;
    // The lower bound of 0 matters when the descendant limit is negative: the product would then
    // be negative too, and without the bound a negative pool size could pass.
    if (mempool_max < std::max<int64_t>(mempool_min, 0)) {
        // Rounds up to whole megabytes, so that the figure named is one that works: 4040000 bytes
        // give (4040000 + 999999) / 1000000 = 5. Plain division would suggest 4, which the check
        // refuses.
        return ReportInitError(strprintf(TranslateText("-maxmempool must be at least %d MB"), (mempool_min + 1000000 - 1) / 1000000));
    }

    // 15. Read again by ReadPolicyOptions; checked here.
    CFeeRate incremental_relay_fee{DEFAULT_INCREMENTAL_RELAY_FEE};
    // A bad amount ends the start here, because ReadPolicyOptions would quietly use its default
    // instead. The parsed rate is kept for the comparison in step 19.
    if (args.HasOption("-incrementalrelayfee") && !ReadFeeRateOption(args, "incrementalrelayfee", incremental_relay_fee)) return false;

    // 16.
    bilingual_str prune_error;
    // Turns the number read in step 5 into the prune settings and refuses values it cannot use. It
    // comes after step 7, so a conflict with an index is reported before a bad target.
    if (!ReadPruneOptions(prune, settings.block_storage.prune, prune_error)) return ReportInitError(prune_error);

    // 17, 18. Time-outs ("-timeout" is read by ReadConnectTimeoutMs).
    settings.peer_connect_timeout = args.ReadIntOption("-peertimeout", DEFAULT_PEER_CONNECT_TIMEOUT);
    // Zero is refused along with negative numbers, as the smallest time-out is one second.
    if (settings.peer_connect_timeout <= 0) {
        return ReportInitError(PlainBilingual("peertimeout cannot be configured with a negative value."));
    }

    // 19. The minimum relay fee follows a higher incremental fee unless set itself (ReadPolicyOptions).
    if (args.HasOption("-minrelaytxfee")) {
        // Parsed just to have a bad amount reported; the value itself is dropped, since
        // ReadPolicyOptions reads the option again.
        CFeeRate unused;
        if (!ReadFeeRateOption(args, "minrelaytxfee", unused)) return false;
    } else if (incremental_relay_fee > CFeeRate(DEFAULT_MIN_RELAY_TX_FEE)) {
        // This line merely tells the user. The raise itself is made in ReadPolicyOptions, which
        // takes the larger of the two rates, so a change to that rule has to be made in both
        // places to keep the log true.
        LogFormatted("Increasing minrelaytxfee to %s to match incrementalrelayfee\n", incremental_relay_fee.ToFeeString());
    }

    // 20. Block assembly.
    if (args.HasOption("-blockmintxfee") && !ReadFeeRateOption(args, "blockmintxfee", settings.block_assembly.min_fee_rate)) return false;
    // The rate above is written directly into the settings by ReadFeeRateOption and keeps its
    // default when the option is not given. It is not part of ReadPolicyOptions, because it
    // concerns the blocks this node builds and not what it relays.
    settings.block_assembly.max_weight = static_cast<uint64_t>(args.ReadIntOption("-blockmaxweight", DEFAULT_BLOCK_MAX_WEIGHT));
    // Stored just when given, so that the field's own default remains for normal use. The 0 passed
    // to the reader is therefore not the default version of a block.
    if (args.HasOption("-blockversion")) settings.block_assembly.block_version = static_cast<int32_t>(args.ReadIntOption("-blockversion", 0));
    settings.block_assembly.print_priority = args.ReadBoolOption("-printpriority", DEFAULT_PRINTPRIORITY);

    // 21.
    if (args.HasOption("-dustrelayfee")) {
        // As with -minrelaytxfee, the parse serves to report a bad amount, and the rate in use
        // comes from ReadPolicyOptions.
        CFeeRate unused;
        if (!ReadFeeRateOption(args, "dustrelayfee", unused)) return false;
    }

    // 22.
    if (!chainparams.IsTestChain() && args.ReadBoolOption("-acceptnonstdtxn", !chainparams.RequireStandard())) {
        // On a chain with real value, the option would have the node relay and mine transactions
        // that other nodes reject by policy. ReadPolicyOptions does not repeat this check, so it
        // has to stay ahead of the use of that policy.
        return ReportInitError(PlainBilingual(strprintf("acceptnonstdtxn is not currently supported for %s chain", chainparams.NetworkIDString())));
    }

    // 23. "-bytespersigop" is read by ReadPolicyOptions.

    // 24.
    if (!g_wallet_init_interface.ParameterInteraction()) return false;

    // 25. "-permitbaremultisig", "-datacarrier" and "-datacarriersize" are read by ReadPolicyOptions.

    // 26. The mock clock takes no negative time.
    const int64_t mocktime = args.ReadIntOption("-mocktime", 0);
    // Checked before the clock is set, so a refused value has no effect on the time the rest of
    // the process sees.
    if (mocktime < 0) {
        return ReportInitError(PlainBilingual(strprintf("-mocktime cannot be negative: %d", mocktime)));
    }
    // Called on a normal start as well, with 0, which leaves the real clock in use. From here on,
    // code that reads the mockable time sees the given value.
    SetMockTime(mocktime);

    // 27.
    if (args.ReadBoolOption("-peerbloomfilters", DEFAULT_PEER_BLOOM_FILTERS)) {
        // Added to the bits step 6 may have set. The assignment would lose the compact-filter bit
        // if it did not start from the present value.
        settings.local_services = ServiceFlags(settings.local_services | NODE_BLOOM);
    }

    // 28.
    settings.rpc = ReadRpcServerOptions(args);
    // The two checks together let 0, 1 and 2 through. They are made here so that a bad value ends
    // the start and does not show up later in the answer to an RPC call.
    if (settings.rpc.serialize_version < 0) return ReportInitError(PlainBilingual("rpcserialversion must be non-negative."));
    if (settings.rpc.serialize_version > 2) return ReportInitError(PlainBilingual("Unknown rpcserialversion requested."));

    // 29.
    settings.chain.max_tip_age = args.ReadIntOption("-maxtipage", DEFAULT_MAX_TIP_AGE);
    // Compared with nothing here: a height below the present tip is accepted as it is.
    settings.chain.stop_at_height = args.ReadIntOption("-stopatheight", DEFAULT_STOPATHEIGHT);
    // Shares its reader with other callers, so the defaults for the batch size and crash ratio are
    // kept in one place.
    settings.chain.coins_db = ReadCoinsDBOptions(args);

    // 30. An empty -proxy names no server (-noproxy is fine).
    if (args.HasOption("-proxy") && !args.IsOptionNegated("-proxy") && args.ReadStringOption("-proxy", "").empty()) {
        // Continuing would mean connecting directly although the user asked for a proxy, which
        // could expose the address. A negated option also reads as set, so it is told apart
        // explicitly.
        return ReportInitError(TranslateText("No proxy server specified. Use -proxy=<ip> or -proxy=<ip:port>."));
    }

    // 31. Who may read the RPC cookie.
    const std::string cookie_perms = args.ReadStringOption("-rpccookieperms", DEFAULT_RPC_COOKIE_PERMS);
    // Just the validity of the word is tested; the resulting mode is not kept in the settings. The
    // check runs even when the RPC server is off, so a bad value is found at once.
    if (!CookiePermsFromName(cookie_perms)) {
        return ReportInitError(PlainBilingual(strprintf("Invalid -rpccookieperms=%s: use owner, group or all.", cookie_perms)));
    }

    // Reached when no step reported an error; warnings may still have been shown. The settings are
    // complete from here on.
    return true;
}
