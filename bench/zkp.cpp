// Benchmarks of the confidential-transaction primitives.
#include <zkp/internal.h>
#include <zkp/zkp.h>

#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
            if (!zkp_schnorrsig_sign(E().ctx, &sigs[i], nullptr, msgs[i].data(), sk.data(), nullptr, nullptr)) std::abort();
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

/** Value of the class given: 0 = zero, 1 = 2^64 - 1 (a constant-time call takes the same time for both). */
uint64_t ValueOfClass(int64_t cls) { return cls ? UINT64_MAX : 0; }

/** One Pedersen commitment (value generator H, blinding generator G), by value class. */
void BM_PedersenCommit(benchmark::State& state)
{
    const uint64_t v = ValueOfClass(state.range(0));
    zkp_pedersen_commitment c;
    uint32_t i = 0;
    for (auto _ : state) {
        const Key blind = MakeKey(i++, 6);
        if (!zkp_pedersen_commit(E().ctx, &c, blind.data(), v, &zkp_generator_const_h, &zkp_generator_const_g))
            state.SkipWithError("commit");
        benchmark::DoNotOptimize(c);
    }
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

/** One range proof (64 bytes of extra data, as the MWEB code proves) of a value of the class, on threads threads. */
void ProveLoop(benchmark::State& state, int value_class, size_t threads)
{
    const uint64_t v = ValueOfClass(value_class);
    const std::vector<unsigned char> extra(64, 0xab);
    std::vector<unsigned char> proof(ZKP_BULLETPROOF_RANGEPROOF_SIZE);
    const size_t previous = zkp_bulletproof_set_prover_threads(threads);
    uint32_t i = 0;
    const double cpu_start = ProcessCpuSeconds();
    for (auto _ : state) {
        const Key blind = MakeKey(i, 3), nonce = MakeKey(i, 4), priv = MakeKey(i, 5);
        ++i;
        const unsigned char* blinds[] = {blind.data()};
        size_t len = proof.size();
        if (!zkp_bulletproof_rangeproof_prove(E().ctx, nullptr, E().gens, proof.data(), &len, nullptr, nullptr, nullptr,
                                              &v, nullptr, blinds, nullptr, 1, &zkp_generator_const_h, 64, nonce.data(),
                                              priv.data(), extra.data(), extra.size(), nullptr))
            state.SkipWithError("prove");
    }
    // The processor time of every thread of the process, the workers' included.
    state.counters["process_cpu_ms"] = 1e3 * (ProcessCpuSeconds() - cpu_start) / double(state.iterations());
    (void)zkp_bulletproof_set_prover_threads(previous);
}

/** One range proof on the calling thread alone, by value class. */
void BM_RangeProofProve(benchmark::State& state) { ProveLoop(state, int(state.range(0)), 1); }

/** One range proof of the first value class shared out over the given number of threads, the calling one included
 *  ("Time" is the wall time, "process_cpu_ms" all threads' processor time). */
void BM_RangeProofProveThreads(benchmark::State& state) { ProveLoop(state, 0, size_t(state.range(0))); }

/** n proofs, as the MWEB code verifies them (64 bytes of extra data each). */
struct ProofSet {
    std::vector<std::vector<unsigned char>> proofs;
    std::vector<zkp_pedersen_commitment> commits;
    std::vector<const unsigned char*> pp;
    std::vector<const zkp_pedersen_commitment*> cp;
    std::vector<zkp_generator> vg;
    std::vector<const unsigned char*> ep;
    std::vector<size_t> el;
    std::vector<unsigned char> extra = std::vector<unsigned char>(64, 0xab);

    explicit ProofSet(size_t n) : proofs(n), commits(n), vg(n, zkp_generator_const_h)
    {
        for (size_t i = 0; i < n; ++i) {
            Key blind = MakeKey(i, 3), nonce = MakeKey(i, 4), priv = MakeKey(i, 5);
            uint64_t v = 1000 * i + 7;
            proofs[i].resize(ZKP_BULLETPROOF_RANGEPROOF_SIZE);
            size_t len = proofs[i].size();
            if (!zkp_pedersen_commit(E().ctx, &commits[i], blind.data(), v, &zkp_generator_const_h, &zkp_generator_const_g))
                std::abort();
            const unsigned char* blinds[] = {blind.data()};
            if (!zkp_bulletproof_rangeproof_prove(E().ctx, nullptr, E().gens, proofs[i].data(), &len, nullptr, nullptr,
                                                  nullptr, &v, nullptr, blinds, nullptr, 1, &zkp_generator_const_h, 64,
                                                  nonce.data(), priv.data(), extra.data(), extra.size(), nullptr))
                std::abort();
            pp.push_back(proofs[i].data());
            cp.push_back(&commits[i]);
            ep.push_back(extra.data());
            el.push_back(extra.size());
        }
        if (Verify() != 1) std::abort(); // also builds the generator tables once
    }

    /** All proofs in one call. */
    int Verify() const { return VerifyMulti(pp.data(), proofs.size(), cp.data(), vg.data(), ep.data(), el.data()); }
    /** Proof i alone. */
    int VerifyOne(size_t i) const { return VerifyMulti(&pp[i], 1, &cp[i], &vg[i], &ep[i], &el[i]); }

private:
    static int VerifyMulti(const unsigned char* const* proofs, size_t n, const zkp_pedersen_commitment* const* commits,
                           const zkp_generator* value_gens, const unsigned char* const* extras, const size_t* lens)
    {
        return zkp_bulletproof_rangeproof_verify_multi(E().ctx, nullptr, E().gens, proofs, n,
                                                       ZKP_BULLETPROOF_RANGEPROOF_SIZE, nullptr, commits, 1, 64,
                                                       value_gens, extras, lens);
    }
};

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/**
 * The prover's S over the 129 fixed points of one proof (G_0..G_63, H_0..H_63
 * and the blinding generator), secret scalars: the constant-time sum of every
 * window at once against one libsecp256k1 combination per window, alternated
 * in one run. Iteration time = the sum; "ratio" = the combinations' time / its.
 */
void BM_ProverBlindSumVsCombine(benchmark::State& state)
{
    using namespace zkp_detail;
    std::vector<Point> points;
    for (size_t i = 0; i < 2 * 64; ++i) {
        unsigned char xy[64];
        Point p;
        if (!BulletproofGenerator(E().gens, i < 64 ? i : 128 + (i - 64), xy) || !FromXY(p, xy)) std::abort();
        points.push_back(p);
    }
    points.push_back(GeneratorG());
    const SecretMsmTables tables(points);
    std::vector<Scalar> k;
    for (size_t i = 0; i < points.size(); ++i) k.push_back(Scalar::Reduce(MakeKey(uint32_t(i), 6).data()));
    double sum_seconds = 0, combine_seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const Point a = tables.MulToPublic(k);
        const double sum = Seconds(start);
        start = std::chrono::steady_clock::now();
        const Point b = tables.MulByCombine(k);
        combine_seconds += Seconds(start);
        sum_seconds += sum;
        state.SetIterationTime(sum);
        if (a.inf || b.inf || std::memcmp(&a.pk, &b.pk, sizeof(a.pk)) != 0) state.SkipWithError("sums differ");
    }
    const double n = double(state.iterations());
    state.counters["sum_us"] = 1e6 * sum_seconds / n;
    state.counters["combine_us"] = 1e6 * combine_seconds / n;
    state.counters["ratio"] = combine_seconds / sum_seconds;
}

/**
 * n proofs verified one call each against one batch of the same n proofs.
 * Iteration time = the batch; "ratio" = per-proof time of single calls / per-proof time in the batch (goal >= 1.5 at 100).
 */
void BM_RangeProofBatchVsSingle(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const ProofSet set(n);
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
    // Per-proof time in the batch as a share of one proof's own verification (goal <= 0.19 at 100).
    state.counters["batch_share"] = batch_seconds / single_seconds;
}

} // namespace

BENCHMARK(BM_SchnorrSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SchnorrVerify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SchnorrVerifyBatch)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidueJacobi);
BENCHMARK(BM_ResidueEulerModExp);
BENCHMARK(BM_SchnorrBatchVsSingle)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PedersenCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeProofProve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeProofProveThreads)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProverBlindSumVsCombine)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_RangeProofBatchVsSingle)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime();
