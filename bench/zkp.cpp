// Benchmarks of the confidential-transaction primitives.
#include "zkp_bulletproof_previous.h"
#include <zkp/internal.h>
#include <zkp/zkp.h>

#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Key = std::array<unsigned char, 32>;

Key MakeKey(uint32_t i, uint32_t salt)
{
    Key k;
    unsigned char in[8];
    std::memcpy(in, &i, 4);
    std::memcpy(in + 4, &salt, 4);
    SHA256(in, 8, k.data());
    k[0] &= 0x7f;
    return k;
}

struct Env {
    zkp_context* ctx = zkp_context_create(0x301);
    zkp_bulletproof_generators* gens = zkp_bulletproof_generators_create(ctx, &zkp_generator_const_g, 256);
};

Env& E()
{
    static Env env;
    return env;
}

struct SigSet {
    std::vector<zkp_schnorrsig> sigs;
    std::vector<Key> msgs;
    std::vector<secp256k1_pubkey> pks;
    std::vector<const zkp_schnorrsig*> sp;
    std::vector<const unsigned char*> mp;
    std::vector<const secp256k1_pubkey*> pp;

    explicit SigSet(size_t n) : sigs(n), msgs(n), pks(n)
    {
        for (size_t i = 0; i < n; ++i) {
            Key sk = MakeKey(i, 1);
            msgs[i] = MakeKey(i, 2);
            if (!secp256k1_ec_pubkey_create(zkp_context_secp256k1(E().ctx), &pks[i], sk.data())) std::abort();
            zkp_schnorrsig_sign(E().ctx, &sigs[i], nullptr, msgs[i].data(), sk.data(), nullptr, nullptr);
            sp.push_back(&sigs[i]);
            mp.push_back(msgs[i].data());
            pp.push_back(&pks[i]);
        }
    }
};

void BM_SchnorrSign(benchmark::State& state)
{
    Key sk = MakeKey(1, 1), msg = MakeKey(1, 2);
    zkp_schnorrsig sig;
    for (auto _ : state) benchmark::DoNotOptimize(zkp_schnorrsig_sign(E().ctx, &sig, nullptr, msg.data(), sk.data(), nullptr, nullptr));
}

void BM_SchnorrVerify(benchmark::State& state)
{
    SigSet set(1);
    for (auto _ : state)
        if (!zkp_schnorrsig_verify(E().ctx, &set.sigs[0], set.msgs[0].data(), &set.pks[0])) state.SkipWithError("verify");
}

void BM_SchnorrVerifyBatch(benchmark::State& state)
{
    SigSet set(state.range(0));
    zkp_scratch_space* scratch = zkp_scratch_space_create(E().ctx, 1 << 28);
    for (auto _ : state)
        if (!zkp_schnorrsig_verify_batch(E().ctx, scratch, set.sp.data(), set.mp.data(), set.pp.data(), set.sigs.size()))
            state.SkipWithError("batch");
    zkp_scratch_space_destroy(scratch);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/**
 * One batch of n signatures against n single checks of the same signatures, timed in turn.
 * "ratio" = per-signature time of single checks / per-signature time in the batch (target >= 2 at 100).
 */
void BM_SchnorrBatchVsSingle(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    SigSet set(n);
    zkp_scratch_space* scratch = zkp_scratch_space_create(E().ctx, 1 << 28);
    double batch_seconds = 0, single_seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i)
            if (!zkp_schnorrsig_verify(E().ctx, &set.sigs[i], set.msgs[i].data(), &set.pks[i])) state.SkipWithError("verify");
        single_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        if (!zkp_schnorrsig_verify_batch(E().ctx, scratch, set.sp.data(), set.mp.data(), set.pp.data(), n)) state.SkipWithError("batch");
        const double batch = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        batch_seconds += batch;
        state.SetIterationTime(batch);
    }
    zkp_scratch_space_destroy(scratch);
    const double sigs = double(state.iterations()) * double(n);
    state.counters["single_us"] = 1e6 * single_seconds / sigs;
    state.counters["batch_us"] = 1e6 * batch_seconds / sigs;
    state.counters["ratio"] = single_seconds / batch_seconds;
}

/** 256 field elements below p, half of them residues. */
std::vector<std::array<unsigned char, 32>> FieldElements()
{
    std::vector<std::array<unsigned char, 32>> out;
    for (uint32_t i = 0; i < 256; ++i) {
        Key k = MakeKey(i, 6);
        k[0] &= 0x7f;
        out.push_back(k);
    }
    return out;
}

