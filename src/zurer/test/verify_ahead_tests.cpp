/*
 * Checks the background worker that verifies range proofs and transaction sums before anyone asks
 * for them. Work is queued under output commitments by VerifyAhead::Proofs, VerifyAhead::Job or
 * the transaction builder, and Await blocks until the work for given commitments is done. Results
 * reach later checks through caches, and counters around the zkp library calls show whether a
 * check did the work again or reused it. The tests also cover what must not be reused: failed
 * proofs, other bytes under the same commitment and other offsets.
 */
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/ConversionUtil.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/VerifyAhead.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/tx/OutputBuilder.h>
#include <mw/models/tx/TransactionChecks.h>
#include <mw/wallet/TxBuilder.h>
#include <test/util/mw_values.h>
#include <test/util/zkp_call_counter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// A proof of value under blind, committing to extra, with its commitment.
ProofData Proof(uint64_t value, const SecretKey& blind, const std::vector<uint8_t>& extra)
{
    // Two fresh secrets go into each proof, so calling this twice with the same arguments gives
    // the same commitment but different proof bytes.
    return ProofData{PedersenOps::Commit(value, BlindingFactor(blind.GetBigInt())),
                     Bulletproofs::Generate(value, blind, mw::RandomSecret(), mw::RandomSecret(), BigInt<20>(), extra),
                     extra};
}

bool Cached(const ProofData& proof)
{
    // The cache is keyed by commitment alone, so finding an entry is not enough; the stored proof
    // has to equal this one in full. Contains comes first so that Get is asked just for an entry
    // that exists.
    Writer<RangeProofCache> cache = RANGE_PROOF_CACHE.Write();
    return cache->Contains(proof.commitment) && cache->Get(proof.commitment) == proof;
}

TEST(MwVerifyAheadTest, AVerdictAheadIsTheCachesAndCoversOnlyTheBytesVerified)
{
    const SecretKey blind = mw::RandomSecret();
    const std::vector<uint8_t> extra{7, 7, 7};
    const ProofData good = Proof(5000, blind, extra);
    // The same commitment with another valid proof, with the proof's extra
    // data changed, and with a proof of another value.
    const ProofData other_proof = Proof(5000, blind, extra);
    const ProofData other_extra{good.commitment, good.pRangeProof, {7, 7, 8}};
    // The commitment is to 5000 but the proof is for 5001 under the same blind.
    const ProofData other_value{good.commitment, Proof(5001, blind, extra).pRangeProof, extra};

    VerifyAhead::Proofs({good});
    VerifyAhead::Await({good});
    EXPECT_TRUE(Cached(good));
    // Read after Await, so the worker's own verification is already counted and any increase comes
    // from VerifyBatch.
    const uint64_t calls = zkp_calls::RangeProofVerifications();
    EXPECT_TRUE(Bulletproofs::VerifyBatch({good}));
    EXPECT_EQ(zkp_calls::RangeProofVerifications(), calls);

    // Nothing else under the commitment rides on that verdict.
    struct Case {
        std::string name;
        const ProofData& proof;
        bool valid;
    };
    for (const Case& c : {Case{"another proof", other_proof, true}, Case{"other extra data", other_extra, false},
                          Case{"a proof of another value", other_value, false}}) {
        SCOPED_TRACE(c.name);
        // other_proof is valid and shares the commitment, so once verified it may take over the
        // single entry. From then on either of the two may be the cached one.
        EXPECT_TRUE(Cached(good) || Cached(other_proof));
        const uint64_t before = zkp_calls::RangeProofVerifications();
        EXPECT_EQ(Bulletproofs::VerifyBatch({c.proof}), c.valid);
        // One more call each, for the valid proof too: a cached verdict holds for exactly the
        // bytes that were verified.
        EXPECT_EQ(zkp_calls::RangeProofVerifications(), before + 1);
    }
}

