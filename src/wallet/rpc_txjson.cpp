#include <wallet/rpc_txjson.h>

#include <core_io.h>
#include <interfaces/chain.h>
#include <primitives/transaction.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <wallet/rpc_util.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <variant>

namespace wallet {

const std::string WALLET_TX_CATEGORY_HELP =
    "The transaction category.\n"
    "\"send\"                  Transactions sent.\n"
    "\"receive\"               Non-coinbase transactions received.\n"
    "\"generate\"              Coinbase transactions received with more than 100 confirmations.\n"
    "\"immature\"              Coinbase transactions received with 100 or fewer confirmations.\n"
    "\"orphan\"                Orphaned coinbase transactions received.";

namespace {

using interfaces::FoundBlock;

std::string MwebIdHex(const mw::Hash& id)
{
    return BytesToHex(Span<const uint8_t>{id.data(), id.size()});
}

bool IsCoinbaseOrHogEx(const CWalletTx& wtx)
{
    return IsCoinbaseTx(*wtx.tx) || wtx.tx->IsHogExTransaction();
}

std::string ReceivedCategory(const CWalletTx& wtx)
{
    if (!IsCoinbaseOrHogEx(wtx)) return "receive";
    if (wtx.GetDepthInMainChain() < 1) return "orphan";
    if (wtx.BlocksToMaturity() > 0) return "immature";
    return wtx.tx->IsHogExTransaction() ? "hogex" : "generate";
}

/** "vout" for a transparent index; "mweb_out" for an MWEB id, unless it is all zero and skip_zero_id is set. */
void AddOutputIndexField(UniValue& entry, const OutputIndex& index, bool skip_zero_id)
{
    if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
        entry.pushKV("vout", int64_t{outpoint->n});
        return;
    }
    const mw::Hash& id = std::get<mw::Hash>(index);
    if (skip_zero_id && id.IsZero()) return;
    entry.pushKV("mweb_out", MwebIdHex(id));
}

bool InvolvesWatchOnly(const CWallet& wallet, CAmount watchonly_debit, const CTxDestination& dest)
{
    return watchonly_debit > 0 || (wallet.OwnershipOfDestination(dest) & OWN_WATCH_ONLY);
}

} // namespace

void WalletTxToJSON(interfaces::Chain& chain, const CWalletTx& wtx, UniValue& entry)
{
    const int depth = wtx.GetDepthInMainChain();
    entry.pushKV("confirmations", depth);
    if (IsCoinbaseTx(*wtx.tx)) entry.pushKV("generated", true);
    if (depth > 0) {
        int64_t block_time;
        CHECK_NONFATAL(chain.findBlock(wtx.m_confirm.hashBlock, FoundBlock().time(block_time)));
        entry.pushKV("blockhash", wtx.m_confirm.hashBlock.ToHexText());
        entry.pushKV("blockheight", wtx.m_confirm.block_height);
        entry.pushKV("blockindex", wtx.m_confirm.block_index);
        entry.pushKV("blocktime", block_time);
    } else {
        entry.pushKV("trusted", wtx.IsTrustedTx());
    }
    entry.pushKV("txid", wtx.GetHash().ToHexText());

    UniValue conflicts(UniValue::VARR);
    for (const uint256& conflict : wtx.FindConflicts()) conflicts.push_back(conflict.ToHexText());
    entry.pushKV("walletconflicts", conflicts);
    entry.pushKV("time", int64_t{wtx.DisplayTime()});
    entry.pushKV("timereceived", int64_t{wtx.m_time_received});

    if (wtx.m_mweb_info) {
        UniValue partial(UniValue::VOBJ);
        if (wtx.m_mweb_info->coin) {
            UniValue received(UniValue::VOBJ);
            received.pushKV("output_id", MwebIdHex(wtx.m_mweb_info->coin->output_id));
            received.pushKV("amount", int64_t{wtx.m_mweb_info->coin->amount});
            partial.pushKV("received", received);
        }
        if (wtx.m_mweb_info->spent_id) {
            UniValue spent(UniValue::VOBJ);
            spent.pushKV("output_id", MwebIdHex(*wtx.m_mweb_info->spent_id));
            partial.pushKV("spent", spent);
        }
        entry.pushKV("partial_mweb", partial);
    }

    std::string replaceable = "no";
    if (depth < 1) {
        switch (chain.replaceabilityOf(*wtx.tx)) {
        case RbfState::UNKNOWN: replaceable = "unknown"; break;
        case RbfState::REPLACEABLE: replaceable = "yes"; break;
        case RbfState::FINAL: break;
        }
    }
    entry.pushKV("bip125-replaceable", replaceable);

    for (const auto& [key, value] : wtx.mapValue) entry.pushKV(key, value);
}

