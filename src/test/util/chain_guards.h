// Scoped guards for chain parameters; see state_guards.h.
#ifndef VORN_TEST_UTIL_CHAIN_GUARDS_H
#define VORN_TEST_UTIL_CHAIN_GUARDS_H

#include <test/util/state_guards.h>
#include <chainparams.h>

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

#endif // VORN_TEST_UTIL_CHAIN_GUARDS_H
