/*
 * Answers three kinds of peer request for compact block filters out of the filter index. Each
 * handler decodes its payload, and CheckFilterRequest then either yields a stop block and an index
 * or refuses; the two range handlers reach it through ReadRangeRequest, while the checkpoint
 * handler calls it directly. A refused request gets no reply, and neither does one whose data the
 * index cannot deliver. Only refusals the peer caused mark it for disconnection. The chain mutex
 * is taken here just for the block lookup, not for the index reads or the replies.
 */
#include <net_filter_serving.h>

#include <blockfilter.h>
#include <chain.h>
#include <chainparams.h>
#include <index/blockfilterindex.h>
#include <logging.h>
#include <net.h>
#include <net_serving_message.h>
#include <net_processing.h>
#include <protocol.h>
#include <streams.h>
#include <sync.h>
#include <uint256.h>
#include <validation.h>

#include <limits>
#include <optional>
#include <vector>

namespace {

/** Checks a filter request; on success the stop block and the index. Refusals of the peer's making mark it. */
bool CheckFilterRequest(CNode& pfrom, ChainstateManager& chainman, const CChainParams& chainparams, BlockFilterType filter_type,
                        uint32_t start_height, const uint256& stop_hash, uint32_t max_height_diff,
                        const CBlockIndex*& stop_index, BlockFilterIndex*& filter_index)
{
    // Both must hold: the type is BASIC, and the services offered to this peer include compact
    // filters. A type byte cast to an unknown enum value therefore ends here, before it can select
    // an index.
    const bool supported = filter_type == BlockFilterType::BASIC && (pfrom.nServicesOffered & NODE_COMPACT_FILTERS);
    if (!supported) {
        LogCategoryFormatted(RADuz::NET, "peer %d requested unsupported block filter type: %d\n", pfrom.nNodeId,
                             static_cast<uint8_t>(filter_type));
        pfrom.fMarkedForDisconnect = true;
        return false;
    }
    {
        // One lock spans the lookup and the serving decision, so both judge the same chain state.
        LOCK(g_chain_mutex);
        stop_index = chainman.m_blockman.Lookup(stop_hash);
        if (!stop_index || !MayServeBlock(chainman, stop_index, chainparams.GetConsensus())) {
            LogCategoryFormatted(RADuz::NET, "peer %d requested invalid block hash: %s\n", pfrom.nNodeId, stop_hash.ToText());
            pfrom.fMarkedForDisconnect = true;
            return false;
        }
    }
    const uint32_t stop_height = stop_index->nHeight;
    // Must come before the subtraction below, which is unsigned: start 10 with stop 5 would wrap
    // to 4294967291.
    if (start_height > stop_height) {
        LogCategoryFormatted(RADuz::NET,
                             "peer %d sent invalid getcfilters/getcfheaders with start height %d and stop height %d\n",
                             pfrom.nNodeId, start_height, stop_height);
        pfrom.fMarkedForDisconnect = true;
        return false;
    }
    // Both ends count, hence >=. With a limit of 1000, heights 0 to 999 differ by 999 and pass; 0
    // to 1000 differ by 1000, are logged as 1001 blocks and are refused.
    if (stop_height - start_height >= max_height_diff) {
        LogCategoryFormatted(RADuz::NET, "peer %d requested too many cfilters/cfheaders: %d / %d\n", pfrom.nNodeId,
                             stop_height - start_height + 1, max_height_diff);
        pfrom.fMarkedForDisconnect = true;
        return false;
    }
    filter_index = FindBlockFilterIndex(filter_type);
    // A missing index is this node's condition, not the peer's doing, so the request is dropped
    // without marking the peer.
    if (!filter_index) {
        LogCategoryFormatted(RADuz::NET, "Filter index for supported type %s not found\n", BlockFilterTypeToName(filter_type));
        return false;
    }
    return true;
}

/** A "getcfilters"/"getcfheaders" request that passed the checks. */
struct RangeRequest {
    // The byte as received, kept so that ServeCFHeaders can echo it.
    uint8_t filter_type_ser;
    BlockFilterType filter_type;
    uint32_t start_height;
    uint256 stop_hash;
    // CheckFilterRequest fills both pointers; they are non-null in a request that ReadRangeRequest
    // returns, and the struct does not own what they point to.
    const CBlockIndex* stop_index{nullptr};
    BlockFilterIndex* filter_index{nullptr};
};

/** Reads a range request and checks it; nothing when it is refused. */
std::optional<RangeRequest> ReadRangeRequest(CNode& pfrom, CDataStream& vRecv, ChainstateManager& chainman,
                                             const CChainParams& chainparams, uint32_t max_height_diff)
{
    RangeRequest req;
    vRecv >> req.filter_type_ser >> req.start_height >> req.stop_hash;
    req.filter_type = static_cast<BlockFilterType>(req.filter_type_ser);
    if (!CheckFilterRequest(pfrom, chainman, chainparams, req.filter_type, req.start_height, req.stop_hash, max_height_diff,
                            req.stop_index, req.filter_index)) {
        return std::nullopt;
    }
    return req;
}

} // namespace

