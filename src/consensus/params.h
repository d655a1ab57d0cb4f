// Per-network consensus rules.
#ifndef VORN_CONSENSUS_PARAMS_H
#define VORN_CONSENSUS_PARAMS_H

#include <uint256.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace Consensus {

/** Version-bits deployment positions. */
enum DeploymentPos : uint32_t {
    DEPLOYMENT_TESTDUMMY,
    DEPLOYMENT_TAPROOT,
    DEPLOYMENT_MWEB,
    MAX_VERSION_BITS_DEPLOYMENTS
};

/** One soft-fork deployment signalled by a version bit. */
struct VersionBitsDeployment {
    //! Bit position in the block version.
    int nBit{0};
    //! Median time past at which signalling starts.
    int64_t nStartTime{0};
    //! Median time past at which the deployment fails if not locked in.
    int64_t nTimeout{0};
    //! Heights used instead of the times when both times are 0.
    int64_t nStartHeight{0};
    int64_t nTimeoutHeight{0};

    //! No timeout.
    static constexpr int64_t TIMEOUT_NONE = std::numeric_limits<int64_t>::max();
    //! Active from genesis.
    static constexpr int64_t START_ALWAYS = -1;
    //! Never active.
    static constexpr int64_t START_NEVER = -2;
};

/** The consensus rules of one network. */
struct Params {
    uint256 hashGenesisBlock{};
    int nHalvingInterval{0};
    int nBip16Height{0};
    int nBip34Height{0};
    uint256 hashBip34Block{};
    int nBip65Height{0};
    int nBip66Height{0};
    int nCsvHeight{0};
    int nSegwitHeight{0};
    int nUnknownBitsWarnHeight{0};
    uint32_t nActivationThreshold{0};
    uint32_t nSignalWindow{0};
    VersionBitsDeployment deployments[MAX_VERSION_BITS_DEPLOYMENTS];
    uint256 hashPowLimit{};
    bool fAllowMinDifficulty{false};
    bool fNoRetarget{false};
    int64_t nTargetSpacing{0};
    int64_t nTargetTimespan{0};
    uint256 nMinChainWork{};
    uint256 hashAssumeValid{};
    bool fSignetBlocks{false};
    std::vector<uint8_t> vSignetChallenge;

    int64_t DifficultyAdjustmentInterval() const { return nTargetTimespan / nTargetSpacing; }
};

} // namespace Consensus

#endif // VORN_CONSENSUS_PARAMS_H
