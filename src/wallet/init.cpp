// The wallet component's start-up hook: its options, their checks, and the
// wallet client it hands to the node.
#include <walletinitinterface.h>

#include <interfaces/walletclient.h>
#include <logging.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <util/check.h>
#include <util/constants.h>
#include <util/moneystr.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/load.h>
#include <wallet/wallet.h>

namespace {

// ParameterInteraction and Construct both read -disablewallet with this default, so the two agree
// on whether the wallet is off when the option is not given.
constexpr bool DEFAULT_DISABLE_WALLET = false;
// This default and those below it are used here for the help text alone. They are local to this
// source file, so changing one changes the default that is printed and not how the option is read
// elsewhere.
constexpr bool DEFAULT_AVOIDPARTIALSPENDS = false;
constexpr bool DEFAULT_WALLETBROADCAST = true;
constexpr unsigned int DEFAULT_WALLET_DBLOGSIZE = 100;
constexpr bool DEFAULT_WALLET_PRIVDB = true;
constexpr bool DEFAULT_WALLET_REJECT_LONG_CHAINS = false;

// Holds no state: the methods are const and work on the argument manager or node context they are
// given, or on the global manager, so the one const instance below is enough.
class WalletInit : public WalletInitInterface
{
public:
    // An answer about the build and not about the options, so it stays true under -disablewallet
    // as well.
    bool WalletAvailable() const override { return true; }
    void RegisterWalletOptions(ArgsManager& args) const override;
    bool ParameterInteraction() const override;
    void Construct(NodeContext& node) const override;
};

// Declares the options with their help texts and reads no value. The values are looked at later,
// by ParameterInteraction, by Construct and by the wallet itself.
void WalletInit::RegisterWalletOptions(ArgsManager& args) const
{
    using namespace wallet;
    constexpr unsigned int ANY = ArgsManager::OPTION_ANY;
    // The extra flags are or-ed onto OPTION_ANY, so debug and per-network options accept the same
    // forms of value as the plain ones.
    constexpr unsigned int DEBUG_ONLY = ArgsManager::OPTION_ANY | ArgsManager::OPTION_DEBUG_HELP;
    constexpr unsigned int PER_NETWORK = ArgsManager::OPTION_ANY | ArgsManager::OPTION_PER_NETWORK;
    const OptionsCategory opts = OptionsCategory::Wallet;
    const OptionsCategory debug = OptionsCategory::WalletDebug;

    args.AddArg("-addresstype", strprintf("What type of addresses to use (\"legacy\", \"p2sh-segwit\", or \"bech32\", default: \"%s\")", FormatOutputType(DEFAULT_ADDRESS_TYPE)), ANY, opts);
    args.AddArg("-avoidpartialspends", strprintf("Group outputs by address, selecting all or none, instead of selecting on a per-output basis. Privacy is improved as an address is only used once (unless someone sends to it after spending from it), but may result in slightly higher fees as suboptimal coin selection may result due to the added limitation (default: %u (always enabled for wallets with \"avoid_reuse\" enabled))", DEFAULT_AVOIDPARTIALSPENDS), ANY, opts);
    args.AddArg("-changetype", "What type of change to use (\"legacy\", \"p2sh-segwit\", or \"bech32\"). Default is same as -addresstype, except when -addresstype=p2sh-segwit a native segwit output is used when sending to a native segwit address)", ANY, opts);
    args.AddArg("-disablewallet", "Do not load the wallet and disable wallet RPC calls", ANY, opts);
    // Defaults that are amounts go through FormatCoinAmount, because the raw constant would be
    // printed as a bare integer and not in the unit the text names.
    args.AddArg("-discardfee=<amt>", strprintf("The fee rate (in %s/kB) that indicates your tolerance for discarding change by adding it to the fee (default: %s). Note: An output is discarded if it is dust at this rate, but we will always discard up to the dust relay fee and a discard fee above that is limited by the fee estimate for the longest target", CURRENCY_TICKER, FormatCoinAmount(DEFAULT_DISCARD_FEE)), ANY, opts);
    args.AddArg("-fallbackfee=<amt>", strprintf("A fee rate (in %s/kB) that will be used when fee estimation has insufficient data. 0 to entirely disable the fallbackfee feature. (default: %s)", CURRENCY_TICKER, FormatCoinAmount(DEFAULT_FALLBACK_FEE)), ANY, opts);
    args.AddArg("-keypool=<n>", strprintf("Set key pool size to <n> (default: %u). Warning: Smaller sizes may increase the risk of losing funds when restoring from an old backup, if none of the addresses in the original keypool have been used.", DEFAULT_KEYPOOL_SIZE), ANY, opts);
    args.AddArg("-maxapsfee=<n>", strprintf("Spend up to this amount in additional (absolute) fees (in %s) if it allows the use of partial spend avoidance (default: %s)", CURRENCY_TICKER, FormatCoinAmount(DEFAULT_MAX_AVOIDPARTIALSPEND_FEE)), ANY, opts);
    // Listed under the general debug category, unlike its neighbours, which go to the wallet
    // category.
    args.AddArg("-maxtxfee=<amt>", strprintf("Maximum total fees (in %s) to use in a single wallet transaction; setting this too low may abort large transactions (default: %s)", CURRENCY_TICKER, FormatCoinAmount(DEFAULT_TRANSACTION_MAXFEE)), ANY, OptionsCategory::Debug);
    args.AddArg("-mintxfee=<amt>", strprintf("Fees (in %s/kB) smaller than this are considered zero fee for transaction creation (default: %s)", CURRENCY_TICKER, FormatCoinAmount(DEFAULT_TRANSACTION_MINFEE)), ANY, opts);
    // There is no named default for this one: a zero CFeeRate is formatted, so the text shows a
    // fee of zero.
    args.AddArg("-paytxfee=<amt>", strprintf("Fee (in %s/kB) to add to transactions you send (default: %s)", CURRENCY_TICKER, FormatCoinAmount(CFeeRate{0}.GetFeePerK())), ANY, opts);
    args.AddArg("-rescan", "Rescan the block chain for missing wallet transactions on startup", ANY, opts);
    args.AddArg("-spendzeroconfchange", strprintf("Spend unconfirmed change when sending transactions (default: %u)", DEFAULT_SPEND_ZEROCONF_CHANGE), ANY, opts);
    args.AddArg("-txconfirmtarget=<n>", strprintf("If paytxfee is not set, include enough fee so transactions begin confirmation on average within n blocks (default: %u)", DEFAULT_TX_CONFIRM_TARGET), ANY, opts);
    args.AddArg("-wallet=<path>", "Specify wallet path to load at startup. Can be used multiple times to load multiple wallets. Path is to a directory containing wallet data and log files. If the path is not absolute, it is interpreted relative to <walletdir>. This only loads existing wallets and does not create new ones. For backwards compatibility this also accepts names of existing top-level data files in <walletdir>.", PER_NETWORK, opts);
    args.AddArg("-walletbroadcast", strprintf("Make the wallet broadcast transactions (default: %u)", DEFAULT_WALLETBROADCAST), ANY, opts);
    args.AddArg("-walletdir=<dir>", "Specify directory to hold wallets (default: <datadir>/wallets if it exists, otherwise <datadir>)", PER_NETWORK, opts);
    // Passed as a plain string and not through strprintf, since the %s and %w in the text are
    // meant for the user and would be taken as format specifiers there.
    args.AddArg("-walletnotify=<cmd>", "Execute command when a wallet transaction changes. %s in cmd is replaced by TxID and %w is replaced by wallet name. %w is not currently implemented on windows. On systems where %w is supported, it should NOT be quoted because this would break shell escaping used to invoke the command.", ANY, opts);
    args.AddArg("-walletrbf", strprintf("Send transactions with full-RBF opt-in enabled (RPC only, default: %u)", DEFAULT_WALLET_RBF), ANY, opts);

    args.AddArg("-dblogsize=<n>", strprintf("Flush wallet database activity from memory to disk log every <n> megabytes (default: %u)", DEFAULT_WALLET_DBLOGSIZE), DEBUG_ONLY, debug);
    args.AddArg("-flushwallet", strprintf("Run a thread to flush wallet periodically (default: %u)", DEFAULT_FLUSHWALLET), DEBUG_ONLY, debug);
    args.AddArg("-privdb", strprintf("Sets the DB_PRIVATE flag in the wallet db environment (default: %u)", DEFAULT_WALLET_PRIVDB), DEBUG_ONLY, debug);
    args.AddArg("-walletrejectlongchains", strprintf("Wallet will not create transactions that violate mempool chain limits (default: %u)", DEFAULT_WALLET_REJECT_LONG_CHAINS), DEBUG_ONLY, debug);

    // Registered so that a command line or configuration still carrying the option is parsed,
    // which lets ParameterInteraction answer with its own explanation instead of an unknown-option
    // error.
    args.RegisterHiddenOptions({"-zapwallettxes"});
}

// Settles options that affect one another before any wallet is made. A false result, passed on
// from ReportInitError, means that start-up must not go on.
bool WalletInit::ParameterInteraction() const
{
    ArgsManager& args = g_option_manager;
    // This comes first because the checks below matter only to an enabled wallet: with
    // -disablewallet, neither -zapwallettxes nor -sysperms is refused here.
    if (args.ReadBoolOption("-disablewallet", DEFAULT_DISABLE_WALLET)) {
        // Logs one line per value, so -wallet=a -wallet=b gives two.
        for (const std::string& wallet : args.ReadOptionList("-wallet")) {
            LogFormatted("%s: parameter interaction: -disablewallet -> ignoring -wallet=%s\n", "ParameterInteraction", wallet);
        }
        return true;
    }
    // The order of the operands matters: the setter runs only under -blocksonly, and the line is
    // logged only if it really changed the option. With -blocksonly=1 -walletbroadcast=1 the
    // user's choice stays and nothing is logged.
    if (args.ReadBoolOption("-blocksonly", false) && args.SetBoolOptionIfUnset("-walletbroadcast", false)) {
        LogFormatted("%s: parameter interaction: -blocksonly=1 -> setting -walletbroadcast=0\n", "ParameterInteraction");
    }
    // Tests whether the option is present, not what it is set to, so giving it a value does not
    // avoid the error.
    if (args.HasOption("-zapwallettxes")) {
        return ReportInitError(PlainBilingual("-zapwallettxes has been removed. If you are attempting to remove a stuck transaction from your wallet, please use abandontransaction instead."));
    }
    if (args.ReadBoolOption("-sysperms", false)) {
        return ReportInitError(PlainBilingual("-sysperms is not allowed in combination with enabled wallet functionality"));
    }
    return true;
}

void WalletInit::Construct(NodeContext& node) const
{
    // The context must already hold its arguments and, with the wallet enabled, its chain
    // interface, which is dereferenced below.
    ArgsManager& args = *Assert(node.args);
    // Leaves node.wallet_client and the client list as they were, so code using that pointer has
    // to allow for a node without a wallet client.
    if (args.ReadBoolOption("-disablewallet", DEFAULT_DISABLE_WALLET)) {
        LogFormatted("Wallet disabled!\n");
        return;
    }
    std::unique_ptr<interfaces::WalletClient> wallet_client =
        interfaces::MakeWalletClientHandle(*node.chain_interface, args);
    // The plain pointer must be taken before the move on the next line, which leaves wallet_client
    // empty. The list then owns the client, and node.wallet_client stays valid only as long as the
    // list keeps it.
    node.wallet_client = wallet_client.get();
    node.chain_client_list.push_back(std::move(wallet_client));
}

const WalletInit g_wallet_init;

} // namespace

// The one name here with external linkage: other code reaches the object through the interface,
// while the class and its instance stay local to this source file.
const WalletInitInterface& g_wallet_init_interface = g_wallet_init;
