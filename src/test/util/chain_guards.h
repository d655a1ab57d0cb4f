// Scoped guards for chain parameters and relay policy settings; see state_guards.h.
#ifndef VORN_TEST_UTIL_CHAIN_GUARDS_H
#define VORN_TEST_UTIL_CHAIN_GUARDS_H

#include <test/util/state_guards.h>
#include <chainparams.h>
#include <policy/policy.h>

/** Selects the chain's parameters (and base parameters and network) for the scope; see ChainSelectionGuard. */
class ChainParamsGuard : public ChainSelectionGuard
{
public:
    explicit ChainParamsGuard(const std::string& chain) : ChainSelectionGuard(SelectChainParams, chain) {}
};

/**
 * Lets a test change the selected chain's consensus parameters; puts them back
 * at the end of the scope. Declare it after the guard that selects the chain.
 */
class ConsensusParamsGuard
{
public:
    ConsensusParamsGuard() = default;
    ~ConsensusParamsGuard() { Mutable() = m_saved; }
    ConsensusParamsGuard(const ConsensusParamsGuard&) = delete;
    ConsensusParamsGuard& operator=(const ConsensusParamsGuard&) = delete;

    /** The selected chain's parameters, writable (the parameters object itself is not const). */
    static Consensus::Params& Mutable() { return const_cast<Consensus::Params&>(Params().GetConsensus()); }

private:
    const Consensus::Params m_saved{Params().GetConsensus()};
};

/**
 * Keeps the incremental relay fee, the one relay policy setting that is a
 * global (the rest are the mempool's PolicyOptions), from outliving the scope.
 */
class PolicySettingsGuard
{
public:
    PolicySettingsGuard() = default;
    ~PolicySettingsGuard() { g_incremental_relay_fee = m_incremental_relay_fee; }
    PolicySettingsGuard(const PolicySettingsGuard&) = delete;
    PolicySettingsGuard& operator=(const PolicySettingsGuard&) = delete;

private:
    const CFeeRate m_incremental_relay_fee{g_incremental_relay_fee};
};

#endif // VORN_TEST_UTIL_CHAIN_GUARDS_H
