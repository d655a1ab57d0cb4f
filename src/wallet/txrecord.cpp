// History rows of wallet transactions: their status, texts and JSON form, and
// the split of a wallet transaction into receive, send, self-transfer and
// mixed rows.
#include <wallet/txrecord.h>

#include <core_io.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/time.h>
#include <wallet/mweb_wallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/wallet_entries.h>

#include <set>

namespace wallet {

namespace {

//! A lock time below this is a block height, else a Unix time.
constexpr uint32_t LOCKTIME_THRESHOLD = 500000000;
//! A chain view whose last block is older than this (seconds) ignores lock times.
constexpr int64_t RECENT_CHAIN_SECONDS = 90 * 60;

// Ownership values are bit masks: one bit in common with the filter is enough.
bool Passes(isminetype mine, isminetype filter) { return (mine & filter) != 0; }

// Null when the key is absent. The pointer leads into wtx.mapValue, so it must not outlive that
// entry.
const std::string* CommentValue(const CWalletTx& wtx, const std::string& key)
{
    const auto it = wtx.mapValue.find(key);
    return it == wtx.mapValue.end() ? nullptr : &it->second;
}

//! Calls fn(kernel_id, position, peg-out) for every peg-out of the transaction's MWEB body, kernel by kernel.
template <typename Fn>
void ForEachPegOut(const CTransaction& tx, Fn&& fn)
{
    if (!tx.mweb_transaction) return;
    for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) {
        const std::vector<PegOutCoin>& pegouts = kernel.GetPegOuts();
        // The position restarts at 0 for each kernel, so a peg-out is identified by kernel ID and
        // position together.
        for (size_t j = 0; j < pegouts.size(); ++j) fn(kernel.GetKernelID(), uint64_t(j), pegouts[j]);
    }
}

//! Whether the transparent output script pegs into a kernel of the same transaction.
bool IsOwnKernelPegIn(const CTransaction& tx, const CScript& script)
{
    if (!tx.mweb_transaction) return false;
    mw::Hash kernel_id;
    // A peg-in script names the kernel it pays into; the ID is compared below with the kernels of
    // this transaction.
    if (!ScriptIsPegIn(script, &kernel_id)) return false;
    for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) {
        if (kernel.GetKernelID() == kernel_id) return true;
    }
    return false;
}

//! Appends value in decimal, zero-padded to width digits (as printf's "%0*u").
void AppendPadded(std::string& out, uint64_t value, size_t width)
{
    // Twenty digits hold the largest 64-bit value, 18446744073709551615.
    char digits[20];
    size_t n = 0;
    // Digits are collected from the last to the first and written out backwards below. The loop
    // runs at least once, so 0 gives one digit. Example: 42 at width 3 collects '2', '4', adds one
    // zero and yields "042".
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // A value wider than the width is written in full: 1234 at width 3 stays "1234".
    if (n < width) out.append(width - n, '0');
    while (n != 0) out += digits[--n];
}

//! Calls fn(ownership) for each input CWalletTx::AllInputs() lists (without building the list), stopping at the
//! first call that returns true; returns whether one did.
template <typename Fn>
bool AnyInput(const CWallet& wallet, const CWalletTx& wtx, Fn&& fn) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    if (wtx.tx) {
        for (const CTxIn& txin : wtx.tx->vin) {
            if (fn(wallet.OwnershipOfPrevout(txin.prevout))) return true;
        }
        if (wtx.tx->mweb_transaction) {
            for (const Input& input : wtx.tx->mweb_transaction->GetInputs()) {
                if (fn(wallet.OwnershipOfInput(CTxInput(input.GetOutputID())))) return true;
            }
        }
    }
    const std::optional<MWEB::WalletTxInfo>& info = wtx.m_mweb_info;
    // An MWEB spend known only from the wallet's own info is tested last, after the inputs of the
    // transaction itself.
    return info && info->spent_id && fn(wallet.OwnershipOfInput(CTxInput(*info->spent_id)));
}

