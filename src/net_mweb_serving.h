// Serving of MWEB data to peers that keep no MWEB state: the MWEB header of
// a block with its HogEx proof ("mwebheader"), the leaf set of the output MMR
// as of a recent block ("mwebleafset") and runs of unspent MWEB outputs with
// their proof hashes ("getmwebutxos" answered by "mwebutxos").
#ifndef VORN_NET_MWEB_SERVING_H
#define VORN_NET_MWEB_SERVING_H

#include <merkleblock.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/UTXO.h>
#include <node/chain_lock.h>
#include <serialize.h>
#include <sync.h>
#include <uint256.h>

#include <cstdint>
#include <optional>
#include <vector>

class CBlock;
class CBlockIndex;
class CChainParams;
class CConnman;
class CCoinsViewCache;
class CInv;
class CNode;
class ChainstateManager;

/** Blocks more than this many below the active tip are refused for leaf sets and UTXO runs. */
static constexpr int MAX_MWEB_LEAFSET_DEPTH = 10;
/** Largest number of outputs one "getmwebutxos" may ask for. */
static constexpr uint16_t MAX_MWEB_UTXOS_PER_REQUEST = 4096;
/** Status bits a block needs to have its MWEB state served: its data and its MWEB fields. */
static constexpr uint32_t MWEB_SERVE_STATUS_MASK = 0x10000008;

/** The "getmwebutxos" payload. */
struct GetMwebUtxosRequest {
    uint256 block_hash;
    uint64_t start_index{0};
    uint16_t num_requested{0};
    uint8_t output_format{0};

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << block_hash;
        WriteCompactSize(s, start_index);
        s << num_requested << output_format;
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> block_hash;
        start_index = ReadCompactSize(s, true);
        s >> num_requested >> output_format;
    }
};

/** The "mwebheader" reply for a block: none when it has no HogEx or no MWEB block. */
std::optional<CMerkleBlockWithMWEB> BuildMwebHeaderReply(const CBlock& block);

/**
 * Why a leaf-set or UTXO request for a block is refused, or OK. Checks, in
 * order: initial block download, block on the active chain, depth, status.
 */
enum class MwebServeCheck { OK, IBD, NOT_ACTIVE, TOO_DEEP, NO_MWEB_DATA };
MwebServeCheck CheckMwebServeBlock(const ChainstateManager& chainman, const uint256& hash, const CBlockIndex*& pindex_out)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

/**
 * Writes the "mwebutxos" payload into payload (emptied first), serialized at
 * version: the unspent outputs from start_index upward (at most
 * num_requested) as of the state in view, each written as it is looked up,
 * then the proof hashes and the peak. False when the run is empty or an
 * output cannot be found (payload then holds nothing to send).
 */
bool WriteMwebUtxosReply(const CCoinsViewCache& view, const GetMwebUtxosRequest& req, int version,
                         std::vector<unsigned char>& payload);

/** Answers a leaf-set item (0x20000009); the caller has run the chain activation for the item. */
void ServeMwebLeafSet(CNode& pfrom, const ChainstateManager& chainman, const CChainParams& chainparams, CConnman& connman,
                      const CInv& inv);
/** Answers a decoded "getmwebutxos". */
void ProcessGetMwebUtxos(CNode& pfrom, const ChainstateManager& chainman, const CChainParams& chainparams,
                         CConnman& connman, const GetMwebUtxosRequest& req);

#endif // VORN_NET_MWEB_SERVING_H
