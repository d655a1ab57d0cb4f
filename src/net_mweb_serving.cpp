/*
 * Serves MWEB state as of a recent block: leaf sets and runs of unspent outputs, plus the header
 * reply built from a block alone. Both state requests take the same path under the chain mutex:
 * CheckMwebServeBlock judges the block, AcceptServeBlock turns a refusal into a log line and
 * possibly a disconnect, and ViewAtBlock builds a temporary coins view at that block. The reply is
 * read from that view. The mutex is held until the reply is queued, because the view rests on the
 * live coins tip.
 */
#include <net_mweb_serving.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/validation.h>
#include <logging.h>
#include <mw/common/Streams.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/mmr/Segment.h>
#include <mw/node/CoinsView.h>
#include <net.h>
#include <net_serving_message.h>
#include <net_permissions.h>
#include <primitives/block.h>
#include <protocol.h>
#include <streams.h>
#include <sync.h>
#include <validation.h>

namespace {

// Spares peers with the NoBan permission. Some failures further down set the mark directly and so
// do not make this exception.
void DisconnectUnlessNoBan(CNode& node)
{
    if (!NetPermissionSet::HasFlag(node.m_permissions, NetPermissionFlag::NoBan)) node.fMarkedForDisconnect = true;
}

/** Log texts of the block refusals of one request kind, in MwebServeCheck order after OK. */
struct RefusalTexts {
    // Each text serves as a format string whose sole argument is the peer number, so it needs
    // exactly one %d. The tables below are filled by position: reordering these fields means
    // reordering both.
    const char* ibd;
    const char* not_active;
    const char* too_deep;
    const char* no_mweb_data;
};

constexpr RefusalTexts LEAFSET_REFUSALS{
    "Ignoring mweb leafset request from peer=%d because node is in initial block download\n",
    "Ignoring mweb leafset request from peer=%d because requested block hash is not in active chain\n",
    "Ignore mweb leafset request below MAX_MWEB_LEAFSET_DEPTH threshold from peer=%d\n",
    "Ignoring mweb leafset request from peer=%d because block is either pruned or lacking mweb data\n",
};
constexpr RefusalTexts UTXOS_REFUSALS{
    "Ignoring getmwebutxos from peer=%d because node is in initial block download\n",
    "Ignoring getmwebutxos from peer=%d because requested block hash is not in active chain\n",
    "Ignore getmwebutxos below MAX_MWEB_LEAFSET_DEPTH threshold from peer=%d\n",
    "Ignoring getmwebutxos request from peer=%d because block is either pruned or lacking mweb data\n",
};

/** Checks the block of a request; false after logging (and marking the peer where due) when refused. */
bool AcceptServeBlock(CNode& pfrom, const ChainstateManager& chainman, const uint256& hash, const RefusalTexts& texts,
                      const CBlockIndex*& pindex) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    AssertLockHeld(g_chain_mutex);
    switch (CheckMwebServeBlock(chainman, hash, pindex)) {
    case MwebServeCheck::OK:
        return true;
    // The first two refusals can befall an honest peer, as when this node is still syncing or the
    // block has left the active chain, so they only log and return. The other two break out of the
    // switch to the disconnect below.
    case MwebServeCheck::IBD:
        LogCategoryFormatted(RADuz::NET, texts.ibd, pfrom.nNodeId);
        return false;
    case MwebServeCheck::NOT_ACTIVE:
        LogCategoryFormatted(RADuz::NET, texts.not_active, pfrom.nNodeId);
        return false;
    case MwebServeCheck::TOO_DEEP:
        LogCategoryFormatted(RADuz::NET, texts.too_deep, pfrom.nNodeId);
        break;
    case MwebServeCheck::NO_MWEB_DATA:
        LogCategoryFormatted(RADuz::NET, texts.no_mweb_data, pfrom.nNodeId);
        break;
    }
    DisconnectUnlessNoBan(pfrom);
    return false;
}