//! As AnyInput, for each output CWalletTx::AllOutputs() lists: fn(ownership, script), the script null for MWEB
//! outputs.
template <typename Fn>
bool AnyOutput(const CWallet& wallet, const CWalletTx& wtx, Fn&& fn) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    if (wtx.tx) {
        for (const CTxOut& txout : wtx.tx->vout) {
            if (fn(wallet.OwnershipOfAddress(DestinationAddr(txout.scriptPubKey)), &txout.scriptPubKey)) return true;
        }
        if (wtx.tx->mweb_transaction) {
            for (const Output& output : wtx.tx->mweb_transaction->GetOutputs()) {
                if (fn(wallet.OwnershipOfOutput(CTxOutput(output.GetOutputID())), nullptr)) return true;
            }
        }
    }
    const std::optional<MWEB::WalletTxInfo>& info = wtx.m_mweb_info;
    // Likewise, the coin recorded in the wallet's info counts as an output, even when the
    // transaction body does not list it.
    return info && info->coin && fn(wallet.OwnershipOfOutput(CTxOutput(info->coin->output_id)), nullptr);
}

//! The label of the address-book entry (change entries not counted) of an address text; empty without one.
std::string LabelOfAddress(const CWallet& wallet, const std::string& address)
{
    const CTxDestination dest = StringToDestination(address);
    // The text of a record may be a free comment or a joined list instead of an address; such text
    // has no label.
    if (!IsValidDestination(dest)) return {};
    const AddressBookEntry* entry = wallet.LookupAddressBook(dest);
    return entry ? entry->label : std::string{};
}

} // namespace

// Records.

WalletTxRecord::WalletTxRecord(const CWallet* wallet, const CWalletTx* wtx) : m_pWallet(wallet), m_wtx(wtx) {}

// A transparent output keeps just its position, since the transaction is known from wtx; an MWEB
// output keeps its full output ID.
WalletTxRecord::WalletTxRecord(const CWallet* wallet, const CWalletTx* wtx, const OutputIndex& output_index)
    : m_pWallet(wallet), m_wtx(wtx)
{
    if (const COutPoint* outpoint = std::get_if<COutPoint>(&output_index)) {
        m_index = WalletTxRecordIndex{int32_t(outpoint->n)};
    } else {
        m_index = WalletTxRecordIndex{std::get<mw::Hash>(output_index)};
    }
}

const uint256& WalletTxRecord::GetTxHash() const
{
    Assert(m_wtx != nullptr);
    const CTransaction& tx = *m_wtx->tx;
    // An entry known only through its MWEB info has a transaction without inputs and outputs,
    // whose hash would not tell such entries apart; record_hash takes its place.
    if (tx.vin.empty() && tx.vout.empty() && m_wtx->m_mweb_info) return m_wtx->m_mweb_info->record_hash;
    return tx.GetHash();
}

int64_t WalletTxRecord::GetTxTime() const
{
    Assert(m_wtx != nullptr);
    return m_wtx->DisplayTime();
}

std::string WalletTxRecord::GetType() const
{
    // Relies on Other being the first and SendToSelf the last enumerator. A type added outside
    // that range trips the assertion. The names below also go out as "type" in ToJson().
    Assert(type >= Other && type <= SendToSelf);
    switch (type) {
    case Other: return "Other";
    case Generated: return "Generated";
    case SendToAddress: return "SendToAddress";
    case SendToOther: return "SendToOther";
    case RecvWithAddress: return "RecvWithAddress";
    case RecvFromOther: return "RecvFromOther";
    case SendToSelf: return "SendToSelf";
    }
    return {};
}

std::string WalletTxRecord::GetTxString() const
{
    Assert(m_wtx != nullptr);
    const CTransaction& tx = *m_wtx->tx;
    // Same test as in GetTxHash(): there is no transaction body worth printing, so the coin is
    // described, or else the spent output.
    if (tx.vin.empty() && tx.vout.empty() && m_wtx->m_mweb_info) {
        const MWEB::WalletTxInfo& info = *m_wtx->m_mweb_info;
        if (info.coin) return strprintf("MWEB Output(ID=%s, amount=%d)", info.coin->output_id.ToHex(), info.coin->amount);
        if (info.spent_id) return strprintf("MWEB Input(ID=%s)\n", info.spent_id->ToHex());
    }
    return tx.ToDebugString();
}

