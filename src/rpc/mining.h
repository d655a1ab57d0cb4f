// Block generation and submission helpers of the mining commands.
#ifndef VORN_RPC_MINING_H
#define VORN_RPC_MINING_H

#include <node/chain_lock.h>
#include <sync.h>
#include <uint256.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

class BlockValidationState;
class CBlock;
class CScript;
class CTxMemPool;
class ChainstateManager;
struct BlockAssemblerOptions;
struct CBlockTemplate;
struct VBDeploymentInfo;
enum class ThresholdState;
namespace Consensus {
struct Params;
enum DeploymentPos : uint32_t;
} // namespace Consensus

/**
 * The one output script of a descriptor (for combo: the witness key-hash or
 * key-hash one). False with the parser's message when it does not parse;
 * throws -8 for a ranged descriptor, -5 when it cannot be expanded.
 */
bool getScriptFromDescriptor(const std::string& descriptor, CScript& script, std::string& error);

/**
 * Mines up to nblocks blocks paying to the script, sharing one budget of
 * header hashes; the hashes found (fewer when the budget ran out or a
 * shutdown was requested).
 */
UniValue MineBlocks(ChainstateManager& chainman, const CTxMemPool& mempool, const BlockAssemblerOptions& options,
                    const CScript& coinbase_script, int nblocks, uint64_t max_tries);

/**
 * Sets a new extra nonce, searches the nonce and submits a solution. False
 * when the budget ran out or a shutdown was requested; true otherwise, with
 * block_hash set when a block was submitted and null when the nonces ran out.
 */
bool GrindAndSubmitBlock(ChainstateManager& chainman, CBlock& block, uint64_t& max_tries, unsigned int& extra_nonce,
                         uint256& block_hash) LOCKS_EXCLUDED(g_chain_mutex);

/** A block's validation state as a BIP22 answer: null, the reject reason or "rejected"; -25 for an error state. */
UniValue Bip22ResultFromState(const BlockValidationState& state);

/**
 * The watched tip hash and mempool counter of a long-poll identifier: the
 * first 64 characters as a hash (-8 through HashFromValue otherwise), the rest
 * read as a base-10 number and cut to its low 32 bits.
 */
std::pair<uint256, uint32_t> ParseLongPollId(const std::string& id);

/**
 * The "transactions" entries of a block template: every transaction but the
 * coinbase, with its in-block parents, fee, signature-operation cost (divided
 * by 4 before segwit) and weight.
 */
UniValue BlockTemplateTransactions(const CBlockTemplate& tmpl, bool pre_segwit);

/**
 * The version-bits part of a block template from each deployment's state for
 * the next block: fills "rules" and "vbavailable" and sets or clears the
 * deployments' bits in version; -8 for an active deployment that the client
 * rules leave out and the node does not force. deployment_info holds one
 * record (name, template-force flag) per deployment position.
 */
void BlockTemplateVersionBits(const std::function<ThresholdState(Consensus::DeploymentPos)>& state_of,
                              const Consensus::Params& params, const std::set<std::string>& client_rules, bool pre_segwit,
                              const VBDeploymentInfo* deployment_info, int32_t& version, UniValue& rules, UniValue& vbavailable);

/** Forgets the cached block template (tests that throw a block index away). */
// Takes g_chain_mutex.
void ResetBlockTemplateCache();

#endif // VORN_RPC_MINING_H