/** Deciding quadratic residuosity of a field element with the binary Jacobi symbol... */
void BM_ResidueJacobi(benchmark::State& state)
{
    const auto elems = FieldElements();
    size_t i = 0, residues = 0;
    for (auto _ : state) residues += zkp_detail::IsQuadResidue(elems[i++ % elems.size()].data());
    benchmark::DoNotOptimize(residues);
}

/** ...against Euler's criterion, a^((p-1)/2) mod p, through libcrypto's Montgomery exponentiation. */
void BM_ResidueEulerModExp(benchmark::State& state)
{
    const auto elems = FieldElements();
    BN_CTX* bc = BN_CTX_new();
    BIGNUM* p = nullptr;
    BN_hex2bn(&p, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
    BIGNUM* e = BN_dup(p);
    BN_sub_word(e, 1);
    BN_rshift1(e, e);
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, p, bc);
    BIGNUM* a = BN_new();
    BIGNUM* r = BN_new();
    size_t i = 0, residues = 0;
    for (auto _ : state) {
        BN_bin2bn(elems[i++ % elems.size()].data(), 32, a);
        BN_mod_exp_mont(r, a, e, p, bc, mont);
        residues += BN_is_one(r);
    }
    benchmark::DoNotOptimize(residues);
    BN_free(r);
    BN_free(a);
    BN_MONT_CTX_free(mont);
    BN_free(e);
    BN_free(p);
    BN_CTX_free(bc);
}

/** Range proofs of the current implementation or of the previous one (the baseline), with the same call shapes. */
struct RangeProofImpl {
    bool previous;

    const previous_rangeproof::Generators* PreviousGens() const
    {
        static previous_rangeproof::Generators* const gens =
            previous_rangeproof::GeneratorsCreate(E().ctx, &zkp_generator_const_g, 256);
        return gens;
    }

    int Prove(unsigned char* proof, size_t* len, uint64_t v, const Key& blind, const Key& nonce, const Key& priv,
              const std::vector<unsigned char>& extra) const
    {
        const unsigned char* blinds[] = {blind.data()};
        const unsigned char* ex = extra.empty() ? nullptr : extra.data();
        if (previous)
            return previous_rangeproof::Prove(E().ctx, nullptr, PreviousGens(), proof, len, nullptr, nullptr, nullptr, &v,
                                              nullptr, blinds, nullptr, 1, &zkp_generator_const_h, 64, nonce.data(),
                                              priv.data(), ex, extra.size(), nullptr);
        return zkp_bulletproof_rangeproof_prove(E().ctx, nullptr, E().gens, proof, len, nullptr, nullptr, nullptr, &v,
                                                nullptr, blinds, nullptr, 1, &zkp_generator_const_h, 64, nonce.data(),
                                                priv.data(), ex, extra.size(), nullptr);
    }

    int VerifyMulti(const unsigned char* const* proofs, size_t n, const zkp_pedersen_commitment* const* commits,
                    const zkp_generator* value_gens, const unsigned char* const* extras, const size_t* lens) const
    {
        if (previous)
            return previous_rangeproof::VerifyMulti(E().ctx, nullptr, PreviousGens(), proofs, n,
                                                    ZKP_BULLETPROOF_RANGEPROOF_SIZE, nullptr, commits, 1, 64,
                                                    value_gens, extras, lens);
        return zkp_bulletproof_rangeproof_verify_multi(E().ctx, nullptr, E().gens, proofs, n,
                                                       ZKP_BULLETPROOF_RANGEPROOF_SIZE, nullptr, commits, 1, 64,
                                                       value_gens, extras, lens);
    }
};

constexpr RangeProofImpl CURRENT{false}, PREVIOUS{true};

/** n proofs of one implementation, as the MWEB code verifies them (64 bytes of extra data each). */
struct ProofSet {
    std::vector<std::vector<unsigned char>> proofs;
    std::vector<zkp_pedersen_commitment> commits;
    std::vector<const unsigned char*> pp;
    std::vector<const zkp_pedersen_commitment*> cp;
    std::vector<zkp_generator> vg;
    std::vector<const unsigned char*> ep;
    std::vector<size_t> el;
    std::vector<unsigned char> extra = std::vector<unsigned char>(64, 0xab);
    RangeProofImpl impl;