// The index in readable form, empty for a record without one. IndexKey() is the form meant for
// ordering.
std::string WalletTxRecord::IndexText() const
{
    if (!m_index) return {};
    if (const int32_t* n = std::get_if<int32_t>(&*m_index)) return std::to_string(*n);
    if (const mw::Hash* id = std::get_if<mw::Hash>(&*m_index)) return "MWEB Output (" + id->ToHex() + ")";
    const PegoutIndex& pegout = std::get<PegoutIndex>(*m_index);
    return strprintf("Pegout (%s:%d)", pegout.kernel_id.ToHex(), pegout.pegout_index);
}

// The first digit groups the rows of a transaction: 0 for transparent outputs, 1 for MWEB outputs,
// 2 for peg-outs. Output 7 gives "0007"; position 2 of a kernel gives "2", the kernel ID, then
// "002". A record without an index shares "0000" with output 0.
std::string WalletTxRecord::IndexKey() const
{
    if (!m_index) return "0000";
    // Negative positions are left to the formatted branch below, because the cast to uint64_t
    // would turn -1 into a 20-digit number.
    if (const int32_t* n = std::get_if<int32_t>(&*m_index); n && *n >= 0) {
        std::string key = "0";
        AppendPadded(key, uint64_t(*n), 3);
        return key;
    }
    if (const int32_t* n = std::get_if<int32_t>(&*m_index)) return strprintf("0%03d", *n);
    if (const mw::Hash* id = std::get_if<mw::Hash>(&*m_index)) return "1" + id->ToHex();
    const PegoutIndex& pegout = std::get<PegoutIndex>(*m_index);
    return strprintf("2%s%03d", pegout.kernel_id.ToHex(), pegout.pegout_index);
}

bool WalletTxRecord::UpdateStatusIfNeeded(const uint256& block_hash)
{
    Assert(!block_hash.IsNull());
    // Tested before the lock is tried, so a record already current for this block costs no
    // locking.
    if (status.evaluated_at == block_hash && !status.refresh_requested) return false;

    // A busy wallet must never block the caller (the GUI thread): keep the old status.
    TRY_LOCK(m_pWallet->m_wallet_mutex, locked);
    // evaluated_at keeps its old value, so a later call with the same block tries again.
    if (!locked) return false;
    std::optional<WalletTxRecordChainView> view = ChainViewOf(*m_pWallet);
    if (!view) return false;
    // The status is recorded as of the caller's block, as before.
    view->block_hash = block_hash;
    return UpdateStatusIfNeeded(*view);
}

// Gathers what a status needs to know about the chain. One view can serve many records, which
// saves looking up the block for each.
std::optional<WalletTxRecordChainView> WalletTxRecord::ChainViewOf(const CWallet& wallet)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    // Wallets load before genesis on a fresh or reindexing node: nothing to compute until a block is processed.
    if (wallet.m_last_block_processed_height < 0) return std::nullopt;
    WalletTxRecordChainView view;
    view.block_hash = wallet.GetLastBlockHash();
    view.height = wallet.GetLastBlockHeight();
    int64_t block_time = -1;
    // The last processed block has to be known to the chain; if the lookup fails, this throws
    // instead of going on with a time of -1.
    CHECK_NONFATAL(wallet.chain().findBlock(view.block_hash, interfaces::FoundBlock().time(block_time)));
    // Example: a last block 100 minutes old is 6000 seconds back, over the limit of 5400, so the
    // view is not recent. A node that is still catching up cannot judge lock times by its own
    // height.
    view.recent = GetWallClockSeconds() - block_time < RECENT_CHAIN_SECONDS;
    return view;
}

