/*
 * Checks a block's solution by turning it into an ordinary script verification.
 * BuildSignetVirtualTxs cuts the solution out of a copy of the coinbase, hashes the transactions
 * with that copy, and puts the result into a transaction whose output carries the challenge; a
 * second transaction spends that output with the solution. CheckSignetBlockSolution then runs the
 * script interpreter on the pair. The cut has to come before the hashing, because a signature
 * cannot cover itself.
 */
#include <signet.h>

#include <consensus/merkle.h>
#include <consensus/rules.h>
#include <consensus/params.h>
#include <logging.h>
#include <script/script.h>
#include <streams.h>

#include <algorithm>
#include <exception>

namespace {

constexpr int SIGNET_SOLUTION_STREAM_VERSION = 209;

/**
 * Rebuilds the script with minimal pushes; the first push longer than 4
 * bytes that starts with the tag is cut to the tag and its rest handed out.
 * Stops at the first malformed operation.
 */
bool ExtractSignetSolution(CScript& script, std::vector<uint8_t>& solution)
{
    CScript replacement;
    bool found = false;
    opcodetype opcode;
    std::vector<uint8_t> pushdata;
    CScript::const_iterator pc = script.begin();
    while (script.GetOp(pc, opcode, pushdata)) {
        // Opcodes that push no bytes leave pushdata empty, so they are copied as opcodes.
        if (pushdata.empty()) {
            replacement << opcode;
            continue;
        }
        // A push of just the 4 tag bytes is no solution. A 74-byte push hands out 70 bytes and
        // shrinks to the tag; later tagged pushes stay whole and so remain covered by the merkle
        // root.
        if (!found && pushdata.size() > SIGNET_SOLUTION_TAG.size() &&
            std::equal(SIGNET_SOLUTION_TAG.begin(), SIGNET_SOLUTION_TAG.end(), pushdata.begin())) {
            found = true;
            solution.assign(pushdata.begin() + SIGNET_SOLUTION_TAG.size(), pushdata.end());
            pushdata.resize(SIGNET_SOLUTION_TAG.size());
        }
        replacement << pushdata;
    }
    // Without a tagged push the script keeps its own encoding, not the rebuilt one.
    if (found) script = replacement;
    return found;
}

} // namespace

std::optional<SignetVirtualTxPair> BuildSignetVirtualTxs(const CBlock& block, const std::vector<uint8_t>& challenge)
{
    CMutableTransaction tx_to_spend;
    tx_to_spend.nVersion = 0;
    tx_to_spend.nLockTime = 0;
    tx_to_spend.vin.emplace_back(COutPoint(), CScript(OP_0), 0);
    tx_to_spend.vout.emplace_back(0, CScript(challenge.begin(), challenge.end()));

    CMutableTransaction tx_spending;
    tx_spending.nVersion = 0;
    tx_spending.nLockTime = 0;
    tx_spending.vin.emplace_back(COutPoint(), CScript(), 0);
    tx_spending.vout.emplace_back(0, CScript(OP_RETURN));

    if (block.vtx.empty()) return std::nullopt;
    CMutableTransaction modified_cb(*block.vtx[0]);

    const int cidx = WitnessCommitmentIndex(block);
    if (cidx == NO_WITNESS_COMMITMENT) return std::nullopt;

    CScript& witness_commitment = modified_cb.vout.at(cidx).scriptPubKey;
    std::vector<uint8_t> signet_solution;
    // Finding no solution is not an error: scriptSig and witness stay empty, which a challenge
    // needing no signature can still accept.
    if (ExtractSignetSolution(witness_commitment, signet_solution)) {
        try {
            VectorReader v(STREAM_TYPE_NETWORK, SIGNET_SOLUTION_STREAM_VERSION, signet_solution, 0);
            v >> tx_spending.vin[0].scriptSig;
            v >> tx_spending.vin[0].scriptWitness.stack;
            // The solution is cut from the signed data, so the signature would not cover leftover
            // bytes.
            if (!v.empty()) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::vector<uint256> leaves(block.vtx.size());
    leaves[0] = modified_cb.ComputeTxid();
    for (size_t s = 1; s < block.vtx.size(); ++s) leaves[s] = block.vtx[s]->GetHash();
    const uint256 signet_merkle = MerkleRootOfHashes(std::move(leaves));

    std::vector<uint8_t> block_data;
    CVectorWriter writer(STREAM_TYPE_NETWORK, 0, block_data, 0);
    writer << block.nVersion;
    writer << block.hashPrevBlock;
    writer << signet_merkle;
    // The difficulty bits and nonce are not written, so mining can vary the nonce under a finished
    // solution.
    writer << block.nTime;
    tx_to_spend.vin[0].scriptSig << block_data;
    // Has to follow the push above: the txid covers scriptSig, and through this prevout a
    // signature commits to the block data.
    tx_spending.vin[0].prevout = COutPoint(tx_to_spend.ComputeTxid(), 0);

    return SignetVirtualTxPair(tx_to_spend, tx_spending);
}

bool CheckSignetBlockSolution(const CBlock& block, const Consensus::Params& consensusParams)
{
    if (block.GetHash() == consensusParams.hashGenesisBlock) return true;

    const std::optional<SignetVirtualTxPair> signet_txs = BuildSignetVirtualTxs(block, consensusParams.vSignetChallenge);
    if (!signet_txs) {
        LogCategoryFormatted(RADuz::VALIDATION, "CheckSignetBlockSolution: Errors in block (block solution parse failure)\n");
        return false;
    }

    const CScript& scriptSig = signet_txs->m_solution_tx.vin[0].scriptSig;
    const CScriptWitness& witness = signet_txs->m_solution_tx.vin[0].scriptWitness;
    // The checker points into signet_txs, which must outlive it.
    const TransactionSignatureChecker sigcheck(&signet_txs->m_solution_tx, 0, signet_txs->m_challenge_tx.vout[0].nValue);
    if (!VerifyScript(scriptSig, signet_txs->m_challenge_tx.vout[0].scriptPubKey, &witness, SIGNET_SCRIPT_FLAGS, sigcheck)) {
        LogCategoryFormatted(RADuz::VALIDATION, "CheckSignetBlockSolution: Errors in block (block solution invalid)\n");
        return false;
    }
    return true;
}
