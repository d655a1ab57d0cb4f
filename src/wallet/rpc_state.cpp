/*
 * Answers the read-only wallet queries: one balance figure, the pending amount, the full balance
 * breakdown and a summary of wallet state. Each handler finds the wallet, waits for it to catch up
 * with the chain, takes the wallet mutex and only then reads. The amounts come from
 * CWallet::ComputeBalances, called with a minimum depth and an avoid-reuse switch, so the commands
 * differ mainly in the arguments they pass and the totals they pick. The table at the end exposes
 * the handlers.
 */
#include <wallet/rpc_state.h>

#include <core_io.h>
#include <policy/feerate.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <sync.h>
#include <util/constants.h>
#include <util/time.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/rpc_util.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <memory>
#include <string>
#include <vector>

namespace wallet {
namespace {

using Type = RPCResult::Type;

//! The "mine" or "watchonly" trio of a balance report.
UniValue BalanceTrio(CAmount trusted, CAmount pending, CAmount immature)
{
    // The same three keys serve both halves of getbalances and have to match the trio in its help.
    // The object is returned by value, so the caller can still append to it, as is done with
    // "used".
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("trusted", AmountToUniValue(trusted));
    obj.pushKV("untrusted_pending", AmountToUniValue(pending));
    obj.pushKV("immature", AmountToUniValue(immature));
    return obj;
}

// Decides whether getbalances shows its watchonly part. A wallet without a legacy script manager
// gives false, and the null test has to come first because the pointer is used right after it.
bool HoldsWatchOnlyScripts(const CWallet& wallet)
{
    const LegacyScriptPubKeyMan* legacy = wallet.FindLegacyScriptPubKeyMan();
    return legacy && legacy->HasWatchOnlyScripts();
}

// Returns a single number: the trusted total, plus the watch-only trusted total when asked for.
// Pending and immature amounts are left out even with minconf 0; getbalances reports those.
RPCHelpMan getbalance()
{
    return RPCHelpMan{"getbalance",
        "\nReturns the total available balance.\n"
        "The available balance is what the wallet considers currently spendable, and is\n"
        "thus affected by options which limit spendability such as -spendzeroconfchange.\n",
        {
            {"dummy", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "Remains for backward compatibility. Must be excluded or set to \"*\"."},
            {"minconf", RPCArg::Type::NUMBER, std::string{"0"}, "Only include transactions confirmed at least this many times."},
            {"include_watchonly", RPCArg::Type::BOOLEAN, std::string{"true for watch-only wallets, otherwise false"}, "Also include balance in watch-only addresses (see 'importaddress')"},
            {"avoid_reuse", RPCArg::Type::BOOLEAN, std::string{"true"}, "(only available if avoid_reuse wallet flag is set) Do not include balance in dirty outputs; addresses are considered dirty if they have previously been used in a transaction."},
        },
        RPCResult{Type::AMOUNT_NUMBER, "amount", "The total amount in " + CURRENCY_TICKER + " received for this wallet."},
        RPCExampleText{
            "\nThe total amount in the wallet with 0 or more confirmations\n" + CliHelpExample("getbalance", "") +
            "\nThe total amount in the wallet with at least 6 confirmations\n" + CliHelpExample("getbalance", "\"*\" 6") +
            "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("getbalance", "\"*\", 6")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // The wait comes before the lock in each handler of this group. Waiting with the mutex
            // held would block any other thread that needs the wallet for as long as the wait
            // lasts.
            wallet->WaitForChainSync();
            LOCK(wallet->m_wallet_mutex);

            const UniValue& dummy = request.m_params[0];
            // The old first argument keeps its place so that the later positions do not shift.
            // Null and "*" pass; any other string, such as "6", is refused rather than silently
            // ignored.
            if (!dummy.isNull() && dummy.get_str() != "*") {
                throw RpcErrorObject(RPC_METHOD_DEPRECATED, "dummy first argument must be excluded or set to \"*\".");
            }
            const int min_depth = request.m_params[1].isNull() ? 0 : request.m_params[1].get_int();
            // When omitted, the choice follows the wallet: one with private keys disabled counts
            // watch-only funds, any other does not. An explicit true or false overrides this
            // either way.
            const bool include_watchonly = request.m_params[2].isNull()
                                               ? wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)
                                               : request.m_params[2].get_bool();
            const bool can_avoid = wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
            // Omitted, the setting follows the wallet flag. An explicit false is accepted with or
            // without the flag, while an explicit true on a wallet without it is an error, so the
            // caller is not left believing that reused coins were filtered out.
            bool avoid_reuse = can_avoid;
            if (!request.m_params[3].isNull()) {
                avoid_reuse = request.m_params[3].get_bool();
                if (avoid_reuse && !can_avoid) {
                    throw RpcErrorObject(RPC_WALLET_ERROR, "wallet does not have the \"avoid reuse\" feature enabled");
                }
            }

            const CWallet::BalanceTotals totals = wallet->ComputeBalances(min_depth, avoid_reuse);
            // With trusted 5 and watch_trusted 2 the reply is 7 when watch-only funds are included
            // and 5 otherwise.
            return AmountToUniValue(totals.trusted + (include_watchonly ? totals.watch_trusted : 0));
        }};
}