// Recomputes the status and the sort key. Returns true when it did so and false when the record
// was already current for the view's block. The caller holds the wallet mutex throughout.
bool WalletTxRecord::UpdateStatusIfNeeded(const WalletTxRecordChainView& view)
{
    AssertLockHeld(m_pWallet->m_wallet_mutex);
    if (status.evaluated_at == view.block_hash && !status.refresh_requested) return false;

    const CWalletTx& wtx = *Assert(m_wtx);
    const CTransaction& tx = *wtx.tx;
    // Entries without a positive block height get the largest int32_t, so they sort after the
    // confirmed ones.
    const int32_t confirmed_height = wtx.m_confirm.block_height > 0 ? wtx.m_confirm.block_height : 2147483647;
    // "%010d-%01d-%010u-%s" of height, coinbase, time received and index key (the height is always positive).
    std::string& key = status.order_key;
    key.clear();
    // Zero padding makes text order agree with numeric order. Example: height 800000, no coinbase,
    // received at 1700000000, output 1 gives "0000800000-0-1700000000-0001".
    AppendPadded(key, uint64_t(confirmed_height), 10);
    key += IsCoinbaseTx(tx) ? "-1-" : "-0-";
    AppendPadded(key, wtx.m_time_received, 10);
    key += '-';
    key += IndexKey();

    const int blocks_to_maturity = wtx.BlocksToMaturity();
    // Both conditions are needed: a trusted coinbase that is still maturing does not count yet.
    status.counts_toward_balance = blocks_to_maturity <= 0 && wtx.IsTrustedTx();
    status.depth = wtx.GetDepthInMainChain();
    status.evaluated_at = view.block_hash;
    if (status.depth > 0) status.maturity_blocks = blocks_to_maturity;

    // Lock time is tested before depth, because a transaction that is not final cannot be mined
    // yet. If the chain view is old, the test is skipped and the depth decides.
    if (view.recent && !wtx.IsFinal()) {
        if (tx.nLockTime < LOCKTIME_THRESHOLD) {
            status.state = WalletTxRecordState::OpenForBlocks;
            // open_until holds a number of blocks in this state and a Unix time in the other one.
            // Example: lock time 800010 at height 800000 gives 10.
            status.open_until = int64_t(tx.nLockTime) - view.height;
        } else {
            status.state = WalletTxRecordState::OpenUntilTime;
            status.open_until = tx.nLockTime;
        }
    } else if (type == Generated || tx.IsHogExTransaction()) {
        // Generated and HogEx outputs go from Immature straight to Confirmed, without the
        // Confirming stage of ordinary transactions.
        if (blocks_to_maturity > 0) {
            status.state = status.depth <= 0 ? WalletTxRecordState::GeneratedNotAccepted : WalletTxRecordState::Immature;
        } else {
            status.state = WalletTxRecordState::Confirmed;
        }
    } else if (status.depth < 0) {
        // A negative depth means that a conflicting transaction is in the chain.
        status.state = WalletTxRecordState::Conflicted;
    } else if (status.depth == 0) {
        status.state = wtx.isAbandoned() ? WalletTxRecordState::Abandoned : WalletTxRecordState::Unconfirmed;
    } else if (status.depth < 6) {
        // Depths 1 to 5 are confirming; from 6 on the transaction counts as confirmed.
        status.state = WalletTxRecordState::Confirming;
    } else {
        status.state = WalletTxRecordState::Confirmed;
    }

    status.refresh_requested = false;
    return true;
}

