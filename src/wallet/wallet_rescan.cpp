// Rescans: walking a range of the active chain and feeding each block, with
// its extension block, into the wallet's records; the rescan slot.
#include <wallet/wallet.h>

#include <interfaces/chain.h>
#include <mw/models/block/Block.h>
#include <mw/models/tx/Kernel.h>
#include <primitives/block.h>
#include <util/check.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/mweb_wallet.h>

#include <algorithm>
#include <set>

namespace wallet {

namespace {

//! Block times may run this far ahead of the blocks that follow them.
constexpr int64_t TIMESTAMP_WINDOW = 2 * 60 * 60;

// Packs a block position into the confirmed state handed to IngestTransaction and AddToWallet. For
// entries of block.vtx the index is their place in that list; a record made only from extension
// block data gets 0.
CWalletTx::ConfirmState Confirmed(int height, const uint256& block_hash, int index)
{
    CWalletTx::ConfirmState confirm;
    confirm.status = CWalletTx::TxStatus::Confirmed;
    confirm.block_height = height;
    confirm.hashBlock = block_hash;
    confirm.block_index = index;
    return confirm;
}

} // namespace

// Only the reserver that won the slot frees it, so one whose reserve() was refused leaves the
// running scan's flag alone.
WalletRescanReserver::~WalletRescanReserver()
{
    if (m_reserved) m_wallet.m_scanning = false;
}

bool WalletRescanReserver::reserve()
{
    // A scan already seen as running ends the call before the abort flag is touched.
    if (m_wallet.m_scanning) return false;
    // An abort left over from the last rescan (asked for after its last check) goes before this one shows as
    // running: abortrescan then never finds a rescan it cannot abort, and an abort asked for from here on is kept.
    m_wallet.m_abort_rescan = false;
    // The exchange decides the winner: two threads may both pass the first check, but only one of
    // them gets false back here.
    if (m_wallet.m_scanning.exchange(true)) return false;
    // Start time and progress are reset after the slot is won, so a refused call cannot overwrite
    // the figures of the running scan.
    m_wallet.m_scan_start_ms = GetTimeMillis();
    m_wallet.m_scan_progress = 0;
    m_reserved = true;
    return true;
}

// Walks forward from start_block, whose height must be start_height, one block per turn. The walk
// ends at max_height, at a block without a successor, on a reorg, or on an abort or shutdown
// request. Blocks that cannot be read do not end it: they set Failure and the walk goes on.
CWallet::ScanResult CWallet::ScanForWalletTransactions(const uint256& start_block, int start_height,
                                                       std::optional<int> max_height,
                                                       const WalletRescanReserver& reserver, bool update)
{
    using interfaces::FoundBlock;
    int64_t now = GetTime();
    const int64_t start_ms = GetTimeMillis();
    Assert(reserver.isReserved());

    uint256 block_hash = start_block;
    int block_height = start_height;
    ScanResult result;

    WalletLogPrintf("Rescan started from block %s...\n", start_block.ToHexText());
    const std::string title = DisplayName() + " " + TranslateText("Rescanning...").translated;
    ShowProgress(title, 0);

    // The tip serves only the progress figures; what ends an open-ended scan is the lookup of the
    // next block finding none.
    uint256 tip_hash = WITH_LOCK(m_wallet_mutex, return GetLastBlockHash());
    uint256 end_hash = tip_hash;
    if (max_height) chain().findAncestorByHeight(tip_hash, *max_height, FoundBlock().hash(end_hash));
    const double progress_begin = chain().progressAtBlock(block_hash);
    double progress_end = chain().progressAtBlock(end_hash);
    double progress_current = progress_begin;

    // Both stop requests are looked at between blocks, so a block once begun is ingested whole.
    while (!m_abort_rescan && !chain().isStopRequested()) {
        // A range whose ends have equal progress, such as a single block, would divide by zero.
        // Otherwise the share is relative to the range: from 0.5 to 1.0, a current value of 0.75
        // gives 0.5, shown as 50.
        if (progress_end - progress_begin > 0.0) {
            m_scan_progress = (progress_current - progress_begin) / (progress_end - progress_begin);
            if (block_height % 100 == 0) {
                // Clamped because 0 and 100 are reported by the calls before and after the loop.
                ShowProgress(title, std::clamp(static_cast<int>(m_scan_progress * 100), 1, 99));
            }
        } else {
            m_scan_progress = 0;
        }
        if (GetTime() >= now + 60) {
            now = GetTime();
            WalletLogPrintf("Still rescanning. At block %d. Progress=%f\n", block_height, progress_current);
        }

        CBlock block;
        uint256 next_hash;
        bool next_block{false};
        bool reorg{false};
        if (chain().findBlock(block_hash, FoundBlock().blockData(block)) && !block.IsNull()) {
            LOCK(m_wallet_mutex);
            // Asked under the wallet lock and before anything is ingested, so a block found to
            // have left the chain adds no records.
            next_block = chain().lookupNextBlock(block_hash, block_height, FoundBlock().hash(next_hash), &reorg);
            if (reorg) {
                // The block left the active chain while it was read.
                result.last_failed_block = block_hash;
                result.status = ScanStatus::Failure;
                break;
            }
            // The wallet's records this block confirms: a spend by one of them is recorded already.
            std::set<uint256> in_block;
            for (size_t i = 0; i < block.vtx.size(); ++i) {
                IngestTransaction(block.vtx[i], std::nullopt, update, Confirmed(block_height, block_hash, static_cast<int>(i)));
                // Checked after ingesting, since that call decides whether the wallet holds a
                // record of the transaction.
                if (mapWallet.count(block.vtx[i]->GetHash())) in_block.insert(block.vtx[i]->GetHash());
            }
            if (block.mweb_extension) {
                const mw::Block& mweb_block = *block.mweb_extension;
                const auto ingest_again = [&](const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
                    // The transaction and its info are copied out first, so the arguments do not
                    // refer into the record that the call may update.
                    const CTransactionRef tx = wtx.tx;
                    const std::optional<MWEB::WalletTxInfo> info = wtx.m_mweb_info;
                    in_block.insert(wtx.GetHash());
                    IngestTransaction(tx, info, update, Confirmed(block_height, block_hash, wtx.m_confirm.block_index));
                };
                // Kernels and outputs are matched before inputs, so that in_block already names
                // the wallet's own transactions when the spends are judged.
                for (const Kernel& kernel : mweb_block.GetKernels()) {
                    if (const CWalletTx* wtx = FindTxByMWEBKernel(kernel.GetKernelID())) ingest_again(*wtx);
                }
                for (const Output& output : mweb_block.GetOutputs()) {
                    mw::Coin coin;
                    if (!m_mweb_wallet->RecoverCoin(output, coin)) continue;
                    if (const CWalletTx* wtx = FindTxByOutput(OutputIndex{coin.output_id})) {
                        ingest_again(*wtx);
                    } else {
                        // The coin is the wallet's but no record creates it, so an empty
                        // transaction carrying just the coin becomes its record.
                        AddToWallet(MakeTransactionRef(CMutableTransaction()), MWEB::WalletTxInfo(coin),
                                    Confirmed(block_height, block_hash, 0), nullptr, /*flush_on_close=*/false);
                    }
                }
                for (const Input& input : mweb_block.GetInputs()) {
                    const mw::Hash& spent_id = input.GetOutputID();
                    const CTxInput spent{spent_id};
                    if (OwnershipOfInput(spent) == OWN_NONE) continue;
                    bool spent_by_record = false;
                    // Several records may spend the same output. If A and B both do and only B is
                    // in this block, the search ends at B and no separate spend is recorded.
                    auto [first, last] = m_spends.equal_range(OutputIndex{spent_id});
                    for (auto s = first; s != last && !spent_by_record; ++s) spent_by_record = in_block.count(s->second) > 0;
                    if (!spent_by_record) {
                        // Spent by a transaction the wallet does not hold (another copy of it, or
                        // one made after this backup): recorded on its own, and any other
                        // spender the wallet holds conflicts with the block.
                        IngestTransaction(MakeTransactionRef(CMutableTransaction()), MWEB::WalletTxInfo(spent_id), update,
                                          Confirmed(block_height, block_hash, 0));
                    }
                    // Done whichever way the spend was recorded, so amounts cached on the funding
                    // transaction are worked out again.
                    if (CWalletTx* funding = FundingWalletTx(spent)) funding->MarkDirty();
                }
            }
            result.last_ok_block = block_hash;
            result.last_ok_height = block_height;
        } else {
            // Pruned or missing data: note it and go on with the next block.
            result.last_failed_block = block_hash;
            // Later readable blocks do not reset this, and last_failed_block ends up naming the
            // last block that failed.
            result.status = ScanStatus::Failure;
            next_block = chain().lookupNextBlock(block_hash, block_height, FoundBlock().hash(next_hash), &reorg);
        }

        // The limit is inclusive because it is tested after the block is handled: with max_height
        // 100, block 100 is scanned and 101 is not.
        if (max_height && block_height >= *max_height) break;
        if (!next_block || reorg) break;

        block_hash = next_hash;
        ++block_height;
        progress_current = chain().progressAtBlock(block_hash);
        const uint256 new_tip = WITH_LOCK(m_wallet_mutex, return GetLastBlockHash());
        // New blocks extend an open-ended scan, so its end point moves with the tip; with
        // max_height the end stays fixed.
        if (!max_height && new_tip != tip_hash) {
            tip_hash = new_tip;
            progress_end = chain().progressAtBlock(tip_hash);
        }
    }
    ShowProgress(title, 100);

    if (block_height != 0 && m_abort_rescan) {
        WalletLogPrintf("Rescan aborted at block %d. Progress=%f\n", block_height, progress_current);
        // Replaces an earlier Failure, while last_failed_block keeps its value.
        result.status = ScanStatus::UserAbort;
    } else if (block_height != 0 && chain().isStopRequested()) {
        WalletLogPrintf("Rescan interrupted by shutdown request at block %d. Progress=%f\n", block_height, progress_current);
        result.status = ScanStatus::UserAbort;
    } else {
        WalletLogPrintf("Rescan completed in %15dms\n", GetTimeMillis() - start_ms);
    }
    return result;
}

// Returns start_time unless a block failed, and then a later time that lies past the failure. An
// aborted scan also returns start_time.
int64_t CWallet::RescanFromTime(int64_t start_time, const WalletRescanReserver& reserver, bool update)
{
    using interfaces::FoundBlock;
    uint256 start_block;
    int start_height{0};
    const bool found = chain().lookupFirstBlockAfter(start_time - TIMESTAMP_WINDOW, 0,
                                                     FoundBlock().hash(start_block).height(start_height));
    // Both ends count: a last height of 500 and a start at 401 make 100 blocks.
    const int blocks = found ? WITH_LOCK(m_wallet_mutex, return GetLastBlockHeight()) - start_height + 1 : 0;
    WalletLogPrintf("%s: Rescanning last %i blocks\n", "RescanFromTime", blocks);
    if (!found) return start_time;

    const ScanResult result = ScanForWalletTransactions(start_block, start_height, std::nullopt, reserver, update);
    if (result.status == ScanStatus::Failure) {
        int64_t time_max{0};
        CHECK_NONFATAL(chain().findBlock(result.last_failed_block, FoundBlock().maxTime(time_max)));
        // A rescan from this time subtracts the window again and so searches from time_max + 1,
        // past the failed block. With time_max 1500000 the result is 1507201, and the search would
        // begin at 1500001.
        return time_max + TIMESTAMP_WINDOW + 1;
    }
    return start_time;
}

} // namespace wallet
