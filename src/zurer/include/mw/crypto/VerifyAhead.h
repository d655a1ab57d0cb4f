#ifndef VORN_MW_CRYPTO_VERIFYAHEAD_H
#define VORN_MW_CRYPTO_VERIFYAHEAD_H

#include <mw/crypto/ProofData.h>
#include <mw/models/crypto/Commitment.h>

#include <functional>
#include <vector>

// Verifications run on worker threads before they are needed: a wallet
// hands over the range proofs and signatures of a transaction it has just
// built and goes on with its own work, and the body checks that later meet
// that transaction wait for the worker instead of verifying it again. The
// worker verifies through Bulletproofs::VerifyBatch and
// Schnorr::VerifySignedMessages, so a success lands in their caches and a
// failure leaves nothing behind: a check after the wait finds the work done
// or does it itself.
namespace VerifyAhead {

// Queues one batch verification of the proofs on the worker, awaited under
// their commitments.
void Proofs(std::vector<ProofData> proofs);

// Queues a verification on the worker, awaited under the given commitments
// (those of the outputs whose body it checks). What the job throws is dropped.
// A job does not wait for the one queued before it to end: the worker has
// more than one thread.
void Job(std::function<void()> job, std::vector<Commitment> awaited_under);

// Returns once no job awaited under any of these proofs' commitments is
// queued or running on the worker; at once when the worker has nothing.
void Await(const std::vector<ProofData>& proofs);

} // namespace VerifyAhead

#endif // VORN_MW_CRYPTO_VERIFYAHEAD_H