UniValue WalletTxRecord::ToJson() const
{
    const CWalletTx& wtx = *Assert(m_wtx);
    UniValue entry(UniValue::VOBJ);
    entry.pushKV("type", GetType());
    // A row with both sides, such as a self-transfer, shows its credit here. Debit and fee are
    // stored as negative numbers, so the net is a plain sum: credit 0, debit -50000 and fee -200
    // give amount -50000 and net -50200.
    entry.pushKV("amount", AmountToUniValue(credit >= 1 ? credit : debit));
    entry.pushKV("net", AmountToUniValue(credit + debit + fee));

    // The address may be empty, a comment or several addresses joined by commas. Those do not
    // parse as a destination, so ownership and label are skipped, while text that is not empty is
    // still reported below.
    const CTxDestination dest = address.empty() ? CTxDestination{CNoDestination{}} : StringToDestination(address);
    const bool dest_set = IsValidDestination(dest);
    // The debit covers the whole transaction, so a row can be marked for a watch-only input even
    // if its own address is not watch-only.
    if (wtx.CachedDebit(OWN_WATCH_ONLY) > 0 ||
        (dest_set && (m_pWallet->OwnershipOfDestination(dest) & OWN_WATCH_ONLY) != 0)) {
        entry.pushKV("involvesWatchonly", true);
    }
    if (dest_set) {
        if (const AddressBookEntry* book = m_pWallet->LookupAddressBook(dest)) entry.pushKV("label", book->label);
    }
    if (!address.empty()) entry.pushKV("address", address);
    // The index appears under one of three keys, depending on its kind; a row without an index has
    // none of them.
    if (m_index) {
        if (const int32_t* n = std::get_if<int32_t>(&*m_index)) {
            entry.pushKV("vout", *n);
        } else if (const mw::Hash* id = std::get_if<mw::Hash>(&*m_index)) {
            entry.pushKV("mweb_out", id->ToHex());
        } else {
            const PegoutIndex& pegout = std::get<PegoutIndex>(*m_index);
            entry.pushKV("pegout", strprintf("%s:%d", pegout.kernel_id.ToHex(), pegout.pegout_index));
        }
    }
    // The fee is negated back to a positive number. Rows that only receive carry neither a fee nor
    // the abandoned flag.
    if (debit < 0) {
        entry.pushKV("fee", AmountToUniValue(-fee));
        entry.pushKV("abandoned", wtx.isAbandoned());
    }
    return entry;
}

// Building the records.

std::vector<WalletTxRecord> WalletTxRecordBuilder::BuildAll(isminetype filter) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    std::vector<WalletTxRecord> records;
    records.reserve(m_wallet.mapWallet.size());
    // The records keep pointers to the wallet and to these map entries, so they must not outlive
    // them. One transaction may add several rows or none.
    for (const auto& [id, wtx] : m_wallet.mapWallet) AppendTxRecords(records, wtx, filter);
    return records;
}

// Builds the rows of one transaction, then drops those that fail the optional depth and label
// filters. The wallet mutex must be held, as AppendTxRecords() asserts.
std::vector<WalletTxRecord> WalletTxRecordBuilder::BuildForTx(const CWalletTx& wtx, isminetype filter,
                                                              const std::optional<int32_t>& min_depth,
                                                              const std::optional<std::string>& label) const
{
    std::vector<WalletTxRecord> records;
    AppendTxRecords(records, wtx, filter);
    if (!min_depth && !label) return records;

    std::vector<WalletTxRecord> kept;
    for (WalletTxRecord& record : records) {
        // Depth limits only rows with a credit, while a label also removes the rows without one.
        // Example: at depth 2, a minimum of 6 drops a receive row but keeps a send row; adding a
        // label drops the send row too.
        if (record.credit > 0) {
            if (min_depth && wtx.GetDepthInMainChain() < *min_depth) continue;
            if (label && *label != LabelOfAddress(m_wallet, record.address)) continue;
        } else if (label) {
            continue;
        }
        kept.push_back(std::move(record));
    }
    return kept;
}

