// Legacy key pool top-up: 1000 keys in each of the three pools (receive,
// MWEB, change) of a new SQLite wallet through LegacyScriptPubKeyMan::TopUp,
// against its Raw twin that derives the same keys (one child derivation per
// key from the chain keys, the MWEB keys from the keychain) and writes the
// same records (key with metadata, HD chain, pool entry) in one atomic write.
// Compare TopUpLegacy with TopUpRawWrites of the same run (target: at most
// 1.5 times as long). TopUpRawWritesKeyCheck adds a sign-and-verify check per
// key, which a top-up replaced by one combined check of each run of keys.
// Creating the file and installing the seed are outside the timed part.
#include <chainparams.h>
#include <key.h>
#include <pubkey.h>
#include <random.h>
#include <test/util/ecc.h>
#include <test/util/tempdir.h>
#include <util/time.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/legacy_wallet_fixture.h>
#include <wallet/walletdb.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

constexpr unsigned int KEYS_PER_POOL = 1000;

void Setup()
{
    static const bool done = [] {
        SelectChainParams("regtest");
        EnsureEccStarted();
        return true;
    }();
    (void)done;
}

CKey SeedKey()
{
    std::vector<unsigned char> bytes(32);
    for (unsigned char i = 0; i < 32; ++i) bytes[i] = i + 1;
    CKey key;
    key.Set(bytes.begin(), bytes.end(), true);
    return key;
}

/** A new wallet with the fixed seed installed (and so its MWEB keychain). */
std::unique_ptr<wallet_test::LegacyWallet> NewSeededWallet(const fs::path& path)
{
    auto w = std::make_unique<wallet_test::LegacyWallet>(NewWalletDatabase(DatabaseKind::SQLite, path));
    w->storage->Initialise(0, FEATURE_LEVEL_LATEST);
    w->spkm->InstallHDSeed(w->spkm->DeriveNewSeed(SeedKey()));
    return w;
}

void Close(std::unique_ptr<wallet_test::LegacyWallet> w)
{
    w->spkm.reset();
    w->storage->WalletDatabaseRef().CloseStore();
}

void TopUpLegacy(benchmark::State& state)
{
    Setup();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        auto w = NewSeededWallet(dir.path() / ("w" + std::to_string(run++)));
        state.ResumeTiming();

        if (!w->spkm->TopUp(KEYS_PER_POOL)) throw std::runtime_error("top-up failed");

        state.PauseTiming();
        Close(std::move(w));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 3 * KEYS_PER_POOL);
}

/** The raw twin; with key_check each key also passes the sign-and-verify self-check that key generation makes. */
void RawTopUp(benchmark::State& state, bool key_check)
{
    Setup();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        auto w = NewSeededWallet(dir.path() / ("w" + std::to_string(run++)));
        const CKey seed = SeedKey();
        CHDChain chain = w->spkm->GetHDChain();
        const std::shared_ptr<mw::Keychain> keychain = w->spkm->MWEBKeychain();
        state.ResumeTiming();

        // The chain keys, once per purpose, as a top-up derives them.
        CExtKey master, account, chains[2];
        master.FromSeed(seed.begin(), seed.size());
        master.DeriveChild(account, 0x80000000);
        account.DeriveChild(chains[0], 0x80000000);
        account.DeriveChild(chains[1], 0x80000001);
        const CKeyID master_id = master.key.GetPubKey().GetID();

        {
        WalletBatch batch(w->storage->WalletDatabaseRef());
        if (!batch.BeginAtomicWrite()) throw std::runtime_error("no atomic write");
        int64_t pool_index = 0;
        const int64_t now = GetTime();
        for (const KeyPurpose purpose : {KeyPurpose::EXTERNAL, KeyPurpose::MWEB, KeyPurpose::INTERNAL}) {
            uint32_t& counter = GetChainCounter(chain, purpose);
            for (unsigned int i = 0; i < KEYS_PER_POOL; ++i) {
                CKeyMetadata meta(now);
                CKey key;
                if (purpose == KeyPurpose::MWEB) {
                    const SecretKey spend = keychain->GetSpendKey(counter);
                    key.Set(spend.data(), spend.data() + spend.size(), true);
                    meta.mweb_index = counter;
                    meta.hdKeypath = "x/" + std::to_string(counter);
                    meta.origin.path = {counter};
                } else {
                    const CExtKey& parent = chains[purpose == KeyPurpose::INTERNAL ? 1 : 0];
                    ChainCode code;
                    parent.key.Derive(key, code, counter | 0x80000000, parent.chaincode);
                    meta.hdKeypath = "m/0'/" + std::to_string(int(purpose)) + "'/" + std::to_string(counter) + "'";
                    meta.origin.path = {0x80000000, uint32_t(purpose) | 0x80000000, counter | 0x80000000};
                }
                ++counter;
                meta.seed_id = chain.seed_id;
                std::copy(master_id.begin(), master_id.begin() + 4, meta.origin.fingerprint);
                meta.fHasOrigin = true;
                const CPubKey pubkey = key.GetPubKey();
                if (key_check) {
                    uint256 hash;
                    FillRandomBytes(hash.begin(), hash.size());
                    std::vector<unsigned char> sig;
                    if (!key.Sign(hash, sig, /*grind=*/false) || !pubkey.Verify(hash, sig)) throw std::runtime_error("key check failed");
                }
                if (!batch.StoreHDChain(chain) || !batch.StoreKey(pubkey, key.GetPrivKey(), meta) ||
                    !batch.StorePoolEntry(++pool_index, CKeyPool(now, pubkey, purpose == KeyPurpose::INTERNAL, purpose == KeyPurpose::MWEB))) {
                    throw std::runtime_error("write failed");
                }
            }
        }
        if (!batch.CommitAtomicWrite()) throw std::runtime_error("commit failed");
        }

        state.PauseTiming();
        Close(std::move(w));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 3 * KEYS_PER_POOL);
}

void TopUpRawWrites(benchmark::State& state) { RawTopUp(state, false); }
void TopUpRawWritesKeyCheck(benchmark::State& state) { RawTopUp(state, true); }

} // namespace

BENCHMARK(TopUpLegacy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(TopUpRawWrites)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(TopUpRawWritesKeyCheck)->Unit(benchmark::kMillisecond)->Iterations(5);