/** A cache over the coins tip rolled to the block; null (peer marked) when the roll-back fails. */
std::unique_ptr<CCoinsViewCache> ViewAtBlock(CNode& pfrom, const ChainstateManager& chainman,
                                             const CChainParams& chainparams, const CBlockIndex* pindex)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    AssertLockHeld(g_chain_mutex);
    // The roll-back works on this cache layered over the tip, so the live coins are not rewound.
    // The cache reads through to the tip and must not be used after the chain mutex is released.
    auto view = std::make_unique<CCoinsViewCache>(&chainman.ActiveChainstate().CoinsTip());
    BlockValidationState state;
    if (!ActivateArbitraryChain(state, *view, chainparams, pindex)) {
        // Marks the peer whether or not it has the NoBan permission.
        pfrom.fMarkedForDisconnect = true;
        return nullptr;
    }
    return view;
}

} // namespace

std::optional<CMerkleBlockWithMWEB> BuildMwebHeaderReply(const CBlock& block)
{
    if (!block.GetHogEx() || !block.mweb_extension) return std::nullopt;
    return CMerkleBlockWithMWEB(block);
}

// Writes pindex_out only on OK, so after a refusal the caller's pointer is unchanged.
MwebServeCheck CheckMwebServeBlock(const ChainstateManager& chainman, const uint256& hash, const CBlockIndex*& pindex_out)
{
    AssertLockHeld(g_chain_mutex);
    CChainState& chainstate = chainman.ActiveChainstate();
    if (chainstate.InInitialDownload()) return MwebServeCheck::IBD;
    const CBlockIndex* pindex = chainstate.m_blockman.Lookup(hash);
    // The null test guards Contains and the height arithmetic below. Being on the active chain
    // also means the height is not above the tip, so the depth cannot be negative.
    if (!pindex || !chainstate.m_chain.Contains(pindex)) return MwebServeCheck::NOT_ACTIVE;
    // A depth of exactly 10 is still served: with the tip at 100, block 90 passes and block 89 is
    // too deep.
    if (chainstate.m_chain.Height() - pindex->nHeight > MAX_MWEB_LEAFSET_DEPTH) return MwebServeCheck::TOO_DEEP;
    // Compares with the whole mask because both bits are required; a plain non-zero test would
    // accept a block having just one of them.
    if ((pindex->nStatus & MWEB_SERVE_STATUS_MASK) != MWEB_SERVE_STATUS_MASK) return MwebServeCheck::NO_MWEB_DATA;
    pindex_out = pindex;
    return MwebServeCheck::OK;
}

bool WriteMwebUtxosReply(const CCoinsViewCache& view, const GetMwebUtxosRequest& req, int version,
                         std::vector<unsigned char>& payload)
{
    payload.clear();
    const std::shared_ptr<mw::CoinsViewCache>& mweb = view.GetMWEBCacheView();
    if (!mweb) return false;
    const mmr::Segment segment = mmr::SegmentFactory::Assemble(*mweb->GetOutputPMMR(), *mweb->GetLeafSet(),
                                                               mmr::LeafIndex::At(req.start_index), req.num_requested);
    // Checked before anything is written, so an empty run leaves the payload empty.
    if (segment.leaves.empty()) return false;
    // The peak, when there is one, travels as the last element of the proof list, without a marker
    // of its own.
    std::vector<mw::Hash> proof_hashes = segment.hashes;
    if (segment.peak) proof_hashes.push_back(*segment.peak);

    // Writes from offset 0 of the emptied payload and grows it, which is why payload.size() can
    // measure a record below.
    CVectorWriter writer(STREAM_TYPE_NETWORK, version, payload, 0);
    writer << req.block_hash;
    WriteCompactSize(writer, req.start_index);
    writer << req.output_format;
    PutCompactSize(writer, segment.leaves.size());
    for (size_t i = 0; i < segment.leaves.size(); i++) {
        const size_t record_start = payload.size();
        // The segment's leaf holds the output's hash, not the output, so each one is looked up in
        // the view.
        const UTXO::CPtr utxo = mweb->GetUTXO(mw::Hash(segment.leaves[i].vec()));
        if (!utxo) {
            // The header and earlier records are already written by now; clearing them keeps a
            // partial reply from being sent.
            payload.clear();
            return false;
        }
        WriteNetUtxo(writer, req.output_format, *utxo);
        if (i == 0) {
            // Records of one form hardly differ in size: room for the rest at once.
            const size_t record_size = payload.size() - record_start;
            // With a first record of 100 bytes, 50 leaves and 10 hashes, this reserves 49 * 100 +
            // 9 + 320 = 5229 bytes beyond the current size. It only sets capacity: a poor estimate
            // costs a reallocation or some memory, not correctness.
            payload.reserve(payload.size() + (segment.leaves.size() - 1) * record_size + 9 + 32 * proof_hashes.size());
        }
    }
    mw::ser::WriteList(writer, proof_hashes, [](CVectorWriter& s, const mw::Hash& hash) { hash.Serialize(s); });
    return true;
}