void WalletTxRecordBuilder::AppendTxRecords(std::vector<WalletTxRecord>& records, const CWalletTx& wtx, isminetype filter) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    const CAmount credit = wtx.CreditAmount(filter);
    const CAmount debit = wtx.CachedDebit(filter);
    if (!TouchesWallet(wtx)) return;

    const CAmount net = credit - debit;
    const CTransaction& tx = *wtx.tx;
    // The order of these tests sets the kind of row. A net gain counts as received even if the
    // wallet paid some inputs: credit 70000 and debit 20000 give net 50000. Coinbase and HogEx
    // transactions are listed as received whatever their net.
    if (net > 0 || IsCoinbaseTx(tx) || tx.IsHogExTransaction()) {
        AppendReceived(records, wtx, filter);
    } else if (AllInputsOwned(wtx)) {
        // With all inputs owned, a single foreign output or peg-out makes the transaction a send.
        if (AllOutputsOwned(wtx)) {
            AppendSelfTransfer(records, wtx, filter);
        } else {
            AppendSent(records, wtx, filter);
        }
    } else {
        // Not all inputs belong to the wallet and it gained nothing, so amounts cannot be assigned
        // to single outputs. One row carries the net, with no address or index.
        WalletTxRecord& record = records.emplace_back(&m_wallet, &wtx);
        record.type = WalletTxRecord::Other;
        record.debit = net;
    }
}

bool WalletTxRecordBuilder::TouchesWallet(const CWalletTx& wtx) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    // The defaulted script parameter lets the same test serve AnyInput(), which passes one
    // argument, and AnyOutput(), which passes two. Any kind of ownership counts, regardless of the
    // caller's filter.
    const auto owned = [](isminetype mine, const CScript* = nullptr) { return mine != OWN_NONE; };
    if (AnyInput(m_wallet, wtx, owned) || AnyOutput(m_wallet, wtx, owned)) return true;
    bool pegout_owned = false;
    ForEachPegOut(*wtx.tx, [&](const mw::Hash&, uint64_t, const PegOutCoin& pegout) {
        // ForEachPegOut() cannot stop early, so the flag spares further ownership lookups after
        // the first match.
        if (!pegout_owned) pegout_owned = m_wallet.OwnershipOfAddress(DestinationAddr(pegout.GetScriptPubKey())) != OWN_NONE;
    });
    return pegout_owned;
}

bool WalletTxRecordBuilder::AllInputsOwned(const CWalletTx& wtx) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    // Searches for an input that is not owned. A transaction with no inputs to list therefore
    // yields true.
    return !AnyInput(m_wallet, wtx, [](isminetype mine) { return mine == OWN_NONE; });
}

bool WalletTxRecordBuilder::AllOutputsOwned(const CWalletTx& wtx) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    const CTransaction& tx = *wtx.tx;
    // A peg-in to a kernel of this same transaction has no owner in the wallet, yet its value does
    // not leave: it moves to the MWEB side, whose outputs and peg-outs are checked on their own.
    if (AnyOutput(m_wallet, wtx, [&](isminetype mine, const CScript* script) {
            return mine == OWN_NONE && !(script && IsOwnKernelPegIn(tx, *script));
        })) {
        return false;
    }
    bool all_owned = true;
    // Peg-outs are not among the outputs tested above, so value leaving through a kernel needs
    // this second pass.
    ForEachPegOut(tx, [&](const mw::Hash&, uint64_t, const PegOutCoin& pegout) {
        if (all_owned) all_owned = m_wallet.OwnershipOfAddress(DestinationAddr(pegout.GetScriptPubKey())) != OWN_NONE;
    });
    return all_owned;
}

