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
 * Keeps the relay policy settings (data-carrier acceptance and size, bytes per
 * sigop, incremental and minimum relay fee, standardness, bare multisig, dust
 * rate) of the scope from outliving it.
 */
class PolicySettingsGuard
{
public:
    PolicySettingsGuard() = default;
    ~PolicySettingsGuard()
    {
        g_accept_data_carrier = m_accept_data_carrier;
        g_max_data_carrier_bytes = m_max_data_carrier_bytes;
        g_bytes_per_sigop = m_bytes_per_sigop;
        g_incremental_relay_fee = m_incremental_relay_fee;
        g_require_standard = m_require_standard;
        g_permit_bare_multisig = m_permit_bare_multisig;
        g_dust_relay_fee = m_dust_relay_fee;
        g_min_relay_fee = m_min_relay_fee;
    }
    PolicySettingsGuard(const PolicySettingsGuard&) = delete;
    PolicySettingsGuard& operator=(const PolicySettingsGuard&) = delete;

private:
    const bool m_accept_data_carrier{g_accept_data_carrier};
    const unsigned int m_max_data_carrier_bytes{g_max_data_carrier_bytes};
    const unsigned int m_bytes_per_sigop{g_bytes_per_sigop};
    const CFeeRate m_incremental_relay_fee{g_incremental_relay_fee};
    const bool m_require_standard{g_require_standard};
    const bool m_permit_bare_multisig{g_permit_bare_multisig};
    const CFeeRate m_dust_relay_fee{g_dust_relay_fee};
    const CFeeRate m_min_relay_fee{g_min_relay_fee};
};

#endif // VORN_TEST_UTIL_CHAIN_GUARDS_H
