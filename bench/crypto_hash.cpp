// Hash throughput: SHA-256 streaming, double SHA-256 of 64-byte inputs per
// routine, the scrypt proof-of-work hash, BLAKE3 and SipHash.

#include <crypto/blake3_hasher.h>
#include <crypto/scrypt.h>
#include <crypto/sha256.h>
#include <crypto/siphash.h>
#include <hash.h>
#include <uint256.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times several hash functions on fixed-size inputs. The streaming and Merkle-level benchmarks go
// through the process-wide SHA-256 selection, which RoutineScope replaces and later restores. The
// RunD64 group calls one routine directly instead, after Has has confirmed that the processor
// supports it. The scrypt and SipHash loops feed each result into the next call, so the calls
// cannot overlap or be folded together.
constexpr uint32_t ECX_SSE41 = 1u << 19, ECX_OSXSAVE = 1u << 27, ECX_AVX = 1u << 28;
// These are bits of CPUID leaf 7, register EBX; the ones above belong to leaf 1, register ECX.
constexpr uint32_t EBX_AVX2 = 1u << 5, EBX_SHA = 1u << 29;

bool Has(uint32_t ecx, uint32_t ebx, bool avx_state = false)
{
    const Sha256CpuFeatures f = ReadSha256CpuFeatures();
    // All requested bits must be set, and a mask of 0 passes. Bits 1 and 2 of XCR0 show that the
    // operating system saves the SSE and AVX registers; without that, AVX instructions fault even
    // on a processor that has them.
    return (f.leaf1_ecx & ecx) == ecx && (f.leaf7_ebx & ebx) == ebx && (!avx_state || (f.xcr0 & 6) == 6);
}

/** Installs the portable routines (arg 0) or the detected ones (arg 1) for one benchmark. */
struct RoutineScope {
    // Initialized before the constructor body runs, so it captures the selection in force before
    // the change.
    Sha256Selection saved = CurrentSha256Selection();
    explicit RoutineScope(bool detected)
    {
        if (detected) {
            SHA256AutoDetect();
        } else {
            // Only the two portable routines are filled in; the other members keep their defaults.
            Sha256Selection portable;
            portable.compress = Sha256CompressPortable;
            portable.d64x1 = Sha256d64Portable;
            InstallSha256Routines(portable);
        }
    }
    // Puts the earlier selection back so that later benchmarks do not inherit this one's routines.
    ~RoutineScope() { InstallSha256Routines(saved); }
};

void Sha256Stream16K(benchmark::State& state)
{
    RoutineScope scope(state.range(0) != 0);
    // Read after the scope has installed its routines. If detection ends up with the portable
    // compression function, the label says so instead of claiming a detected one.
    state.SetLabel(state.range(0) ? CurrentSha256Selection().compress == Sha256CompressPortable ? "standard" : "detected" : "portable");
    std::vector<unsigned char> data(16384, 0x5a);
    unsigned char out[32];
    for (auto _ : state) {
        CDigestSHA256().Write(data.data(), data.size()).Finish(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(Sha256Stream16K)->Arg(0)->Arg(1);

/** Double SHA-256 of 64-byte inputs through one routine of `lanes` inputs per call. */
void RunD64(benchmark::State& state, Sha256d64Fn fn, size_t lanes, bool available)
{
    // Must come before the first call, as running an unsupported instruction would end the whole
    // process.
    if (!available) {
        state.SkipWithError("processor lacks the features of this routine");
        return;
    }
    // Each lane reads 64 bytes and writes 32, so eight lanes need 512 bytes in and 256 out.
    std::vector<unsigned char> in(64 * lanes, 0x33), out(32 * lanes);
    for (auto _ : state) {
        fn(out.data(), in.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts inputs rather than calls, which makes routines with different lane counts comparable.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lanes));
}

void Sha256d64Portable1(benchmark::State& s) { RunD64(s, Sha256d64Portable, 1, true); }
void Sha256d64Sse4x1(benchmark::State& s) { RunD64(s, Sha256d64FromCompress<Sha256CompressSse4>, 1, Has(ECX_SSE41, 0)); }
void Sha256d64Sse41x4(benchmark::State& s) { RunD64(s, Sha256d64x4Sse41, 4, Has(ECX_SSE41, 0)); }
// Asks for the register-state check as well, because this routine uses AVX registers.
void Sha256d64Avx2x8(benchmark::State& s) { RunD64(s, Sha256d64EightWayAvx2, 8, Has(ECX_SSE41 | ECX_OSXSAVE | ECX_AVX, EBX_AVX2, true)); }
void Sha256d64ShaNix1(benchmark::State& s) { RunD64(s, Sha256d64FromCompress<Sha256TransformShaNi>, 1, Has(ECX_SSE41, EBX_SHA)); }
void Sha256d64ShaNix2(benchmark::State& s) { RunD64(s, Sha256d64TwoWayShaNi, 2, Has(ECX_SSE41, EBX_SHA)); }
BENCHMARK(Sha256d64Portable1);
BENCHMARK(Sha256d64Sse4x1);
BENCHMARK(Sha256d64Sse41x4);
BENCHMARK(Sha256d64Avx2x8);
BENCHMARK(Sha256d64ShaNix1);
BENCHMARK(Sha256d64ShaNix2);

/** A Merkle level of 1024 inputs through Sha256dBlocks64 with the portable or detected routines. */
void Sha256dBlocks64x1024(benchmark::State& state)
{
    RoutineScope scope(state.range(0) != 0);
    std::vector<unsigned char> in(64 * 1024, 0x77), out(32 * 1024);
    for (auto _ : state) {
        Sha256dBlocks64(out.data(), in.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(Sha256dBlocks64x1024)->Arg(0)->Arg(1);

void ScryptHeaderHashOneCore(benchmark::State& state)
{
    unsigned char header[80], out[32];
    for (int i = 0; i < 80; ++i) header[i] = (unsigned char)(i * 7);
    for (auto _ : state) {
        ScryptHeaderHash(header, out);
        // Byte 76 is the first of the four nonce bytes that end the 80-byte header.
        header[76] = out[0]; // vary the nonce
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(ScryptHeaderHashOneCore);

void Blake3(benchmark::State& state)
{
    std::vector<unsigned char> data(size_t(state.range(0)), 0x11);
    unsigned char out[32];
    for (auto _ : state) {
        Blake3Digest32(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// One 64-byte block, then 16 and 1024 chunks of 1024 bytes, the larger sizes leaving room for
// hashing chunks in parallel.
BENCHMARK(Blake3)->Arg(64)->Arg(16384)->Arg(1 << 20);

void SipHash256Uint256(benchmark::State& state)
{
    uint256 v;
    uint64_t acc = 0;
    for (auto _ : state) {
        // The running sum serves as the second key half, which ties each call to the one before;
        // it may wrap, being unsigned.
        acc += SipHash256(0x0706050403020100ULL, acc, v);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(SipHash256Uint256);

void SipHasher64Bytes(benchmark::State& state)
{
    unsigned char data[64] = {1};
    uint64_t acc = 0;
    for (auto _ : state) {
        acc += CSipHasher(acc, 0x0f0e0d0c0b0a0908ULL).Write(data, sizeof(data)).Finish();
        benchmark::DoNotOptimize(acc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(SipHasher64Bytes);

} // namespace