void WalletTxRecordBuilder::AppendReceived(std::vector<WalletTxRecord>& records, const CWalletTx& wtx, isminetype filter) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    const CTransaction& tx = *wtx.tx;
    const bool coinbase = IsCoinbaseTx(tx);
    const bool hogex = tx.IsHogExTransaction();
    const std::vector<WalletTxEntry> entries = WalletTxEntries(m_wallet, wtx);
    for (size_t i = 0; i < entries.size(); ++i) {
        const WalletTxEntry& entry = entries[i];
        // A peg-in is not a receipt: the value goes on into the MWEB part.
        if (entry.pegin || !Passes(entry.mine, filter)) continue;
        // A peg-out row is identified by kernel and position, since this transaction has no output
        // index for it.
        if (entry.pegout) {
            WalletTxRecord& record = records.emplace_back(&m_wallet, &wtx);
            record.m_index = WalletTxRecordIndex{*entry.pegout};
            record.type = WalletTxRecord::RecvWithAddress;
            record.credit = entry.amount;
            record.address = AddressText(entry.address);
            continue;
        }
        // The MWEB transaction carrying the peg-out's kernel shows it instead.
        if (hogex && i < wtx.pegout_indices.size() && m_wallet.FindTxByMWEBKernel(wtx.pegout_indices[i].kernel_id)) continue;

        WalletTxRecord record(&m_wallet, &wtx, entry.index);
        record.credit = entry.amount;
        record.involves_watch_only = (entry.mine & OWN_WATCH_ONLY) != 0;
        // Without an owned destination to show, the row falls back to the "from" comment, if there
        // is one.
        if (IsValidDestination(entry.destination) && m_wallet.OwnershipOfDestination(entry.destination) != OWN_NONE) {
            record.type = WalletTxRecord::RecvWithAddress;
            record.address = AddressText(entry.address);
        } else {
            record.type = WalletTxRecord::RecvFromOther;
            if (const std::string* from = CommentValue(wtx, "from")) record.address = *from;
        }
        // Set last so that it replaces either receive type, while the address chosen above stays.
        if (coinbase) record.type = WalletTxRecord::Generated;
        records.push_back(std::move(record));
    }
}

void WalletTxRecordBuilder::AppendSent(std::vector<WalletTxRecord>& records, const CWalletTx& wtx, isminetype filter) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    const CTransaction& tx = *wtx.tx;
    // The fee belongs to the whole transaction; it is held here until the first row takes it.
    CAmount pending_fee = wtx.FeePaid(filter);
    for (const WalletTxEntry& entry : WalletTxEntries(m_wallet, wtx)) {
        // This output only funds the transaction's own MWEB part, so listing it as well would
        // count the sent value twice.
        if (entry.pegin && IsOwnKernelPegIn(tx, entry.address.GetScript())) continue;
        // Change and every other output of the wallet, whatever the filter.
        if (entry.mine != OWN_NONE) continue;
        // A peg-out gets its kernel and position as index on the next line, not an output index.
        WalletTxRecord record = entry.pegout ? WalletTxRecord(&m_wallet, &wtx) : WalletTxRecord(&m_wallet, &wtx, entry.index);
        if (entry.pegout) record.m_index = WalletTxRecordIndex{*entry.pegout};
        record.debit = -entry.amount;
        // A transparent output with an empty script has no address to show, so the "to" comment
        // stands in when present.
        if (!entry.pegout && !entry.address.IsMWEB() && entry.address.GetScript().empty()) {
            record.type = WalletTxRecord::SendToOther;
            if (const std::string* to = CommentValue(wtx, "to")) record.address = *to;
        } else {
            record.type = WalletTxRecord::SendToAddress;
            record.address = AddressText(entry.address);
        }
        // Only the first row carries the fee, so that the rows add up. Example: payments of 1000
        // and 3000 with fee 200 give net -1200 and -3000, together -4200.
        if (pending_fee > 0) {
            record.fee = -pending_fee;
            pending_fee = 0;
        }
        records.push_back(std::move(record));
    }
}

