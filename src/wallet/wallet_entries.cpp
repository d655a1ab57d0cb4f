#include <wallet/wallet_entries.h>

#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <script/script.h>
#include <sync.h>
#include <util/check.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <set>

namespace wallet {

namespace {

bool Passes(isminetype mine, isminetype filter) { return (mine & filter) != 0; }

} // namespace

std::vector<WalletTxEntry> WalletTxEntries(const CWallet& wallet, const CWalletTx& wtx)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    std::vector<WalletTxEntry> entries;
    std::set<mw::Hash> mweb_listed;
    for (const CTxOutput& output : wtx.AllOutputs()) {
        // The received coin of the MWEB information may be an output of the transaction too: listed once.
        if (output.IsMWEB() && !mweb_listed.insert(output.ToMWEB()).second) continue;
        WalletTxEntry& entry = entries.emplace_back();
        entry.index = output.GetIndex();
        entry.amount = wallet.OutputAmount(output);
        entry.mine = wallet.OwnershipOfOutput(output);
        entry.change = wallet.IsChangeOutput(output);
        if (!wallet.AddressOfOutput(output, entry.address)) entry.address = DestinationAddr(CScript());
        if (!wallet.DestinationOfOutput(output, entry.destination)) entry.destination = CNoDestination{};
        if (!output.IsMWEB()) {
            entry.pegin = OutputIsPegIn(output);
            entry.vout = int32_t(std::get<COutPoint>(entry.index).n);
        }
    }

    if (!wtx.tx || !wtx.tx->mweb_transaction) return entries;
    for (const Kernel& kernel : wtx.tx->mweb_transaction->GetKernels()) {
        const std::vector<PegOutCoin>& pegouts = kernel.GetPegOuts();
        for (size_t j = 0; j < pegouts.size(); ++j) {
            WalletTxEntry& entry = entries.emplace_back();
            entry.index = OutputIndex{mw::Hash{}};
            entry.pegout = PegoutIndex{kernel.GetKernelID(), uint64_t(j)};
            entry.address = DestinationAddr(pegouts[j].GetScriptPubKey());
            if (!DestinationFromScript(pegouts[j].GetScriptPubKey(), entry.destination)) entry.destination = CNoDestination{};
            entry.amount = pegouts[j].GetAmount();
            entry.mine = wallet.OwnershipOfAddress(entry.address);
            entry.change = wallet.IsOwnChangeAddress(entry.address);
        }
    }
    return entries;
}

void CWalletTx::GetAmounts(std::vector<ListedOutput>& received, std::vector<ListedOutput>& sent, CAmount& fee,
                           isminetype filter) const
{
    fee = FeePaid(filter);
    received.clear();
    sent.clear();
    const bool funded = CachedDebit(filter) > 0;

    LOCK(pwallet->m_wallet_mutex);
    for (const WalletTxEntry& entry : WalletTxEntries(*pwallet, *this)) {
        if (entry.pegin) continue;
        if (funded) {
            if (entry.change) continue;
        } else if (!Passes(entry.mine, filter)) {
            continue;
        }
        if (!entry.pegout && entry.vout >= 0 && !IsValidDestination(entry.destination)) {
            const CScript& script = entry.address.GetScript();
            const bool spendable = !(script.size() > 0 && script[0] == OP_RETURN) && script.size() <= MAX_SCRIPT_BYTES;
            if (spendable) {
                pwallet->WalletLogPrintf("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n",
                                         tx->GetHash().ToHexText());
            }
        }
        const ListedOutput listed{entry.destination, entry.amount, entry.index};
        if (funded) sent.push_back(listed);
        if (Passes(entry.mine, filter)) received.push_back(listed);
    }
}

} // namespace wallet