void AppendWalletTxEntries(const CWallet& wallet, const CWalletTx& wtx, int min_depth, bool long_form, UniValue& ret,
                           isminetype filter, const std::optional<std::string>& filter_label)
{
    std::vector<ListedOutput> received;
    std::vector<ListedOutput> sent;
    CAmount fee;
    wtx.GetAmounts(received, sent, fee, filter);
    const CAmount watchonly_debit = wtx.CachedDebit(OWN_WATCH_ONLY);

    if (!filter_label) {
        for (const ListedOutput& out : sent) {
            UniValue entry(UniValue::VOBJ);
            if (InvolvesWatchOnly(wallet, watchonly_debit, out.destination)) entry.pushKV("involvesWatchonly", true);
            AddAddressField(entry, out.destination);
            entry.pushKV("category", "send");
            entry.pushKV("amount", AmountToUniValue(-out.amount));
            if (const AddressBookEntry* book = wallet.LookupAddressBook(out.destination)) entry.pushKV("label", book->label);
            AddOutputIndexField(entry, out.index, /*skip_zero_id=*/true);
            entry.pushKV("fee", AmountToUniValue(-fee));
            if (long_form) WalletTxToJSON(wallet.chain(), wtx, entry);
            entry.pushKV("abandoned", wtx.isAbandoned());
            ret.push_back(entry);
        }
    }

    if (received.empty() || wtx.GetDepthInMainChain() < min_depth) return;
    for (const ListedOutput& out : received) {
        const AddressBookEntry* book = wallet.LookupAddressBook(out.destination);
        if (filter_label && (book ? book->label : std::string{}) != *filter_label) continue;
        UniValue entry(UniValue::VOBJ);
        if (InvolvesWatchOnly(wallet, watchonly_debit, out.destination)) entry.pushKV("involvesWatchonly", true);
        AddAddressField(entry, out.destination);
        entry.pushKV("category", ReceivedCategory(wtx));
        entry.pushKV("amount", AmountToUniValue(out.amount));
        if (book) entry.pushKV("label", book->label);
        AddOutputIndexField(entry, out.index, /*skip_zero_id=*/false);
        if (long_form) WalletTxToJSON(wallet.chain(), wtx, entry);
        ret.push_back(entry);
    }
}

std::vector<RPCResult> WalletTxDescriptionResults()
{
    using Type = RPCResult::Type;
    return {
        {Type::NUMBER, "confirmations", "The number of confirmations for the transaction. Negative confirmations means the\n"
                                        "transaction conflicted that many blocks ago."},
        {Type::BOOLEAN, "generated", true, "Only present if transaction only input is a coinbase one."},
        {Type::BOOLEAN, "trusted", true, "Only present if we consider transaction to be trusted and so safe to spend from."},
        {Type::HEX_TEXT, "blockhash", true, "The block hash containing the transaction."},
        {Type::NUMBER, "blockheight", true, "The block height containing the transaction."},
        {Type::NUMBER, "blockindex", true, "The index of the transaction in the block that includes it."},
        {Type::EPOCH_TIME, "blocktime", true, "The block time expressed in " + EPOCH_TIME_TEXT + "."},
        {Type::HEX_TEXT, "txid", "The transaction id."},
        {Type::ARR, "walletconflicts", "Conflicting transaction ids.", {
            {Type::HEX_TEXT, "txid", "The transaction id."},
        }},
        {Type::EPOCH_TIME, "time", "The transaction time expressed in " + EPOCH_TIME_TEXT + "."},
        {Type::EPOCH_TIME, "timereceived", "The time received expressed in " + EPOCH_TIME_TEXT + "."},
        {Type::TEXT, "comment", true, "If a comment is associated with the transaction, only present if not empty."},
        {Type::TEXT, "bip125-replaceable", "(\"yes|no|unknown\") Whether this transaction could be replaced due to BIP125 (replace-by-fee);\n"
                                           "may be unknown for unconfirmed transactions not in the mempool"},
    };
}

} // namespace wallet
