/*
 * Checks blocks and headers against consensus rules, and supplies the version and witness
 * commitment for new blocks. CheckBlockHeader and CheckBlock need no chain position, while the
 * contextual checks take the previous index entry and expect g_chain_mutex to be held. Failures
 * are recorded in the state, where BLOCK_CONTENT_MISMATCH, for a body that does not fit its
 * commitments, is kept apart from BLOCK_CONSENSUS_RULE. CheckBlock has to pass before
 * ContextualCheckBlock, which reads the coinbase's first input without testing that it exists.
 */
#include <blockchecks.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <consensus/rules.h>
#include <consensus/tx_check.h>
#include <consensus/tx_verify.h>
#include <hash.h>
#include <logging.h>
#include <mweb/mweb_node.h>
#include <pow.h>
#include <primitives/block.h>
#include <script/interpreter.h>
#include <signet.h>
#include <tinyformat.h>
#include <util/check.h>
#include <version.h>
#include <versionbits.h>

#include <algorithm>
#include <cstring>

namespace {

size_t StrippedSize(const CBlock& block)
{
    return GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
}

/** Block weight: three times the size without witness and MWEB data plus the size with witness but without MWEB data. */
size_t BlockWeightWithoutMweb(const CBlock& block)
{
    // With a scale factor of 4, a block of 1000 stripped bytes and 1200 bytes with witness weighs
    // 1000 * 3 + 1200 = 4200.
    return StrippedSize(block) * (WITNESS_SCALE_FACTOR - 1) + GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB);
}

/** The entry is set and its header, of the same hash as this one, passed the proof-of-work check. */
bool HeaderPowKnown(const CBlockHeader& header, const CBlockIndex* indexed)
{
    if (indexed == nullptr) return false;
    // The lock matters once there is an entry to read, so a caller that passes null need not hold
    // it.
    AssertLockHeld(g_chain_mutex);
    return indexed->m_pow_checked && indexed->GetBlockHash() == header.GetHash();
}

} // namespace

bool CheckBlockHeader(const CBlockHeader& block, BlockValidationState& state, const Consensus::Params& consensusParams, bool fCheckPOW,
                      const CBlockIndex* indexed)
{
    // The tests run from cheap to costly. The scrypt hash is slow to compute, so it comes last and
    // is skipped when the index already vouches for this header.
    if (fCheckPOW && !HeaderPowKnown(block, indexed) && !CheckProofOfWorkBits(block.ComputeScryptHash(), block.nBits, consensusParams)) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_HEADER_INVALID, "high-hash", "proof of work failed");
    }
    return true;
}

bool ContextualCheckBlockHeader(const CBlockHeader& block, BlockValidationState& state, const CChainParams& params,
                                const CBlockIndex* pindexPrev, int64_t nAdjustedTime, const CBlockIndex* last_checkpoint)
{
    AssertLockHeld(g_chain_mutex);
    Assert(pindexPrev != nullptr);
    const int nHeight = pindexPrev->nHeight + 1;
    const Consensus::Params& consensusParams = params.GetConsensus();

    // The target must match exactly, so a header claiming a harder one is refused as well.
    if (block.nBits != GetNextWorkRequired(pindexPrev, &block, consensusParams)) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_HEADER_INVALID, "bad-diffbits", "incorrect proof of work");
    }

    // With the checkpoint at height 100, a new header at 99 is refused and one at 100 passes. A
    // null checkpoint turns the rule off.
    if (last_checkpoint != nullptr && nHeight < last_checkpoint->nHeight) {
        LogFormatted("ERROR: %s: forked chain older than last checkpoint (height %d)\n", "ContextualCheckBlockHeader", nHeight);
        return state.MarkInvalid(BlockValidationResult::BLOCK_BELOW_CHECKPOINT, "bad-fork-prior-to-checkpoint");
    }

    // The time must be strictly later than the median; an equal one fails.
    if (block.GetBlockTime() <= pindexPrev->GetMedianTimePast()) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_HEADER_INVALID, "time-too-old", "block's timestamp is too early");
    }
    // A time exactly at the limit passes. The separate result matters because the same header can
    // become acceptable as the adjusted time advances.
    if (block.GetBlockTime() > nAdjustedTime + MAX_FUTURE_BLOCK_TIME) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_TOO_FAR_AHEAD, "time-too-new", "block timestamp too far in the future");
    }

    // Reaching a height retires the versions below its threshold. A version 3 block, for instance,
    // fails once nBip65Height or nSegwitHeight is reached.
    if ((block.nVersion < 2 && nHeight >= consensusParams.nBip34Height) ||
        (block.nVersion < 3 && nHeight >= consensusParams.nBip66Height) ||
        (block.nVersion < 4 && nHeight >= consensusParams.nBip65Height) ||
        (block.nVersion < VERSIONBITS_TOP_BITS && nHeight >= consensusParams.nSegwitHeight)) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_HEADER_INVALID, strprintf("bad-version(0x%08x)", block.nVersion),
                                 strprintf("rejected nVersion=0x%08x block", block.nVersion));
    }
    return true;
}