void ServeMwebLeafSet(CNode& pfrom, const ChainstateManager& chainman, const CChainParams& chainparams, CConnman& connman,
                      const CInv& inv)
{
    LOCK(g_chain_mutex);
    const CBlockIndex* pindex = nullptr;
    if (!AcceptServeBlock(pfrom, chainman, inv.hash, LEAFSET_REFUSALS, pindex)) return;

    std::unique_ptr<CCoinsViewCache> view = ViewAtBlock(pfrom, chainman, chainparams, pindex);
    if (!view) return;
    const std::shared_ptr<mw::CoinsViewCache>& mweb = view->GetMWEBCacheView();
    // A view without MWEB state has no leaf set to send, so the peer is marked instead of
    // answered.
    if (!mweb) {
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    QueueServingReply(connman, pfrom, NetMsgType::MWEBLEAFSET, inv.hash, mweb->GetLeafSet()->ToBitSet());
}

void ProcessGetMwebUtxos(CNode& pfrom, const ChainstateManager& chainman, const CChainParams& chainparams,
                         CConnman& connman, const GetMwebUtxosRequest& req)
{
    // This and the format test need only the request itself, so they run before the chain mutex is
    // taken. A count of 0 passes this upper bound.
    if (req.num_requested > MAX_MWEB_UTXOS_PER_REQUEST) {
        LogCategoryFormatted(RADuz::NET, "getmwebutxos num_requested %u > %u, disconnect peer=%d\n", req.num_requested,
                             MAX_MWEB_UTXOS_PER_REQUEST, pfrom.nNodeId);
        DisconnectUnlessNoBan(pfrom);
        return;
    }
    if (req.output_format != OUTPUT_FORMAT_FULL && req.output_format != OUTPUT_FORMAT_ID &&
        req.output_format != OUTPUT_FORMAT_COMPACT) {
        LogCategoryFormatted(RADuz::NET, "getmwebutxos output_format %u not supported, disconnect peer=%d\n",
                             req.output_format, pfrom.nNodeId);
        DisconnectUnlessNoBan(pfrom);
        return;
    }

    LOCK(g_chain_mutex);
    const CBlockIndex* pindex = nullptr;
    if (!AcceptServeBlock(pfrom, chainman, req.block_hash, UTXOS_REFUSALS, pindex)) return;

    std::unique_ptr<CCoinsViewCache> view = ViewAtBlock(pfrom, chainman, chainparams, pindex);
    if (!view) return;
    // Written straight into the message: no copy of the outputs or of the reply is kept.
    CSerializedMessage msg;
    msg.m_message_type = NetMsgType::MWEBUTXOS;
    // Serialized at the version agreed with this peer. A false result covers a view without MWEB
    // state, an empty run and an output that cannot be found; each of them marks the peer, NoBan
    // or not.
    if (!WriteMwebUtxosReply(*view, req, pfrom.nCommonVersion, msg.m_payload)) {
        LogCategoryFormatted(RADuz::NET, "Could not build segment requested by getmwebutxos from peer=%d\n", pfrom.nNodeId);
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    // The payload is moved into the queue, so msg must not be read afterwards.
    connman.QueueMessage(&pfrom, std::move(msg));
}
