#include <chainparams.h>

#include <chainparamsbase.h>
#include <consensus/merkle.h>
#include <logging.h>
#include <script/script.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>

#include <limits>
#include <stdexcept>

const VBDeploymentInfo VersionBitsDeploymentInfo[Consensus::MAX_VERSION_BITS_DEPLOYMENTS] = {
    {/*.name =*/"testdummy", /*.gbt_force =*/true},
    {/*.name =*/"taproot", /*.gbt_force =*/true},
    {/*.name =*/"mweb", /*.gbt_force =*/true},
};

namespace {
// Shared by every network's genesis coinbase.
const char* const GENESIS_TIMESTAMP = "1791312240 YEAR 2026";
const char* const GENESIS_OUTPUT_KEY =
    "04bed36fb1c5abd49a71a4d484ef42e6af97117273aaaecfcc434493b7855dcf9dd83d9fbf745fe84efb32ed89f2bb0e38e3380a03ced4491dc8b82545bb4b4c08";
const char* const GENESIS_MERKLE_ROOT = "e37b7739d054ffac84d91d7c62a4f02785224eb06356e46bc7ee10fb555774de";

void CheckGenesis(const Consensus::Params& consensus, const CBlock& genesis, const char* expected_hash)
{
    // Guards the constants; no option can reach these.
    Assert(consensus.hashGenesisBlock == uint256S(expected_hash));
    Assert(genesis.hashMerkleRoot == uint256S(GENESIS_MERKLE_ROOT));
}

using Consensus::VersionBitsDeployment;
} // namespace

CBlock BuildGenesisBlock(uint32_t nTime, uint32_t nNonce, uint32_t nBits, const CAmount& genesisReward)
{
    const std::vector<unsigned char> key = DecodeHexString(GENESIS_OUTPUT_KEY);
    const std::string timestamp = GENESIS_TIMESTAMP;

    CMutableTransaction txNew;
    txNew.nVersion = 1;
    txNew.vin.resize(1);
    txNew.vout.resize(1);
    txNew.vin[0].scriptSig = CScript() << 486604799 << CScriptNum(4)
                                       << std::vector<unsigned char>(timestamp.begin(), timestamp.end());
    txNew.vout[0].nValue = genesisReward;
    txNew.vout[0].scriptPubKey = CScript() << key << OP_CHECKSIG;

    CBlock genesis;
    genesis.nTime = nTime;
    genesis.nBits = nBits;
    genesis.nNonce = nNonce;
    genesis.nVersion = 1;
    genesis.vtx.push_back(MakeTransactionRef(std::move(txNew)));
    genesis.hashPrevBlock.SetNull();
    genesis.hashMerkleRoot = TxMerkleRootOfBlock(genesis);
    return genesis;
}

