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

/** Keeps the relay policy settings (data-carrier acceptance and size) of the scope from outliving it. */
class PolicySettingsGuard
{
public:
    PolicySettingsGuard() = default;
    ~PolicySettingsGuard()
    {
        g_accept_data_carrier = m_accept_data_carrier;
        g_max_data_carrier_bytes = m_max_data_carrier_bytes;
    }
    PolicySettingsGuard(const PolicySettingsGuard&) = delete;
    PolicySettingsGuard& operator=(const PolicySettingsGuard&) = delete;

private:
    const bool m_accept_data_carrier{g_accept_data_carrier};
    const unsigned int m_max_data_carrier_bytes{g_max_data_carrier_bytes};
};

#endif // VORN_TEST_UTIL_CHAIN_GUARDS_H