bool CheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensusParams, bool fCheckPOW,
                bool fCheckMerkleRoot, const CBlockIndex* indexed)
{
    if (block.fChecked) return true;

    if (!CheckBlockHeader(block, state, consensusParams, fCheckPOW, indexed)) return false;

    // First what proves the transactions' bytes (all but their witnesses and
    // MWEB data, which CheckBlockCommitments proves); the rules below read no
    // others.
    if (fCheckMerkleRoot) {
        bool mutated = false;
        const uint256 root = TxMerkleRootOfBlock(block, &mutated);
        if (block.hashMerkleRoot != root) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "bad-txnmrklroot", "hashMerkleRoot mismatch");
        }
        // The merkle tree pairs an odd last hash with itself, so transactions 1, 2, 3 and 1, 2, 3,
        // 3 give the same root. The flag reports such a repeat. It counts as a content mismatch
        // because a valid block with the same header may exist.
        if (mutated) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "bad-txns-duplicate", "duplicate transaction");
        }
    }
    if (!MWEB::Node::CheckBlockTxs(block, state)) return false;

    // The signet solution is verified along with proof of work, so switching fCheckPOW off skips
    // both.
    if (consensusParams.fSignetBlocks && fCheckPOW && !CheckSignetBlockSolution(block, consensusParams)) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-signet-blksig", "signet block signature validation failure");
    }

    // The count test is a cheap lower bound, as a transaction takes at least one byte, and it
    // spares serializing a hopeless block. Refusing an empty list here makes the vtx[0] access
    // below valid.
    if (block.vtx.empty() || block.vtx.size() * WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT ||
        StrippedSize(block) * WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-blk-length", "size limits failed");
    }

    if (!block.vtx[0]->IsCoinBase()) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-cb-missing", "first tx is not coinbase");
    }
    for (size_t i = 1; i < block.vtx.size(); i++) {
        if (block.vtx[i]->IsCoinBase()) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-cb-multiple", "more than one coinbase");
        }
    }

    for (const auto& tx : block.vtx) {
        TxValidationState tx_state;
        // The transaction's own reject reason is passed on, so the block fails with the same code
        // as the transaction would.
        if (!CheckTxSanity(*tx, tx_state)) {
            // The context-free checks only fail with TX_CONSENSUS.
            Assert(tx_state.GetResult() == TxValidationResult::TX_CONSENSUS);
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, tx_state.GetRejectReason(),
                                     strprintf("Transaction check failed (tx hash %s) %s", tx->GetHash().ToText(), tx_state.GetDebugMessage()));
        }
    }

    unsigned int nSigOps = 0;
    for (const auto& tx : block.vtx) nSigOps += CountLegacySigOps(*tx);
    // The limit is in weighted units, so a legacy operation costs WITNESS_SCALE_FACTOR of them.
    // The count comes from the transactions alone, without the outputs they spend.
    if (nSigOps * WITNESS_SCALE_FACTOR > MAX_BLOCK_SIGOPS_COST) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-blk-sigops", "out-of-bounds SigOpCount");
    }

    // A run with either check switched off proves less and must not set the flag that lets later
    // calls return at once.
    if (fCheckPOW && fCheckMerkleRoot) block.fChecked = true;
    return true;
}

