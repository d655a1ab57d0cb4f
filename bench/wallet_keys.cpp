// Wallet keys: the passphrase digest at the default 25000 rounds against
// 25000 bare SHA-512 computations of 64 bytes (the same work), and a
// descriptor manager rebuilding its 1000-index window from the stored cache
// of extended public keys against the bare expansion of the same indexes
// from that cache (the same derivations without the manager's indexes).
// Compare each benchmark with its Raw twin of the same run.
#include <chainparams.h>
#include <crypto/sha512.h>
#include <key.h>
#include <key_io.h>
#include <script/descriptor.h>
#include <wallet/crypter.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/walletoptions.h>

#include <test/util/ecc.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

constexpr unsigned int ROUNDS = 25000;
constexpr int WINDOW = 1000;

void Setup()
{
    static const bool done = [] {
        SelectChainParams("regtest");
        EnsureEccStarted();
        return true;
    }();
    (void)done;
}

void WalletPassphraseDigest(benchmark::State& state)
{
    const std::vector<unsigned char> salt(8, 7);
    const SecureString passphrase{"a passphrase of ordinary length"};
    unsigned char key[32];
    unsigned char iv[16];
    for (auto _ : state) {
        PassphraseDigestSHA512(salt, passphrase, ROUNDS, key, iv);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(WalletPassphraseDigest)->Unit(benchmark::kMillisecond);

void WalletPassphraseDigestRaw(benchmark::State& state)
{
    unsigned char digest[CSHA512::OUTPUT_SIZE] = {1};
    for (auto _ : state) {
        CSHA512 hasher;
        for (unsigned int i = 0; i < ROUNDS; ++i) hasher.Reset().Write(digest, sizeof(digest)).Finish(digest);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(WalletPassphraseDigestRaw)->Unit(benchmark::kMillisecond);

/** A wallet side that only answers what rebuilding a window asks. */
class NoFileStorage final : public WalletStorage
{
public:
    std::string DisplayName() const override { return "[bench]"; }
    WalletDatabase& WalletDatabaseRef() const override { throw std::logic_error("no database"); }
    bool IsWalletFlagSet(uint64_t flag) const override { return (flag & WALLET_FLAG_DESCRIPTORS) != 0; }
    void ClearBlankFlag(WalletBatch&) override {}
    bool CanSupportFeature(int) const override { return true; }
    void RaiseMinVersion(int, WalletBatch*) override {}
    const CKeyingMaterial& MasterKeyMaterial() const override { return m_key; }
    bool HasMasterKeys() const override { return false; }
    bool IsWalletLocked() const override { return false; }
    const WalletOptions& Options() const override { return m_options; }

private:
    CKeyingMaterial m_key;
    WalletOptions m_options;
};

struct Window {
    CExtKey master;
    std::shared_ptr<Descriptor> descriptor;
    DescriptorCache cache;
};

/** The default receiving descriptor of a wallet and the cache of a full window, made once. */
const Window& TheWindow()
{
    static const Window window = [] {
        Setup();
        Window w;
        const std::vector<unsigned char> seed(32, 0x42);
        w.master.FromSeed(seed.data(), seed.size());
        FlatSigningProvider keys;
        std::string error;
        w.descriptor = ParseDescriptorString("wpkh(" + ExtPrivKeyToString(w.master) + "/84'/1'/0'/0/*)", keys, error, false);
        if (!w.descriptor) throw std::runtime_error(error);
        for (int i = 0; i < WINDOW; ++i) {
            std::vector<DestinationAddr> scripts;
            FlatSigningProvider out;
            if (!w.descriptor->ExpandOutputs(i, keys, scripts, out, &w.cache)) throw std::runtime_error("derivation failed");
        }
        return w;
    }();
    return window;
}

void WalletDescriptorWindowFromCache(benchmark::State& state)
{
    const Window& w = TheWindow();
    NoFileStorage storage;
    for (auto _ : state) {
        DescriptorScriptPubKeyMan spkm(storage, WalletDescriptor(w.descriptor, 0, 0, WINDOW, 0));
        spkm.LoadCache(w.cache);
        benchmark::DoNotOptimize(spkm.KeyPoolEntryCount());
    }
}
BENCHMARK(WalletDescriptorWindowFromCache)->Unit(benchmark::kMillisecond);

void WalletDescriptorWindowFromCacheRaw(benchmark::State& state)
{
    const Window& w = TheWindow();
    for (auto _ : state) {
        for (int i = 0; i < WINDOW; ++i) {
            std::vector<DestinationAddr> scripts;
            FlatSigningProvider out;
            w.descriptor->ExpandOutputsFromCache(i, w.cache, scripts, out);
            benchmark::DoNotOptimize(scripts);
        }
    }
}
BENCHMARK(WalletDescriptorWindowFromCacheRaw)->Unit(benchmark::kMillisecond);

} // namespace