TEST(MwVerifyAheadTest, AFailedVerificationAheadLeavesNothingCached)
{
    const SecretKey blind = mw::RandomSecret();
    const ProofData good = Proof(42, blind, {});
    // A commitment to 43 paired with the proof for 42: it parses but does not verify.
    const ProofData bad{PedersenOps::Commit(43, BlindingFactor(blind.GetBigInt())), good.pRangeProof, {}};
    // Commitments in secp256k1-zkp start with 08 or 09, so the 0a prefix fails at parsing, a
    // different path from a proof that does not verify.
    const ProofData unparsable{Commitment::FromHex("0a" + std::string(64, '0')), good.pRangeProof, {}};

    VerifyAhead::Proofs({bad});
    VerifyAhead::Proofs({unparsable});
    // Await must return for failed jobs too; a failure that did not mark its commitments as done
    // would hang here.
    VerifyAhead::Await({bad, unparsable});
    EXPECT_FALSE(RANGE_PROOF_CACHE.Write()->Contains(bad.commitment));
    EXPECT_FALSE(RANGE_PROOF_CACHE.Write()->Contains(unparsable.commitment));
    const uint64_t calls = zkp_calls::RangeProofVerifications();
    EXPECT_FALSE(Bulletproofs::VerifyBatch({bad}));
    // A failure is not remembered either, so asking again costs a real verification.
    EXPECT_EQ(zkp_calls::RangeProofVerifications(), calls + 1);

    // A batch holding a bad proof caches none of its proofs.
    VerifyAhead::Proofs({good, bad});
    VerifyAhead::Await({good, bad});
    // The verdict belongs to the whole batch, so the valid proof goes uncached along with the bad
    // one.
    EXPECT_FALSE(Cached(good));
    EXPECT_FALSE(RANGE_PROOF_CACHE.Write()->Contains(bad.commitment));
}

TEST(MwVerifyAheadTest, TheBodyCheckWaitsForProofsBeingVerifiedInsteadOfVerifyingThemAgain)
{
    const PublicKey B = PublicKeyOps::Calculate(Scalar(3));
    const StealthAddress address(PublicKeyOps::MultiplyKey(B, Scalar(4)), B);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A new output each round, so that the cache cannot hold its proof from the round before.
        const Output output = CreateMwebOutput(nullptr, mw::RandomSecret(), address, 1000);
        const TxBody body({}, {output}, {});
        const uint64_t calls = zkp_calls::RangeProofVerifications();
        // There is no Await between this and the check, so the check may find the job queued,
        // running or finished. In each case exactly one verification may happen, and the rounds
        // give the timing a few chances to differ.
        VerifyAhead::Proofs({OutputProofData(output)});
        EXPECT_NO_THROW(CheckMwebBody(body));
        EXPECT_EQ(zkp_calls::RangeProofVerifications(), calls + 1);
    }
}

TEST(MwVerifyAheadTest, ABuiltTransactionIsVerifiedOnceBetweenItsBuilderAndItsCheck)
{
    const PublicKey B = PublicKeyOps::Calculate(Scalar(5));
    const StealthAddress address(PublicKeyOps::MultiplyKey(B, Scalar(6)), B);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Read before the build, because the builder itself starts the verification.
        const uint64_t proofs = zkp_calls::RangeProofVerifications();
        const uint64_t signatures = zkp_calls::SchnorrVerifications();
        std::vector<mw::Coin> coins;
        const mw::Transaction::CPtr tx =
            TxBuilder::BuildTx({}, {mw::Recipient{1000, address}, mw::Recipient{500, address}}, {}, CAmount{1600}, 100, coins);
        EXPECT_NO_THROW(CheckMwebTransaction(*tx));
        // Two outputs but one more call: both proofs go into a single batch. The same holds for
        // the signatures below.
        EXPECT_EQ(zkp_calls::RangeProofVerifications(), proofs + 1);
        EXPECT_EQ(zkp_calls::SchnorrVerifications(), signatures + 1);
        // Checked again, it is all in the caches.
        EXPECT_NO_THROW(CheckMwebTransaction(*tx));
        EXPECT_EQ(zkp_calls::RangeProofVerifications(), proofs + 1);
        EXPECT_EQ(zkp_calls::SchnorrVerifications(), signatures + 1);
    }
}