bool CheckBlockCommitments(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                           const CBlockIndex* pindexPrev, const mw::ICoinsView* mweb_view)
{
    AssertLockHeld(g_chain_mutex);
    // A null previous entry stands for the genesis block at height 0.
    const int nHeight = pindexPrev == nullptr ? 0 : pindexPrev->nHeight + 1;

    bool fHaveWitness = false;
    if (nHeight >= consensusParams.nSegwitHeight) {
        const int commitpos = WitnessCommitmentIndex(block);
        if (commitpos != NO_WITNESS_COMMITMENT) {
            const auto& witness_stack = block.vtx[0]->vin[0].scriptWitness.stack;
            // The coinbase witness must be a single 32-byte value, because it is hashed together
            // with the witness root below.
            if (witness_stack.size() != 1 || witness_stack[0].size() != 32) {
                return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "bad-witness-nonce-size",
                                         strprintf("%s : invalid witness reserved value size", "ContextualCheckBlock"));
            }
            uint256 hashWitness = WitnessMerkleRootOfBlock(block);
            // The commitment is the double SHA-256 of the witness root followed by the reserved
            // value. The result overwrites the root, which works because Write has consumed it
            // before Finalize stores anything.
            CHash256().Write(MakeUCharSpan(hashWitness)).Write(MakeUCharSpan(witness_stack[0])).Finalize(MakeUCharSpan(hashWitness));
            const CScript& commitment = block.vtx[0]->vout[commitpos].scriptPubKey;
            // The 32-byte hash follows a six-byte header, the layout that
            // MakeCoinbaseWitnessCommitment writes.
            if (std::memcmp(hashWitness.begin(), &commitment[6], 32) != 0) {
                return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "bad-witness-merkle-match",
                                         strprintf("%s : witness merkle commitment mismatch", "ContextualCheckBlock"));
            }
            fHaveWitness = true;
        }
    }
    // Without a matched commitment nothing ties witness data to the header, so its mere presence
    // is a mismatch. This covers blocks below nSegwitHeight too.
    if (!fHaveWitness) {
        for (const auto& tx : block.vtx) {
            if (tx->HasWitnessData()) {
                return state.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "unexpected-witness",
                                         strprintf("%s : unexpected witness data found", "ContextualCheckBlock"));
            }
        }
    }

    return MWEB::Node::CheckBlockCommitments(block, consensusParams, pindexPrev, mweb_view, state);
}

bool ContextualCheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                          const CBlockIndex* pindexPrev, const mw::ICoinsView* mweb_view)
{
    AssertLockHeld(g_chain_mutex);
    // Stage one; no rule before it.
    if (!CheckBlockCommitments(block, state, consensusParams, pindexPrev, mweb_view)) return false;

    const int nHeight = pindexPrev == nullptr ? 0 : pindexPrev->nHeight + 1;

    int64_t nLockTimeCutoff = block.GetBlockTime();
    // From nCsvHeight on, lock times are measured against the median time of the preceding blocks,
    // which this block's own timestamp cannot move.
    if (nHeight >= consensusParams.nCsvHeight) {
        Assert(pindexPrev != nullptr);
        nLockTimeCutoff = pindexPrev->GetMedianTimePast();
    }

    for (const auto& tx : block.vtx) {
        if (!IsTxFinalAt(*tx, nHeight, nLockTimeCutoff)) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-txns-nonfinal", "non-final transaction");
        }
    }

    if (nHeight >= consensusParams.nBip34Height) {
        // The coinbase script must begin with the height as a script number push; height 500 gives
        // the bytes 02 f4 01. Further bytes may follow, and the size test keeps std::equal inside
        // the script.
        const CScript expect = CScript() << nHeight;
        const CScript& sig = block.vtx[0]->vin[0].scriptSig;
        if (sig.size() < expect.size() || !std::equal(expect.begin(), expect.end(), sig.begin())) {
            return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-cb-height", "block height mismatch in coinbase");
        }
    }

    // Weight includes witness bytes, so it is judged after CheckBlockCommitments has tied them to
    // the block. Earlier, padded witness data could make a valid block fail as a broken rule.
    if (BlockWeightWithoutMweb(block) > MAX_BLOCK_WEIGHT) {
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-blk-weight",
                                 strprintf("%s : weight limit failed", "ContextualCheckBlock"));
    }

    return MWEB::Node::ContextualCheckBlock(block, consensusParams, pindexPrev, state);
}

unsigned int ScriptVerifyFlagsForBlock(const CBlockIndex* pindex, const Consensus::Params& consensusparams)
{
    AssertLockHeld(g_chain_mutex);
    Assert(pindex != nullptr);
    unsigned int flags = SCRIPT_VERIFY_NONE;
    if (pindex->nHeight >= consensusparams.nBip16Height) flags |= SCRIPT_VERIFY_P2SH;
    if (pindex->nHeight >= consensusparams.nBip66Height) flags |= SCRIPT_VERIFY_DER_SIGNATURES;
    if (pindex->nHeight >= consensusparams.nBip65Height) flags |= SCRIPT_VERIFY_ABSOLUTE_LOCKTIME;
    if (pindex->nHeight >= consensusparams.nCsvHeight) flags |= SCRIPT_VERIFY_RELATIVE_LOCKTIME;
    // Deployment states are asked for the parent, since they follow from a block's ancestors,
    // whereas the height rules above use the block's own height.
    if (g_deployment_cache.State(pindex->pprev, consensusparams, Consensus::DEPLOYMENT_TAPROOT) == ThresholdState::ACTIVE) {
        flags |= SCRIPT_VERIFY_TAPROOT;
    }
    if (IsWitnessActiveAfter(pindex->pprev, consensusparams)) flags |= SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_EMPTY_DUMMY;
    return flags;
}