void ServeCFilters(CNode& pfrom, CDataStream& vRecv, ChainstateManager& chainman, const CChainParams& chainparams,
                    CConnman& connman)
{
    const std::optional<RangeRequest> req = ReadRangeRequest(pfrom, vRecv, chainman, chainparams, MAX_CFILTERS_PER_REQUEST);
    if (!req) return;
    // The bound names refer into req, which therefore has to outlive them.
    const auto& [filter_type_ser, filter_type, start_height, stop_hash, stop_index, filter_index] = *req;
    std::vector<BlockFilter> filters;
    // The whole range is fetched before the first message is queued, so a failure here sends
    // nothing rather than part of the range.
    if (!filter_index->FindFilterRange(start_height, stop_index, filters)) {
        LogCategoryFormatted(RADuz::NET, "Failed to find block filter in index: filter_type=%s, start_height=%d, stop_hash=%s\n",
                             BlockFilterTypeToName(filter_type), start_height, stop_hash.ToText());
        return;
    }
    // One message goes out per filter, so a full request queues up to 1000 of them.
    for (const BlockFilter& filter : filters) {
        QueueServingReply(connman, pfrom, NetMsgType::CFILTER, static_cast<uint8_t>(filter.GetFilterType()), filter.GetBlockHash(),
                    filter.GetEncodedFilter());
    }
}

void ServeCFHeaders(CNode& pfrom, CDataStream& vRecv, ChainstateManager& chainman, const CChainParams& chainparams,
                    CConnman& connman)
{
    const std::optional<RangeRequest> req = ReadRangeRequest(pfrom, vRecv, chainman, chainparams, MAX_CFHEADERS_PER_REQUEST);
    if (!req) return;
    const auto& [filter_type_ser, filter_type, start_height, stop_hash, stop_index, filter_index] = *req;
    uint256 prev_header;
    // Height 0 has no predecessor, so prev_header then keeps its default value. Otherwise start
    // 2001 fetches the header at height 2000; that ancestor exists because start is at most the
    // stop height.
    if (start_height > 0) {
        const CBlockIndex* prev_block = stop_index->GetAncestor(static_cast<int>(start_height - 1));
        if (!filter_index->FindFilterHeader(prev_block, prev_header)) {
            LogCategoryFormatted(RADuz::NET, "Failed to find block filter header in index: filter_type=%s, block_hash=%s\n",
                                 BlockFilterTypeToName(filter_type), prev_block->GetBlockHash().ToText());
            return;
        }
    }
    std::vector<uint256> hashes;
    // Filter hashes are sent, not headers: the receiver chains them onto prev_header to derive the
    // headers itself.
    if (!filter_index->FindFilterHashRange(start_height, stop_index, hashes)) {
        LogCategoryFormatted(RADuz::NET,
                             "Failed to find block filter hashes in index: filter_type=%s, start_height=%d, stop_hash=%s\n",
                             BlockFilterTypeToName(filter_type), start_height, stop_hash.ToText());
        return;
    }
    QueueServingReply(connman, pfrom, NetMsgType::CFHEADERS, filter_type_ser, stop_index->GetBlockHash(), prev_header, hashes);
}

void ServeCFCheckpt(CNode& pfrom, CDataStream& vRecv, ChainstateManager& chainman, const CChainParams& chainparams,
                    CConnman& connman)
{
    uint8_t filter_type_ser;
    uint256 stop_hash;
    vRecv >> filter_type_ser >> stop_hash;
    const BlockFilterType filter_type = static_cast<BlockFilterType>(filter_type_ser);

    const CBlockIndex* stop_index = nullptr;
    BlockFilterIndex* filter_index = nullptr;
    // Start 0 with the largest limit neutralises both range tests, since a block height stays
    // below that limit. The checks of type, block and index still apply.
    if (!CheckFilterRequest(pfrom, chainman, chainparams, filter_type, 0, stop_hash, std::numeric_limits<uint32_t>::max(),
                            stop_index, filter_index)) {
        return;
    }
    // Rounds down: stop height 2500 gives 2 headers, and 999 gives none, in which case the loop is
    // skipped and an empty list is still sent.
    std::vector<uint256> headers(stop_index->nHeight / CF_CHECKPOINT_INTERVAL);
    const CBlockIndex* block_index = stop_index;
    // Runs from the highest checkpoint down, so each ancestor walk starts at the previous
    // checkpoint instead of at the stop block. For height 2500, i = 1 reads height 2000 and i = 0
    // reads 1000. The index is signed so that the loop can end below zero.
    for (int i = static_cast<int>(headers.size()) - 1; i >= 0; i--) {
        block_index = block_index->GetAncestor((i + 1) * CF_CHECKPOINT_INTERVAL);
        if (!filter_index->FindFilterHeader(block_index, headers[i])) {
            LogCategoryFormatted(RADuz::NET, "Failed to find block filter header in index: filter_type=%s, block_hash=%s\n",
                                 BlockFilterTypeToName(filter_type), block_index->GetBlockHash().ToText());
            return;
        }
    }
    QueueServingReply(connman, pfrom, NetMsgType::CFCHECKPT, filter_type_ser, stop_index->GetBlockHash(), headers);
}
