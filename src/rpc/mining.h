// Block generation and submission helpers of the mining commands.
#ifndef VORN_RPC_MINING_H
#define VORN_RPC_MINING_H

#include <uint256.h>

#include <univalue.h>

#include <cstdint>
#include <string>

class BlockValidationState;
class CBlock;
class CScript;
class CTxMemPool;
class ChainstateManager;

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
UniValue MineBlocks(ChainstateManager& chainman, const CTxMemPool& mempool, const CScript& coinbase_script, int nblocks,
                    uint64_t max_tries);

/**
 * Sets a new extra nonce, searches the nonce and submits a solution. False
 * when the budget ran out or a shutdown was requested; true otherwise, with
 * block_hash set when a block was submitted and null when the nonces ran out.
 */
// REQUIRES: g_chain_mutex not held.
bool GrindAndSubmitBlock(ChainstateManager& chainman, CBlock& block, uint64_t& max_tries, unsigned int& extra_nonce,
                         uint256& block_hash);

/** A block's validation state as a BIP22 answer: null, the reject reason or "rejected"; -25 for an error state. */
UniValue Bip22ResultFromState(const BlockValidationState& state);

#endif // VORN_RPC_MINING_H
