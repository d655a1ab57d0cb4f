// Serving of compact block filters to peers: "getcfilters" answered by
// "cfilter", "getcfheaders" by "cfheaders" and "getcfcheckpt" by "cfcheckpt",
// read from the basic block filter index.
#ifndef VORN_NET_FILTER_SERVING_H
#define VORN_NET_FILTER_SERVING_H

#include <cstdint>

class CChainParams;
class CConnman;
class CDataStream;
class CNode;
class ChainstateManager;

/** Most blocks a "getcfilters" range may cover. */
static constexpr uint32_t MAX_CFILTERS_PER_REQUEST = 1000;
/** Most blocks a "getcfheaders" range may cover. */
static constexpr uint32_t MAX_CFHEADERS_PER_REQUEST = 2000;
/** "cfcheckpt" carries the filter headers of the multiples of this height. */
static constexpr int CF_CHECKPOINT_INTERVAL = 1000;

void ServeCFilters(CNode& pfrom, CDataStream& vRecv, ChainstateManager& chainman, const CChainParams& chainparams,
                    CConnman& connman);
void ServeCFHeaders(CNode& pfrom, CDataStream& vRecv, ChainstateManager& chainman, const CChainParams& chainparams,
                    CConnman& connman);
void ServeCFCheckpt(CNode& pfrom, CDataStream& vRecv, ChainstateManager& chainman, const CChainParams& chainparams,
                    CConnman& connman);

#endif // VORN_NET_FILTER_SERVING_H
