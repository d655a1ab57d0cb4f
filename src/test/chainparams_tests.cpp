/*
 * Pins the built-in parameters of the four chains and the options that change them on regtest.
 * CreateChainParams takes an ArgsManager and a chain name, so most tests build their own
 * parameters and share no state. The last test works on the process-wide selection read through
 * Params and BaseParams, and holds a guard for it. In the option tests, ArgsWith parses a command
 * line into a fresh manager and RegtestError turns a refusal into its message, which is compared
 * word for word.
 */
#include <chainparams.h>
#include <chainparamsbase.h>
#include <consensus/merkle.h>
#include <crypto/scrypt.h>
#include <pow.h>
#include <streams.h>
#include <test/util/chain_guards.h>
#include <util/system.h>
#include <version.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct GenesisCase {
    const char* chain;
    const char* hash;
    const char* network_id;
    uint16_t port;
};

// Signet repeats the test chain's hash, network id and port, so asking for "signet" must give
// parameters that call themselves "test". Failure messages print the chain column because the
// network id cannot tell these two rows apart.
const GenesisCase GENESIS[] = {
    {"main", "60ef0858b91df9f1b847258b4f42d637533a443cb8a4113bd99b6e09987cf049", "main", 26066},
    {"test", "2e35e3c9130a1765b16698f97fbbff863be82c52b69dbaaf602f73b118a061c4", "test", 36066},
    {"signet", "2e35e3c9130a1765b16698f97fbbff863be82c52b69dbaaf602f73b118a061c4", "test", 36066},
    {"regtest", "6bf882abac2e4b88ac68ce4c9578635cdf23545b722df62775fea0d93e7dd30f", "regtest", 19444},
};

