#ifndef VORN_MW_CRYPTO_PROOFSAHEAD_H
#define VORN_MW_CRYPTO_PROOFSAHEAD_H

#include <mw/crypto/ProofData.h>

#include <vector>

// Range proofs verified on a worker thread before they are needed: a wallet
// hands over the proofs of a transaction it has just built and goes on with
// its own work, and the body checks that later meet one of those proofs
// wait for the worker's result instead of verifying the proof again. The
// worker verifies through Bulletproofs::VerifyBatch, so a success lands in
// RANGE_PROOF_CACHE and a failure leaves nothing behind: a check after the
// wait finds the proof verified or verifies it itself.
namespace ProofsAhead {

// Queues the proofs for one batch verification on the worker.
void Verify(std::vector<ProofData> proofs);

// Returns once no proof under any of these commitments is queued or being
// verified on the worker; at once when the worker has nothing.
void Await(const std::vector<ProofData>& proofs);

} // namespace ProofsAhead

#endif // VORN_MW_CRYPTO_PROOFSAHEAD_H