TEST(MwVerifyAheadTest, TheSumsOfABuiltTransactionAreCheckedAheadForItsOwnBytesOnly)
{
    const PublicKey B = PublicKeyOps::Calculate(Scalar(7));
    const StealthAddress address(PublicKeyOps::MultiplyKey(B, Scalar(8)), B);
    std::vector<mw::Coin> coins;
    const mw::Transaction::CPtr tx =
        TxBuilder::BuildTx({}, {mw::Recipient{1000, address}, mw::Recipient{500, address}}, {}, CAmount{1600}, 100, coins);
    std::vector<ProofData> proofs;
    for (const Output& output : tx->GetOutputs()) proofs.push_back(OutputProofData(output));
    // The builder's jobs are keyed by the output commitments. Waiting for them here keeps
    // background sums from being counted as sums of the check below.
    VerifyAhead::Await(proofs);

    // The check that follows its builder sums nothing again.
    const uint64_t sums = zkp_calls::CommitmentSums();
    EXPECT_NO_THROW(CheckMwebTransaction(*tx));
    EXPECT_EQ(zkp_calls::CommitmentSums(), sums);

    // The same body under other offsets is other bytes: its sums are checked, and refused.
    const BlindingFactor other(mw::RandomSecret().GetBigInt());
    struct Case {
        const char* name;
        mw::Transaction tx;
        ConsensusErrorType error;
    };
    const Case cases[] = {
        {"kernel offset", mw::Transaction(other, tx->GetStealthOffset(), tx->GetBody()), ConsensusErrorType::BLOCK_SUMS},
        {"stealth offset", mw::Transaction(tx->GetKernelOffset(), other, tx->GetBody()), ConsensusErrorType::STEALTH_SUMS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = zkp_calls::CommitmentSums();
        try {
            CheckMwebTransaction(c.tx);
            ADD_FAILURE() << "accepted";
        } catch (const ValidationException& e) {
            EXPECT_EQ(e.GetError(), c.error);
        }
        // Shows that the refusal came from summing again and not from a remembered result.
        EXPECT_GT(zkp_calls::CommitmentSums(), before);
    }
}

TEST(MwVerifyAheadTest, AJobIsNotHeldUpByTheOneBeforeIt)
{
    // The proofs are needed just for their commitments, which serve as the keys of the two jobs.
    const ProofData first = Proof(1, mw::RandomSecret(), {});
    const ProofData second = Proof(2, mw::RandomSecret(), {});
    std::promise<void> release;
    // Shared because the first job's lambda takes a copy, and a plain future cannot be copied.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first_ended{false};
    std::atomic<bool> second_ran{false};
    std::atomic<bool> second_ran_after_first{false};
    // Held until the second job ran (a worker of one thread gives up after a while and fails below).
    VerifyAhead::Job(
        [released, &first_ended] {
            // The limit keeps a worker with a single thread from hanging the test: the second job
            // would then start after 30 seconds, find first_ended set and fail the check below.
            released.wait_for(std::chrono::seconds(30));
            first_ended = true;
        },
        {first.commitment});
    VerifyAhead::Job(
        [&] {
            // Read before second_ran is set, so the order is recorded from inside the job itself.
            second_ran_after_first = first_ended.load();
            second_ran = true;
        },
        {second.commitment});
    VerifyAhead::Await({second});
    EXPECT_TRUE(second_ran);
    EXPECT_FALSE(second_ran_after_first);
    // Released after the checks, so the first job is still being held while they run.
    release.set_value();
    // The first job writes to locals of this test by reference, so it has to finish before they go
    // out of scope.
    VerifyAhead::Await({first});
    EXPECT_TRUE(first_ended);
}

// A process may end while the worker runs a job: what the jobs of a payment
// use (the caches of derived and parsed keys, the record of sums checked
// ahead), made by such a job after the worker, outlasts it.
TEST(MwVerifyAheadTest, TheProcessEndsWhileAJobRuns)
{
    // In this style the child process runs the test binary afresh instead of carrying on from a
    // fork, which would not have the parent's worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const PublicKey B = PublicKeyOps::Calculate(Scalar(5));
            const StealthAddress address(PublicKeyOps::MultiplyKey(B, Scalar(6)), B);
            std::vector<mw::Coin> coins;
            const mw::Transaction::CPtr tx = TxBuilder::BuildTx({}, {mw::Recipient{1000, address}}, {}, CAmount{1100}, 100, coins);
            const Commitment key = tx->GetOutputs().front().GetCommitment();
            std::atomic<bool> started{false};
            VerifyAhead::Job(
                [&] {
                    // Long enough that the job is still busy while the process shuts down. The
                    // locals it refers to stay valid, because std::exit destroys static objects
                    // but does not unwind the stack.
                    for (int i = 0; i < 2000; ++i) {
                        (void)ToSecp256k1(PublicKeyOps::TweakAdd(B, mw::RandomSecret(), B));
                        CheckMwebSumsAhead(*tx);
                        // Set after a full pass, so the caches and the record have been used, and
                        // so created, by the time the main thread calls exit.
                        started = true;
                    }
                },
                {key});
            while (!started) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MwVerifyAheadTest, AwaitingProofsNeverQueuedReturnsAtOnce)
{
    const ProofData proof = Proof(1, mw::RandomSecret(), {});
    // Must return although no job holds this commitment; waiting for one to appear would block
    // forever.
    VerifyAhead::Await({proof});
    // Await just waits: it neither verifies the proof itself nor puts it in the cache.
    EXPECT_FALSE(RANGE_PROOF_CACHE.Write()->Contains(proof.commitment));
}

} // namespace