int32_t BlockVersionFor(const CBlockIndex* pindexPrev, const Consensus::Params& params)
{
    // Takes g_chain_mutex itself, whereas ScriptVerifyFlagsForBlock expects the caller to hold it.
    LOCK(g_chain_mutex);
    int32_t nVersion = VERSIONBITS_TOP_BITS;
    for (int i = 0; i < (int)Consensus::MAX_VERSION_BITS_DEPLOYMENTS; i++) {
        const auto pos = static_cast<Consensus::DeploymentPos>(i);
        const ThresholdState state = g_deployment_cache.State(pindexPrev, params, pos);
        // A deployment is signalled while started or locked in, and its bit is dropped once it is
        // active. With bit 1 signalling, the version is 0x20000000 | 0x2 = 0x20000002.
        if (state == ThresholdState::LOCKED_IN || state == ThresholdState::STARTED) {
            nVersion |= DeploymentVersionMask(params, pos);
        }
    }
    return nVersion;
}

void FillCoinbaseWitnessNonce(CBlock& block, const CBlockIndex* pindexPrev, const Consensus::Params& consensusParams)
{
    if (block.vtx.empty()) return;
    const int commitpos = WitnessCommitmentIndex(block);
    const int nHeight = pindexPrev == nullptr ? 0 : pindexPrev->nHeight + 1;
    // A coinbase that already carries a witness is left alone.
    if (commitpos != NO_WITNESS_COMMITMENT && nHeight >= consensusParams.nSegwitHeight && !block.vtx[0]->HasWitnessData()) {
        // Transactions in a block are immutable, so an edited copy replaces the old one. The
        // witness is not part of the txid, so hashMerkleRoot is unaffected.
        CMutableTransaction tx(*block.vtx[0]);
        tx.vin[0].scriptWitness.stack.assign(1, std::vector<unsigned char>(32, 0x00));
        block.vtx[0] = MakeTransactionRef(std::move(tx));
    }
}

std::vector<unsigned char> MakeCoinbaseWitnessCommitment(CBlock& block, const CBlockIndex* pindexPrev, const Consensus::Params& consensusParams)
{
    std::vector<unsigned char> commitment;
    // The maximum int as nSegwitHeight means segwit is off, and no commitment is added. An
    // existing commitment is not duplicated; the returned vector is then empty.
    if (!block.vtx.empty() && consensusParams.nSegwitHeight != std::numeric_limits<int>::max() &&
        WitnessCommitmentIndex(block) == NO_WITNESS_COMMITMENT) {
        // BIP 141 counts the coinbase as a zero hash in the witness tree, so adding the output and
        // the witness to it later leaves this root valid.
        uint256 witnessroot = WitnessMerkleRootOfBlock(block);
        // This must equal the value that FillCoinbaseWitnessNonce puts into the coinbase, or
        // CheckBlockCommitments would compute another hash.
        const std::vector<unsigned char> reserved(32, 0x00);
        CHash256().Write(MakeUCharSpan(witnessroot)).Write(MakeUCharSpan(reserved)).Finalize(MakeUCharSpan(witnessroot));
        CTxOut out;
        out.nValue = 0;
        out.scriptPubKey.resize(MINIMUM_WITNESS_COMMITMENT);
        std::copy(std::begin(WITNESS_COMMITMENT_HEADER), std::end(WITNESS_COMMITMENT_HEADER), out.scriptPubKey.begin());
        std::copy(witnessroot.begin(), witnessroot.end(), out.scriptPubKey.begin() + 6);
        commitment = std::vector<unsigned char>(out.scriptPubKey.begin(), out.scriptPubKey.end());
        CMutableTransaction tx(*block.vtx[0]);
        // The extra output changes the coinbase's txid, so hashMerkleRoot has to be computed after
        // this call.
        tx.vout.push_back(out);
        block.vtx[0] = MakeTransactionRef(std::move(tx));
    }
    // Runs even if no output was added, so a block that came with a commitment still gets its
    // reserved value.
    FillCoinbaseWitnessNonce(block, pindexPrev, consensusParams);
    return commitment;
}
