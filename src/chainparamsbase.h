// Chain names and the per-chain values the command-line tools need.
#ifndef VORN_CHAINPARAMSBASE_H
#define VORN_CHAINPARAMSBASE_H

#include <util/chainnames.h>

#include <cstdint>
#include <memory>
#include <string>

class ArgsManager;

class CBaseChainParams
{
public:
    /** Names of the built-in chains; compared by exact, case-sensitive equality. */
    static constexpr const std::string& MAIN = chainnames::MAIN;
    static constexpr const std::string& TESTNET = chainnames::TESTNET;
    static constexpr const std::string& SIGNET = chainnames::SIGNET;
    static constexpr const std::string& REGTEST = chainnames::REGTEST;

    CBaseChainParams(uint16_t rpc_port, uint16_t onion_service_port, const std::string& data_subdir)
        : m_rpc_port(rpc_port), m_onion_service_port(onion_service_port), m_data_subdir(data_subdir) {}

    uint16_t RpcPort() const { return m_rpc_port; }
    uint16_t OnionServicePort() const { return m_onion_service_port; }
    const std::string& DataSubdir() const { return m_data_subdir; }

private:
    const uint16_t m_rpc_port;
    const uint16_t m_onion_service_port;
    const std::string m_data_subdir;
};

/** New base parameters for a chain name; throws std::runtime_error for an unknown name. */
std::unique_ptr<CBaseChainParams> CreateBaseChainParams(const std::string& chain);

/** Selects the base parameters of a chain and makes the option manager read its section. */
void ChooseBaseChainParams(const std::string& chain);

/** The selected base parameters; a chain must have been chosen. */
const CBaseChainParams& BaseParams();

/** Registers -chain, -regtest, -segwitheight, -testnet, -vbparams, -signet, -signetchallenge, -signetseednode. */
void RegisterChainSelectionOptions(ArgsManager& argsman);

#endif // VORN_CHAINPARAMSBASE_H