namespace {

class CMainParams : public CChainParams
{
public:
    CMainParams()
    {
        strNetworkId = CBaseChainParams::MAIN;
        consensus.fSignetBlocks = false;
        consensus.vSignetChallenge.clear();
        consensus.nHalvingInterval = 600000;
        consensus.nBip16Height = 0;
        consensus.nBip34Height = 0;
        consensus.hashBip34Block = uint256();
        consensus.nBip65Height = 0;
        consensus.nBip66Height = 0;
        consensus.nCsvHeight = 0;
        consensus.nSegwitHeight = 0;
        consensus.nUnknownBitsWarnHeight = 0;
        consensus.nActivationThreshold = 23;
        consensus.nSignalWindow = 120;
        consensus.hashPowLimit = uint256S("00000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        consensus.fAllowMinDifficulty = false;
        consensus.fNoRetarget = false;
        consensus.nTargetSpacing = 120;
        consensus.nTargetTimespan = 3600;

        consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nBit = 28;
        consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nStartTime = VersionBitsDeployment::START_NEVER;
        consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nTimeout = VersionBitsDeployment::TIMEOUT_NONE;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nBit = 2;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nStartTime = VersionBitsDeployment::START_ALWAYS;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nTimeout = VersionBitsDeployment::TIMEOUT_NONE;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nBit = 4;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nStartTime = 0;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nTimeout = VersionBitsDeployment::TIMEOUT_NONE;

        consensus.nMinChainWork = uint256S("0000000000000000000000000000000000000000000000000000000000200020");

        messageStart = {0x88, 0xcb, 0xe2, 0x0e};
        nP2PPort = 26066;
        nPruneMinHeight = 100000;
        nAssumedChainSizeGB = 5;
        nAssumedStateSizeGB = 5;

        genesis = BuildGenesisBlock(1791323467, 305984, 0x1e0ffff0, 100 * COIN);
        consensus.hashGenesisBlock = genesis.GetHash();
        CheckGenesis(consensus, genesis, "60ef0858b91df9f1b847258b4f42d637533a443cb8a4113bd99b6e09987cf049");
        consensus.hashAssumeValid = consensus.hashGenesisBlock;

        vDnsSeeds.emplace_back("seed.vorncore.org");

        vBase58Prefixes[KEY_HASH_ADDRESS] = std::vector<uint8_t>(1, 24);
        vBase58Prefixes[SCRIPT_HASH_ADDRESS] = std::vector<uint8_t>(1, 5);
        vBase58Prefixes[SCRIPT_HASH_ADDRESS_2] = std::vector<uint8_t>(1, 23);
        vBase58Prefixes[SECRET_KEY] = std::vector<uint8_t>(1, 151);
        vBase58Prefixes[EXT_PUBLIC_KEY] = {0x04, 0x88, 0xB2, 0x1E};
        vBase58Prefixes[EXT_SECRET_KEY] = {0x04, 0x88, 0xAD, 0xE4};

        strBech32Hrp = "vn";
        strMwebHrp = "vnmweb";

        fConsistencyChecksByDefault = false;
        fRequireStandardTx = true;
        fTestChain = false;
        fMockableTime = false;

        checkpoints = {{{0, consensus.hashGenesisBlock}}};
        txStats = ChainTxStats{1791323467, 0, 0.0};
    }
};

class CTestNetParams : public CChainParams
{
public:
    CTestNetParams()
    {
        strNetworkId = CBaseChainParams::TESTNET;
        consensus.fSignetBlocks = false;
        consensus.vSignetChallenge.clear();
        consensus.nHalvingInterval = 600000;
        consensus.nBip16Height = 0;
        consensus.nBip34Height = 76;
        consensus.hashBip34Block = uint256();
        consensus.nBip65Height = 76;
        consensus.nBip66Height = 76;
        consensus.nCsvHeight = 6048;
        consensus.nSegwitHeight = 6048;
        consensus.nUnknownBitsWarnHeight = 8064;
        consensus.nActivationThreshold = 1512;
        consensus.nSignalWindow = 2016;
        consensus.hashPowLimit = uint256S("00000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        consensus.fAllowMinDifficulty = true;
        consensus.fNoRetarget = false;
        consensus.nTargetSpacing = 120;
        consensus.nTargetTimespan = 3600;

        consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nBit = 28;
        consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nStartTime = VersionBitsDeployment::START_NEVER;
        consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nTimeout = VersionBitsDeployment::TIMEOUT_NONE;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nBit = 2;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nStartTime = 0;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nTimeout = 0;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nStartHeight = 2225664;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nTimeoutHeight = 2435328;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nBit = 4;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nStartTime = 0;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nTimeout = 0;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nStartHeight = 2209536;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nTimeoutHeight = 2419200;

        consensus.nMinChainWork = uint256S("0000000000000000000000000000000000000000000000000000000000200020");

        messageStart = {0x39, 0x61, 0x6f, 0x6d};
        nP2PPort = 36066;
        nPruneMinHeight = 1000;
        nAssumedChainSizeGB = 4;
        nAssumedStateSizeGB = 1;

        genesis = BuildGenesisBlock(1791323472, 3000415, 0x1e0ffff0, 100 * COIN);
        consensus.hashGenesisBlock = genesis.GetHash();
        CheckGenesis(consensus, genesis, "2e35e3c9130a1765b16698f97fbbff863be82c52b69dbaaf602f73b118a061c4");
        consensus.hashAssumeValid = consensus.hashGenesisBlock;

        vDnsSeeds.clear();
        vFixedSeedAddrs.clear();

        SetTestAddressPrefixes();

        strBech32Hrp = "tvn";
        strMwebHrp = "tmweb";

        fConsistencyChecksByDefault = false;
        fRequireStandardTx = false;
        fTestChain = true;
        fMockableTime = false;

        checkpoints = {{{0, consensus.hashGenesisBlock}}};
        txStats = ChainTxStats{1791323472, 0, 0.0};
    }
};

class CRegTestParams : public CChainParams
{
public:
    explicit CRegTestParams(const ArgsManager& args)
    {
        strNetworkId = CBaseChainParams::REGTEST;
        consensus.fSignetBlocks = false;
        consensus.vSignetChallenge.clear();
        consensus.nHalvingInterval = 150;
        consensus.nBip16Height = 0;
        consensus.nBip34Height = 500;
        consensus.hashBip34Block = uint256();
        consensus.nBip65Height = 1351;
        consensus.nBip66Height = 1251;
        consensus.nCsvHeight = 432;
        consensus.nSegwitHeight = 0;
        consensus.nUnknownBitsWarnHeight = 0;
        consensus.nActivationThreshold = 108;
        consensus.nSignalWindow = 144;
        consensus.hashPowLimit = uint256S("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        consensus.fAllowMinDifficulty = true;
        consensus.fNoRetarget = true;
        consensus.nTargetSpacing = 120;
        consensus.nTargetTimespan = 3600;

        consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nBit = 28;
        consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nStartTime = 0;
        consensus.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nTimeout = VersionBitsDeployment::TIMEOUT_NONE;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nBit = 2;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nStartTime = VersionBitsDeployment::START_ALWAYS;
        consensus.deployments[Consensus::DEPLOYMENT_TAPROOT].nTimeout = VersionBitsDeployment::TIMEOUT_NONE;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nBit = 4;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nStartTime = 1601450001;
        consensus.deployments[Consensus::DEPLOYMENT_MWEB].nTimeout = VersionBitsDeployment::TIMEOUT_NONE;

        consensus.nMinChainWork = uint256();

        ApplyRegTestOverrides(args);

        messageStart = {0xfa, 0xbf, 0xb5, 0xda};
        nP2PPort = 19444;
        nPruneMinHeight = 1000;
        nAssumedChainSizeGB = 0;
        nAssumedStateSizeGB = 0;

        genesis = BuildGenesisBlock(1791323477, 0, 0x207fffff, 100 * COIN);
        consensus.hashGenesisBlock = genesis.GetHash();
        CheckGenesis(consensus, genesis, "6bf882abac2e4b88ac68ce4c9578635cdf23545b722df62775fea0d93e7dd30f");
        consensus.hashAssumeValid = uint256();

        vDnsSeeds.clear();
        vFixedSeedAddrs.clear();

        SetTestAddressPrefixes();

        strBech32Hrp = "rvn";
        strMwebHrp = "tmweb";

        fConsistencyChecksByDefault = true;
        fRequireStandardTx = true;
        fTestChain = true;
        fMockableTime = true;

        checkpoints = {{{0, consensus.hashGenesisBlock}}};
        txStats = ChainTxStats{0, 0, 0.0};
    }

private:
    void ApplyRegTestOverrides(const ArgsManager& args);
};

void CRegTestParams::ApplyRegTestOverrides(const ArgsManager& args)
{
    if (args.HasOption("-segwitheight")) {
        int64_t height = args.ReadIntOption("-segwitheight", consensus.nSegwitHeight);
        if (height < -1 || height >= std::numeric_limits<int>::max()) {
            throw std::runtime_error(strprintf("Activation height %ld for segwit is out of valid range. Use -1 to disable segwit.", height));
        } else if (height == -1) {
            LogFormatted("Segwit disabled for testing\n");
            height = std::numeric_limits<int>::max();
        }
        consensus.nSegwitHeight = static_cast<int>(height);
    }

    if (!args.HasOption("-vbparams")) return;

    for (const std::string& strDeployment : args.ReadOptionList("-vbparams")) {
        std::vector<std::string> vDeploymentParams;
        for (const auto& field : SplitOnChar(MakeSpan(strDeployment), ':')) vDeploymentParams.emplace_back(field.begin(), field.end());
        if (vDeploymentParams.size() < 3 || 5 < vDeploymentParams.size()) {
            throw std::runtime_error("Version bits parameters malformed, expecting deployment:start:end[:heightstart:heightend]");
        }
        int64_t nStartTime, nTimeout;
        if (!ReadDecimalInt64(vDeploymentParams[1], &nStartTime)) {
            throw std::runtime_error(strprintf("Invalid nStartTime (%s)", vDeploymentParams[1]));
        }
        if (!ReadDecimalInt64(vDeploymentParams[2], &nTimeout)) {
            throw std::runtime_error(strprintf("Invalid nTimeout (%s)", vDeploymentParams[2]));
        }
        // Heights not given keep the deployment's current values (looked up
        // once the name is known).
        std::optional<int64_t> start_height;
        std::optional<int64_t> timeout_height;
        if (vDeploymentParams.size() >= 4) {
            int64_t h;
            if (!ReadDecimalInt64(vDeploymentParams[3], &h)) {
                throw std::runtime_error(strprintf("Invalid nStartHeight (%s)", vDeploymentParams[3]));
            }
            start_height = h;
        }
        if (vDeploymentParams.size() == 5) {
            int64_t h;
            if (!ReadDecimalInt64(vDeploymentParams[4], &h)) {
                throw std::runtime_error(strprintf("Invalid nTimeoutHeight (%s)", vDeploymentParams[4]));
            }
            timeout_height = h;
        }
        bool found = false;
        for (int j = 0; j < (int)Consensus::MAX_VERSION_BITS_DEPLOYMENTS; ++j) {
            if (vDeploymentParams[0] == VersionBitsDeploymentInfo[j].name) {
                VersionBitsDeployment& dep = consensus.deployments[j];
                dep.nStartTime = nStartTime;
                dep.nTimeout = nTimeout;
                if (start_height) dep.nStartHeight = *start_height;
                if (timeout_height) dep.nTimeoutHeight = *timeout_height;
                found = true;
                LogFormatted("Setting version bits activation parameters for %s to start=%ld, timeout=%ld, start_height=%d, timeout_height=%d\n",
                             vDeploymentParams[0], dep.nStartTime, dep.nTimeout, dep.nStartHeight, dep.nTimeoutHeight);
                break;
            }
        }
        if (!found) {
            throw std::runtime_error(strprintf("Invalid deployment (%s)", vDeploymentParams[0]));
        }
    }
}

std::unique_ptr<const CChainParams> globalChainParams;

} // namespace

const CChainParams& Params()
{
    Assert(globalChainParams);
    return *globalChainParams;
}

std::unique_ptr<const CChainParams> CreateChainParams(const ArgsManager& args, const std::string& chain)
{
    if (chain == CBaseChainParams::MAIN) {
        return std::unique_ptr<CChainParams>(new CMainParams());
    } else if (chain == CBaseChainParams::TESTNET || chain == CBaseChainParams::SIGNET) {
        return std::unique_ptr<CChainParams>(new CTestNetParams());
    } else if (chain == CBaseChainParams::REGTEST) {
        return std::unique_ptr<CChainParams>(new CRegTestParams(args));
    }
    throw std::runtime_error(strprintf("%s: Unknown chain %s.", __func__, chain));
}

void SelectChainParams(const std::string& network)
{
    ChooseBaseChainParams(network);
    std::unique_ptr<const CChainParams> params = CreateChainParams(g_option_manager, network);
    globalChainParams = std::move(params);
}