// Writes one row for the transfer, with the addresses of its outputs and peg-outs joined by
// commas, followed by a receive row for each peg-out that passes the filter.
void WalletTxRecordBuilder::AppendSelfTransfer(std::vector<WalletTxRecord>& records, const CWalletTx& wtx, isminetype filter) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    std::string addresses;
    auto add_address = [&](const DestinationAddr& dest) {
        if (!addresses.empty()) addresses += ", ";
        addresses += AddressText(dest);
    };
    for (const CTxOutput& output : wtx.AllOutputs()) {
        // The address list names where the value ends up, and a peg-in is just a step on the way.
        if (OutputIsPegIn(output)) continue;
        add_address(OutputAddress(output));
    }
    ForEachPegOut(*wtx.tx, [&](const mw::Hash&, uint64_t, const PegOutCoin& pegout) {
        add_address(DestinationAddr(pegout.GetScriptPubKey()));
    });

    // A peg-out to the wallet leaves with this transaction's debit and comes back in the HogEx, whose output
    // the history leaves to this transaction: it gets a receive row of its own, so that the rows add up to
    // what the balance gains and loses and the receive filters find it. The transfer row counts it neither as
    // change nor as credit.
    std::vector<WalletTxRecord> pegged;
    CAmount pegged_change = 0;
    ForEachPegOut(*wtx.tx, [&](const mw::Hash& kernel_id, uint64_t j, const PegOutCoin& pegout) {
        AssertLockHeld(m_wallet.m_wallet_mutex);
        const DestinationAddr dest(pegout.GetScriptPubKey());
        // This return skips one peg-out, not the rest: it leaves the callback, and the iteration
        // goes on.
        if (!Passes(m_wallet.OwnershipOfAddress(dest), filter)) return;
        // Remembered so that the change total below can be reduced by it; the peg-out has a row of
        // its own.
        if (m_wallet.IsOwnChangeAddress(dest)) pegged_change += pegout.GetAmount();
        WalletTxRecord& received = pegged.emplace_back(&m_wallet, &wtx);
        received.m_index = WalletTxRecordIndex{PegoutIndex{kernel_id, j}};
        received.type = WalletTxRecord::RecvWithAddress;
        received.credit = pegout.GetAmount();
        received.address = AddressText(dest);
    });

    const CAmount change = wtx.ChangeAmount() - pegged_change;
    WalletTxRecord& record = records.emplace_back(&m_wallet, &wtx);
    record.type = WalletTxRecord::SendToSelf;
    record.address = std::move(addresses);
    // Change is taken off both sides, so the row shows what was moved. Example: inputs of 100000,
    // 30000 to an own address, 69000 change and fee 1000 give debit -31000 and credit 30000; the
    // net of -1000 is the fee, which is not set separately.
    record.debit = change - wtx.CachedDebit(filter);
    record.credit = wtx.CreditAmount(filter) - change;
    // Appended once the transfer row is complete, because growing the vector can invalidate the
    // record reference.
    for (WalletTxRecord& received : pegged) records.push_back(std::move(received));
}

std::string WalletTxRecordBuilder::AddressText(const DestinationAddr& dest) const
{
    // MWEB addresses have no script to serve as a key, so they are encoded on each call.
    if (dest.IsMWEB()) return DestinationAddrToString(dest);
    // A history pays few scripts many times: each script's text is encoded once per builder.
    const CScript& script = dest.GetScript();
    // try_emplace adds an empty text only for a new script, and the next line fills it in. A
    // repeated script finds its text without encoding it again.
    const auto [it, added] = m_address_texts.try_emplace(std::string(script.begin(), script.end()));
    if (added) it->second = DestinationAddrToString(dest);
    return it->second;
}

// The address an output pays to. An MWEB output does not reveal it, so it is read from the
// wallet's coin; without a known coin and address, the result is an address with an empty script.
DestinationAddr WalletTxRecordBuilder::OutputAddress(const CTxOutput& output) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    if (!output.IsMWEB()) return DestinationAddr(output.GetScriptPubKey());
    mw::Coin coin;
    StealthAddress stealth;
    // The order matters: the first call fills coin, which the second one reads.
    if (m_wallet.FindMWEBCoin(output.ToMWEB(), coin) && m_wallet.m_mweb_wallet->AddressOfCoin(coin, stealth)) {
        return DestinationAddr(stealth);
    }
    return DestinationAddr(CScript());
}

isminetype WalletTxRecordBuilder::OutputAddressOwned(const CTxOutput& output) const
{
    AssertLockHeld(m_wallet.m_wallet_mutex);
    CTxDestination dest;
    // An output without a known destination counts as not owned.
    if (!m_wallet.DestinationOfOutput(output, dest)) return OWN_NONE;
    return m_wallet.OwnershipOfDestination(dest);
}

} // namespace wallet