// Kept for older callers. It passes the same depth and reuse arguments as getbalances, so the
// figure agrees with the mine.untrusted_pending value there.
RPCHelpMan getunconfirmedbalance()
{
    return RPCHelpMan{"getunconfirmedbalance",
        "DEPRECATED\nIdentical to getbalances().mine.untrusted_pending\n",
        {},
        RPCResult{Type::NUMBER, "", "The balance"},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            wallet->WaitForChainSync();
            LOCK(wallet->m_wallet_mutex);
            return AmountToUniValue(wallet->ComputeBalances(0, true).pending);
        }};
}

// Reports the wallet's own balances and, where there are watch-only scripts, a second set for
// those. The optional keys are left out when they do not apply, so callers have to test for "used"
// and "watchonly" before reading them.
RPCHelpMan getbalances()
{
    // Describes the three keys BalanceTrio writes. The copy below gains "used", while the
    // watchonly description stays with the plain trio.
    const std::vector<RPCResult> trio{
        {Type::AMOUNT_NUMBER, "trusted", "trusted balance (outputs created by the wallet or confirmed outputs)"},
        {Type::AMOUNT_NUMBER, "untrusted_pending", "untrusted pending balance (outputs created by others that are in the mempool)"},
        {Type::AMOUNT_NUMBER, "immature", "balance from immature coinbase outputs"},
    };
    std::vector<RPCResult> mine = trio;
    mine.push_back({Type::AMOUNT_NUMBER, "used", /*optional=*/true,
                    "(only present if avoid_reuse is set) balance from coins sent to addresses that were previously spent from (potentially privacy violating)"});
    return RPCHelpMan{"getbalances",
        "Returns an object with all balances in " + CURRENCY_TICKER + ".\n",
        {},
        RPCResult{Type::OBJ, "", "", {
            {Type::OBJ, "mine", "balances from outputs that the wallet can sign", mine},
            {Type::OBJ, "watchonly", /*optional=*/true, "watchonly balances (not present if wallet does not watch anything)", trio},
        }},
        RPCExampleText{CliHelpExample("getbalances", "") + JsonRpcHelpExample("getbalances", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            wallet->WaitForChainSync();
            LOCK(wallet->m_wallet_mutex);

            const CWallet::BalanceTotals totals = wallet->ComputeBalances(0, true);
            UniValue mine = BalanceTrio(totals.trusted, totals.pending, totals.immature);
            if (wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) {
                // A second pass with the reuse filter off; the difference between the passes is
                // what the filter held back. With 10 trusted and 2 pending unfiltered against 7
                // and 1 filtered, "used" is 12 - 8 = 4. Immature amounts take no part in it. Both
                // passes run under one hold of the mutex, so a change made under that mutex cannot
                // fall between them and distort the difference.
                const CWallet::BalanceTotals full = wallet->ComputeBalances(0, false);
                mine.pushKV("used", AmountToUniValue(full.trusted + full.pending - totals.trusted - totals.pending));
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("mine", mine);
            // Tests for watch-only scripts, not for amounts, so a wallet that watches scripts
            // holding nothing still gets the section, with zeros.
            if (HoldsWatchOnlyScripts(*wallet)) {
                result.pushKV("watchonly", BalanceTrio(totals.watch_trusted, totals.watch_pending, totals.watch_immature));
            }
            return result;
        }};
}

// Collects balances, key pool figures, fee setting, flags and scan progress into one object.
// Several keys appear only under a condition, and a missing key then carries meaning for the
// caller. The conditions here have to stay in step with the entries marked optional in the help.
RPCHelpMan getwalletinfo()
{
    return RPCHelpMan{"getwalletinfo",
        "Returns an object containing various wallet state info.\n",
        {},
        RPCResult{Type::OBJ, "", "", {
            {Type::TEXT, "walletname", "the wallet name"},
            {Type::NUMBER, "walletversion", "the wallet version"},
            {Type::TEXT, "format", "the database format (bdb or sqlite)"},
            {Type::AMOUNT_NUMBER, "balance", "DEPRECATED. Identical to getbalances().mine.trusted"},
            {Type::AMOUNT_NUMBER, "unconfirmed_balance", "DEPRECATED. Identical to getbalances().mine.untrusted_pending"},
            {Type::AMOUNT_NUMBER, "immature_balance", "DEPRECATED. Identical to getbalances().mine.immature"},
            {Type::NUMBER, "txcount", "the total number of transactions in the wallet"},
            {Type::EPOCH_TIME, "keypoololdest", /*optional=*/true, "the " + EPOCH_TIME_TEXT + " of the oldest pre-generated key in the key pool. Legacy wallets only."},
            {Type::NUMBER, "keypoolsize", "how many new keys are pre-generated (only counts external keys)"},
            {Type::NUMBER, "keypoolsize_hd_internal", /*optional=*/true, "how many new keys are pre-generated for internal use (used for change outputs, only appears if the wallet is using this feature, otherwise external keys are used)"},
            {Type::EPOCH_TIME, "unlocked_until", /*optional=*/true, "the " + EPOCH_TIME_TEXT + " until which the wallet is unlocked for transfers, or 0 if the wallet is locked (only present for passphrase-encrypted wallets)"},
            {Type::AMOUNT_NUMBER, "paytxfee", "the transaction fee configuration, set in " + HELP_FEE_RATE_UNIT},
            {Type::HEX_TEXT, "hdseedid", /*optional=*/true, "the Hash160 of the HD seed (only present when HD is enabled)"},
            {Type::BOOLEAN, "private_keys_enabled", "false if privatekeys are disabled for this wallet (enforced watch-only wallet)"},
            {Type::BOOLEAN, "avoid_reuse", "whether this wallet tracks clean/dirty coins in terms of reuse"},
            {Type::OBJ, "scanning", "current scanning details, or false if no scan is in progress", {
                {Type::NUMBER, "duration", "elapsed seconds since scan start"},
                {Type::NUMBER, "progress", "scanning progress percentage [0.0, 1.0]"},
            }},
            {Type::BOOLEAN, "descriptors", "whether this wallet uses descriptors for scriptPubKey management"},
        }},
        RPCExampleText{CliHelpExample("getwalletinfo", "") + JsonRpcHelpExample("getwalletinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            wallet->WaitForChainSync();
            // The pool sizes are told after the refills the calls before asked for.
            wallet->WaitForKeyPoolRefill(std::chrono::seconds{30});
            LOCK(wallet->m_wallet_mutex);

            // Read once and used twice, for keypoolsize and for the internal count below, so the
            // two figures come from the same reading.
            const size_t external = wallet->CountExternalPoolKeys();
            // Same arguments as in getbalances, which keeps the three deprecated balance fields
            // identical to the values under "mine" there.
            const CWallet::BalanceTotals totals = wallet->ComputeBalances(0, true);
            const int64_t oldest = wallet->OldestPoolKeyTime();

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("walletname", wallet->m_wallet_name);
            obj.pushKV("walletversion", wallet->m_wallet_version);
            obj.pushKV("format", wallet->WalletDatabaseRef().KindName());
            obj.pushKV("balance", AmountToUniValue(totals.trusted));
            obj.pushKV("unconfirmed_balance", AmountToUniValue(totals.pending));
            obj.pushKV("immature_balance", AmountToUniValue(totals.immature));
            // The fixed-width cast selects one number overload of UniValue, whatever type size_t
            // is on the platform.
            obj.pushKV("txcount", static_cast<uint64_t>(wallet->mapWallet.size()));
            // A time of zero or below is treated as no known oldest key, and the field is dropped
            // instead of showing a date in 1970.
            if (oldest > 0) obj.pushKV("keypoololdest", oldest);
            obj.pushKV("keypoolsize", static_cast<uint64_t>(external));
            // The seed id needs two things: a legacy script manager and a chain whose seed id is
            // set. If either is absent, hdseedid is left out.
            if (const LegacyScriptPubKeyMan* legacy = wallet->FindLegacyScriptPubKeyMan()) {
                const CKeyID seed_id = legacy->GetHDChain().seed_id;
                if (!seed_id.IsNull()) obj.pushKV("hdseedid", seed_id.ToHexText());
            }
            // Wallet versions below the split have no separate internal count to show. Above it,
            // the internal keys are the total less the external ones: 2000 in all with 1000
            // external gives 1000. Both sides are made signed before subtracting, as an unsigned
            // difference below zero would wrap to a huge number.
            if (wallet->m_wallet_version >= FEATURE_HD_SPLIT) {
                obj.pushKV("keypoolsize_hd_internal", static_cast<int64_t>(wallet->KeyPoolSizeTotal()) - static_cast<int64_t>(external));
            }
            // Present only when the wallet has master keys, meaning it is encrypted with a
            // passphrase. Absence of the field thus differs from 0, which the help defines as
            // locked.
            if (wallet->HasMasterKeys()) obj.pushKV("unlocked_until", wallet->m_relock_time);
            // The rate is shown as the fee for 1000 virtual bytes: a rate of 5 base units per
            // virtual byte gives 5000 base units, then converted to a coin amount.
            obj.pushKV("paytxfee", AmountToUniValue(wallet->m_pay_fee_rate.GetFee(1000)));
            obj.pushKV("private_keys_enabled", !wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
            obj.pushKV("avoid_reuse", wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
            // The field changes type: an object during a scan, plain false otherwise, so clients
            // have to check which they got. Milliseconds are divided as integers, so 2500 ms is
            // reported as 2 seconds.
            if (wallet->m_scanning) {
                UniValue scanning(UniValue::VOBJ);
                scanning.pushKV("duration", (GetTimeMillis() - wallet->m_scan_start_ms) / 1000);
                scanning.pushKV("progress", wallet->m_scan_progress.load());
                obj.pushKV("scanning", scanning);
            } else {
                obj.pushKV("scanning", false);
            }
            obj.pushKV("descriptors", wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
            return obj;
        }};
}

} // namespace

// Hands out this group's rows for registration. The names listed in a row follow the positions the
// handler reads from m_params, so reordering them would attach named arguments to the wrong
// values.
Span<const CRPCCommand> StateRPCCommands()
{
    // Built on the first call and kept for the life of the program, because the returned Span does
    // not own the rows it refers to.
    static const std::vector<CRPCCommand> commands{
        {"wallet", "getbalance", &getbalance, {"dummy", "minconf", "include_watchonly", "avoid_reuse"}},
        {"wallet", "getunconfirmedbalance", &getunconfirmedbalance, {}},
        {"wallet", "getbalances", &getbalances, {}},
        {"wallet", "getwalletinfo", &getwalletinfo, {}},
    };
    return commands;
}

} // namespace wallet