TEST(ChainParams, GenesisBlocks)
{
    for (const auto& c : GENESIS) {
        ArgsManager args;
        const auto params = CreateChainParams(args, c.chain);
        const CBlock& genesis = params->GenesisBlock();
        EXPECT_EQ(genesis.GetHash().ToText(), c.hash) << c.chain;
        EXPECT_EQ(params->GetConsensus().hashGenesisBlock.ToText(), c.hash);
        // One literal serves all rows: the chains share the genesis transaction, so their
        // differing block hashes come from other header fields.
        EXPECT_EQ(genesis.hashMerkleRoot.ToText(), "e37b7739d054ffac84d91d7c62a4f02785224eb06356e46bc7ee10fb555774de");
        EXPECT_EQ(params->NetworkIDString(), c.network_id);
        EXPECT_EQ(params->GetDefaultPort(), c.port);
        // Fatal on failure, because the next check indexes vtx[0].
        ASSERT_EQ(genesis.vtx.size(), 1u);
        EXPECT_EQ(::GetSerializeSize(*genesis.vtx[0], PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB), 155u);

        // The scrypt hash of the header meets its own target.
        CDataStream header(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        header << genesis.GetBlockHeader();
        // ScryptHeaderHash gets a bare pointer and no length, so a header of another size must
        // stop the test here.
        ASSERT_EQ(header.size(), 80u);
        uint256 pow_hash;
        ScryptHeaderHash(reinterpret_cast<const unsigned char*>(header.data()), pow_hash.begin());
        EXPECT_TRUE(CheckProofOfWorkBits(pow_hash, genesis.nBits, params->GetConsensus())) << c.chain;
    }
}

TEST(ChainParams, NetworkValues)
{
    ArgsManager args;
    const auto main = CreateChainParams(args, "main");
    const auto regtest = CreateChainParams(args, "regtest");
    EXPECT_EQ(main->Bech32HRP(), "vn");
    EXPECT_EQ(main->MWEB_HRP(), "vnmweb");
    EXPECT_EQ(regtest->Bech32HRP(), "rvn");
    EXPECT_EQ(regtest->MWEB_HRP(), "tmweb");
    EXPECT_EQ(main->Base58Prefix(CChainParams::KEY_HASH_ADDRESS), std::vector<uint8_t>{24});
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_EQ(main->Base58Prefix(CChainParams::EXT_SECRET_KEY), (std::vector<uint8_t>{0x04, 0x88, 0xAD, 0xE4}));
    EXPECT_EQ(regtest->Base58Prefix(CChainParams::SECRET_KEY), std::vector<uint8_t>{203});
    EXPECT_EQ(main->MessageStart(), (std::array<uint8_t, 4>{0x88, 0xcb, 0xe2, 0x0e}));
    EXPECT_EQ(regtest->MessageStart(), (std::array<uint8_t, 4>{0xfa, 0xbf, 0xb5, 0xda}));
    EXPECT_EQ(main->GetConsensus().DifficultyAdjustmentInterval(), 30);
    EXPECT_TRUE(regtest->GetConsensus().fNoRetarget);
    EXPECT_EQ(main->GetConsensus().nMinChainWork.ToText(), "0000000000000000000000000000000000000000000000000000000000200020");
    EXPECT_EQ(regtest->GetConsensus().deployments[Consensus::DEPLOYMENT_MWEB].nStartTime, 1601450001);
    // at() throws when height 0 has no checkpoint, so this also requires the entry to exist.
    EXPECT_EQ(main->Checkpoints().mapCheckpoints.at(0), main->GetConsensus().hashGenesisBlock);
    EXPECT_THROW(CreateChainParams(args, "Main"), std::runtime_error);
}

// Both options are registered before parsing so that the parser knows them. argv begins with a
// program name, which is not taken as an option, and it borrows the c_str pointers of the strings
// in options, which outlive the parse. A parse error is recorded as a test failure, but the
// manager is still returned.
std::unique_ptr<ArgsManager> ArgsWith(const std::vector<std::string>& options)
{
    auto owned = std::make_unique<ArgsManager>();
    ArgsManager& args = *owned;
    args.AddArg("-segwitheight=<n>", "", ArgsManager::OPTION_ANY, OptionsCategory::ChainSelection);
    args.AddArg("-vbparams=<d:s:e>", "", ArgsManager::OPTION_ANY, OptionsCategory::ChainSelection);
    std::vector<const char*> argv{"vornd"};
    for (const auto& o : options) argv.push_back(o.c_str());
    std::string error;
    EXPECT_TRUE(args.ParseCommandLine(argv.size(), argv.data(), error)) << error;
    return owned;
}

// An empty result means the parameters were built without an error. Only runtime_error becomes
// text; an exception of another type leaves the function and fails the calling test.
std::string RegtestError(const std::vector<std::string>& options)
{
    const auto args = ArgsWith(options);
    try {
        CreateChainParams(*args, "regtest");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// -1 is stored as 2147483647, the largest 32-bit int, which stands for "disabled". That number is
// refused when given directly, so 2147483646 is the highest height a user can set and -1 is the
// one way to disable segwit.
TEST(ChainParams, SegwitHeightOption)
{
    EXPECT_EQ(CreateChainParams(*ArgsWith({"-segwitheight=-1"}), "regtest")->GetConsensus().nSegwitHeight, 2147483647);
    EXPECT_EQ(CreateChainParams(*ArgsWith({"-segwitheight=2147483646"}), "regtest")->GetConsensus().nSegwitHeight, 2147483646);
    EXPECT_EQ(RegtestError({"-segwitheight=2147483647"}), "Activation height 2147483647 for segwit is out of valid range. Use -1 to disable segwit.");
    EXPECT_EQ(RegtestError({"-segwitheight=-2"}), "Activation height -2 for segwit is out of valid range. Use -1 to disable segwit.");
}

TEST(ChainParams, VbParamsOption)
{
    // Taproot is given twice: 5:6:7:8 sets all four values, then 1:2 replaces the two times,
    // leaving 1, 2, 7 and 8. The mweb timeout is the largest signed 64-bit value.
    const auto params = CreateChainParams(*ArgsWith({"-vbparams=mweb:0:9223372036854775807:0:0", "-vbparams=taproot:5:6:7:8", "-vbparams=taproot:1:2"}), "regtest");
    const auto& mweb = params->GetConsensus().deployments[Consensus::DEPLOYMENT_MWEB];
    EXPECT_EQ(mweb.nStartTime, 0);
    EXPECT_EQ(mweb.nTimeout, Consensus::VersionBitsDeployment::TIMEOUT_NONE);
    // A later value wins; heights not given keep what was set before.
    const auto& taproot = params->GetConsensus().deployments[Consensus::DEPLOYMENT_TAPROOT];
    EXPECT_EQ(taproot.nStartTime, 1);
    EXPECT_EQ(taproot.nTimeout, 2);
    EXPECT_EQ(taproot.nStartHeight, 7);
    EXPECT_EQ(taproot.nTimeoutHeight, 8);

    // Two or six fields are malformed, while four pass the count check and fail only on the height
    // itself. Numbers are parsed before the deployment name is looked up, so nosuch:x:1 complains
    // about x and not about the name. An empty field is not read as zero, and a number too large
    // for 64 bits is refused, not clamped.
    const std::pair<const char*, const char*> errors[] = {
        {"-vbparams=mweb:0", "Version bits parameters malformed, expecting deployment:start:end[:heightstart:heightend]"},
        {"-vbparams=mweb:0:1:2:3:4", "Version bits parameters malformed, expecting deployment:start:end[:heightstart:heightend]"},
        {"-vbparams=MWEB:0:1", "Invalid deployment (MWEB)"},
        {"-vbparams=nosuch:x:1", "Invalid nStartTime (x)"},
        {"-vbparams=taproot::1", "Invalid nStartTime ()"},
        {"-vbparams=taproot:1:99999999999999999999", "Invalid nTimeout (99999999999999999999)"},
        {"-vbparams=taproot:1:2:h", "Invalid nStartHeight (h)"},
        {"-vbparams=taproot:1:2:3:h", "Invalid nTimeoutHeight (h)"},
    };
    for (const auto& [option, error] : errors) EXPECT_EQ(RegtestError({option}), error) << option;
}

TEST(ChainParams, SelectChainParams)
{
    // The selection is global and would carry over into later tests, so the guard stands before
    // the first change to it.
    ChainParamsGuard main_at_exit("main");
    SelectChainParams("signet");
    // Signet shows up only in the base parameters; the network id alone would look like the test
    // chain.
    EXPECT_EQ(Params().NetworkIDString(), "test");
    EXPECT_EQ(BaseParams().DataSubdir(), "signet");
    SelectChainParams("regtest");
    EXPECT_EQ(Params().NetworkIDString(), "regtest");
    // An unknown name must throw without disturbing the earlier choice, so regtest is still
    // selected afterwards.
    EXPECT_THROW(SelectChainParams("nonet"), std::runtime_error);
    EXPECT_EQ(Params().NetworkIDString(), "regtest");
}

} // namespace
