// Per-network chain parameters and their selection.
#ifndef VORN_CHAINPARAMS_H
#define VORN_CHAINPARAMS_H

#include <amount.h>
#include <consensus/params.h>
#include <primitives/block.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ArgsManager;

typedef std::map<int, uint256> MapCheckpoints;

struct CheckpointTable {
    MapCheckpoints mapCheckpoints;
};

/** Transaction statistics used to estimate verification progress. */
struct ChainTxStats {
    int64_t nStatsTime{0};
    int64_t nTxTotal{0};
    double dTxPerSecond{0.0};
};

/** Name and template flag of each version-bits deployment, by position. */
struct VBDeploymentInfo {
    const char* name;
    bool gbt_force;
};
extern const VBDeploymentInfo VersionBitsDeploymentInfo[Consensus::MAX_VERSION_BITS_DEPLOYMENTS];

/** Builds a genesis block from its time, nonce, bits and reward. */
CBlock BuildGenesisBlock(uint32_t nTime, uint32_t nNonce, uint32_t nBits, const CAmount& genesisReward);

/**
 * Everything that distinguishes one network from another. Written once by
 * the network's constructor, read-only afterwards.
 */
class CChainParams
{
public:
    enum Base58Kind {
        KEY_HASH_ADDRESS,
        SCRIPT_HASH_ADDRESS,
        SCRIPT_HASH_ADDRESS_2,
        SECRET_KEY,
        EXT_PUBLIC_KEY,
        EXT_SECRET_KEY,

        MAX_BASE58_TYPES
    };

    const Consensus::Params& GetConsensus() const { return consensus; }
    const std::array<uint8_t, 4>& MessageStart() const { return messageStart; }
    uint16_t GetDefaultPort() const { return nP2PPort; }
    uint64_t PruneMinHeight() const { return nPruneMinHeight; }
    uint64_t AssumedBlockchainSize() const { return nAssumedChainSizeGB; }
    uint64_t AssumedChainStateSize() const { return nAssumedStateSizeGB; }
    const CBlock& GenesisBlock() const { return genesis; }
    bool DefaultConsistencyChecks() const { return fConsistencyChecksByDefault; }
    bool RequireStandard() const { return fRequireStandardTx; }
    bool IsTestChain() const { return fTestChain; }
    bool IsMockableChain() const { return fMockableTime; }
    std::string NetworkIDString() const { return strNetworkId; }
    const std::vector<std::string>& DNSSeeds() const { return vDnsSeeds; }
    const std::vector<uint8_t>& Base58Prefix(Base58Kind type) const { return vBase58Prefixes[type]; }
    const std::string& Bech32HRP() const { return strBech32Hrp; }
    const std::string& MWEB_HRP() const { return strMwebHrp; }
    const std::vector<uint8_t>& FixedSeeds() const { return vFixedSeedAddrs; }
    const CheckpointTable& Checkpoints() const { return checkpoints; }
    const ChainTxStats& TxData() const { return txStats; }

protected:
    CChainParams() = default;

    /** Address prefixes shared by the test network and regtest. */
    void SetTestAddressPrefixes()
    {
        vBase58Prefixes[KEY_HASH_ADDRESS] = std::vector<uint8_t>(1, 76);
        vBase58Prefixes[SCRIPT_HASH_ADDRESS] = std::vector<uint8_t>(1, 196);
        vBase58Prefixes[SCRIPT_HASH_ADDRESS_2] = std::vector<uint8_t>(1, 75);
        vBase58Prefixes[SECRET_KEY] = std::vector<uint8_t>(1, 203);
        vBase58Prefixes[EXT_PUBLIC_KEY] = {0x04, 0x35, 0x87, 0xCF};
        vBase58Prefixes[EXT_SECRET_KEY] = {0x04, 0x35, 0x83, 0x94};
    }

    Consensus::Params consensus;
    std::array<uint8_t, 4> messageStart{};
    uint16_t nP2PPort{0};
    uint64_t nPruneMinHeight{0};
    uint64_t nAssumedChainSizeGB{0};
    uint64_t nAssumedStateSizeGB{0};
    std::vector<std::string> vDnsSeeds;
    std::vector<uint8_t> vBase58Prefixes[MAX_BASE58_TYPES];
    std::string strBech32Hrp;
    std::string strMwebHrp;
    std::string strNetworkId;
    CBlock genesis;
    std::vector<uint8_t> vFixedSeedAddrs;
    bool fConsistencyChecksByDefault{false};
    bool fRequireStandardTx{false};
    bool fTestChain{false};
    bool fMockableTime{false};
    CheckpointTable checkpoints;
    ChainTxStats txStats;
};

/** New parameters for a network name; throws std::runtime_error for an unknown name or bad regtest options. */
std::unique_ptr<const CChainParams> CreateChainParams(const ArgsManager& args, const std::string& chain);

/** The selected parameters; a network must have been selected. */
// REQUIRES: SelectChainParams has been called.
const CChainParams& Params();

/** Selects base and full parameters for a network (uses the process-wide options). */
void SelectChainParams(const std::string& chain);

#endif // VORN_CHAINPARAMS_H
