#include <test/fuzz/setup.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <logging.h>
#include <test/util/ecc.h>

void SetupMainChainAndKeys()
{
    SelectChainParams(CBaseChainParams::MAIN);
    EnsureEccStarted();
}

namespace {
// With no output the logger drops lines instead of keeping them for later.
const bool g_logging_started = GetProcessLogger().StartLogging();
} // namespace
