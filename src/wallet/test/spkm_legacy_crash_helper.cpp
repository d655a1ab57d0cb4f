// Hands out keys of a legacy wallet and refills its pools until it is killed,
// telling its parent on standard output what it did, one line per step:
//   spkm_legacy_crash_helper <bdb|sqlite> <wallet path>
// A new file gets a fresh seed first ("seeded"). Each round says "start N",
// refills every pool to 1000 keys, says "done N", then hands out keys of all
// three purposes ("out <public key hex>" after each one is kept).
#include <wallet/test/crash_helper_util.h>

#include <chainparams.h>
#include <key.h>
#include <pubkey.h>
#include <sync.h>
#include <util/strencodings.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/legacy_wallet_fixture.h>

#include <cstdio>
#include <memory>
#include <string>
#include <variant>

using namespace wallet;
using namespace crash_helper;

namespace {

std::string Hex(const CPubKey& key) { return BytesToHex(Span<const unsigned char>(key.begin(), key.size())); }

} // namespace

int main(int argc, char** argv)
{
    if (const int code = StartHelper(argc, argv, 3, "<bdb|sqlite> <wallet path>")) return code;
    if (!TieToParent()) return 1;

    const DatabaseKind kind = KindOf(argv[1]);
    const fs::path path = fs::PathFromString(argv[2]);
    StartRegtestEcc();
    ECCVerifyHandle verify;

    const bool exists = fs::exists(path);
    DatabaseOpenOptions options;
    options.required_kind = kind;
    auto db = OpenOrReport(path, options);
    if (!db) return 1;
    wallet_test::LegacyWallet w(std::move(db));
    if (exists) {
        const auto summary = wallet_test::LoadLegacyRecords(*w.storage, *w.spkm);
        if (!summary.error.empty()) {
            std::fprintf(stderr, "load failed at %s\n", summary.error.c_str());
            return 1;
        }
    } else {
        w.storage->Initialise(0, FEATURE_LEVEL_LATEST);
        w.spkm->InstallHDSeed(w.spkm->GenerateNewSeed());
        Say("seeded");
    }

    for (int round = 0;; ++round) {
        Say("start " + std::to_string(round));
        if (!w.spkm->TopUp(1000)) return 1;
        Say("done " + std::to_string(round));
        for (int i = 0; i < 20; ++i) {
            CTxDestination dest;
            std::string err;
            if (!w.spkm->GetNewDestination(OutputType::BECH32, dest, err)) return 1;
            CPubKey key;
            if (!w.spkm->LookupPubKey(KeyIdFromKeyHash(std::get<WitnessV0KeyHash>(dest)), key)) return 1;
            Say("out " + Hex(key));

            int64_t index;
            CKeyPool entry;
            if (!w.spkm->ReserveNewDestination(OutputType::LEGACY, true, dest, index, entry)) return 1;
            w.spkm->KeepDestination(index, OutputType::LEGACY);
            Say("out " + Hex(entry.vchPubKey));

            if (!w.spkm->GetNewDestination(OutputType::MWEB, dest, err)) return 1;
            const PublicKey& spend = std::get<StealthAddress>(dest).B();
            Say("out " + BytesToHex(Span<const unsigned char>(spend.data(), spend.size())));
        }
    }
}