    ProofSet(size_t n, RangeProofImpl which) : proofs(n), commits(n), vg(n, zkp_generator_const_h), impl(which)
    {
        for (size_t i = 0; i < n; ++i) {
            Key blind = MakeKey(i, 3), nonce = MakeKey(i, 4), priv = MakeKey(i, 5);
            uint64_t v = 1000 * i + 7;
            proofs[i].resize(ZKP_BULLETPROOF_RANGEPROOF_SIZE);
            size_t len = proofs[i].size();
            zkp_pedersen_commit(E().ctx, &commits[i], blind.data(), v, &zkp_generator_const_h, &zkp_generator_const_g);
            if (!impl.Prove(proofs[i].data(), &len, v, blind, nonce, priv, extra)) std::abort();
            pp.push_back(proofs[i].data());
            cp.push_back(&commits[i]);
            ep.push_back(extra.data());
            el.push_back(extra.size());
        }
        if (Verify() != 1) std::abort(); // also builds the generator tables once
    }

    /** All proofs in one call. */
    int Verify() const { return impl.VerifyMulti(pp.data(), proofs.size(), cp.data(), vg.data(), ep.data(), el.data()); }
    /** Proof i alone. */
    int VerifyOne(size_t i) const { return impl.VerifyMulti(&pp[i], 1, &cp[i], &vg[i], &ep[i], &el[i]); }
};

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/**
 * Proving one 64-bit value with the current implementation and with the previous one, in turn.
 * Iteration time = the current prover; "speedup" = previous / current (goal >= 1).
 */
void BM_RangeProofProveVsPrevious(benchmark::State& state)
{
    Key blind = MakeKey(9, 3), nonce = MakeKey(9, 4), priv = MakeKey(9, 5);
    const std::vector<unsigned char> extra(64, 0xab);
    std::vector<unsigned char> proof(ZKP_BULLETPROOF_RANGEPROOF_SIZE);
    double current = 0, previous = 0;
    for (auto _ : state) {
        for (const RangeProofImpl* impl : {&PREVIOUS, &CURRENT}) {
            size_t len = proof.size();
            const auto start = std::chrono::steady_clock::now();
            if (!impl->Prove(proof.data(), &len, 123456, blind, nonce, priv, extra)) state.SkipWithError("prove");
            const double t = Seconds(start);
            (impl->previous ? previous : current) += t;
            if (!impl->previous) state.SetIterationTime(t);
        }
    }
    const double n = double(state.iterations());
    state.counters["current_ms"] = 1e3 * current / n;
    state.counters["previous_ms"] = 1e3 * previous / n;
    state.counters["speedup"] = previous / current;
}

/**
 * One verify_multi call over n proofs, current and previous implementation in turn.
 * Iteration time = the current call; counters per proof; "speedup" = previous / current (goal >= 1).
 */
void BM_RangeProofVerifyVsPrevious(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const ProofSet current_set(n, CURRENT), previous_set(n, PREVIOUS);
    double current = 0, previous = 0;
    for (auto _ : state) {
        for (const ProofSet* set : {&previous_set, &current_set}) {
            const auto start = std::chrono::steady_clock::now();
            if (set->Verify() != 1) state.SkipWithError("verify_multi");
            const double t = Seconds(start);
            (set->impl.previous ? previous : current) += t;
            if (!set->impl.previous) state.SetIterationTime(t);
        }
    }
    const double proofs = double(state.iterations()) * double(n);
    state.counters["current_us_per_proof"] = 1e6 * current / proofs;
    state.counters["previous_us_per_proof"] = 1e6 * previous / proofs;
    state.counters["speedup"] = previous / current;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/**
 * n proofs verified one call each against one batch of the same n proofs, current implementation.
 * Iteration time = the batch; "ratio" = per-proof time of single calls / per-proof time in the batch (goal >= 1.5 at 100).
 */
void BM_RangeProofBatchVsSingle(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const ProofSet set(n, CURRENT);
    double batch_seconds = 0, single_seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i)
            if (set.VerifyOne(i) != 1) state.SkipWithError("verify");
        single_seconds += Seconds(start);
        start = std::chrono::steady_clock::now();
        if (set.Verify() != 1) state.SkipWithError("batch");
        const double batch = Seconds(start);
        batch_seconds += batch;
        state.SetIterationTime(batch);
    }
    const double proofs = double(state.iterations()) * double(n);
    state.counters["single_us"] = 1e6 * single_seconds / proofs;
    state.counters["batch_us"] = 1e6 * batch_seconds / proofs;
    state.counters["ratio"] = single_seconds / batch_seconds;
}

} // namespace

BENCHMARK(BM_SchnorrSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SchnorrVerify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SchnorrVerifyBatch)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidueJacobi);
BENCHMARK(BM_ResidueEulerModExp);
BENCHMARK(BM_SchnorrBatchVsSingle)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RangeProofProveVsPrevious)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RangeProofVerifyVsPrevious)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RangeProofBatchVsSingle)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime();
