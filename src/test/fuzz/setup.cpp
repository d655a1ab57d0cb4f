// Process set-up shared by every fuzz target: the main-network chain
// parameters, the signing and verification contexts, and a logger that drops
// lines instead of buffering them for an output that never comes. Targets
// that need more set it up on first use.
#include <chainparams.h>
#include <chainparamsbase.h>
#include <logging.h>
#include <test/util/ecc.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    GetProcessLogger().StartLogging();
    SelectChainParams(CBaseChainParams::MAIN);
    EnsureEccStarted();
    return 0;
}
