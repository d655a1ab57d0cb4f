// Pays a legacy wallet one transaction per block until it is killed, telling
// its parent on standard output what the wallet has committed:
//   wallet_pay_crash_helper <bdb|sqlite> <wallet path> [addresses [descriptors]]
// A new file gets a fresh seed; an existing one is loaded and paid on from
// where it stopped. Each round takes a new receiving address, files a
// transaction paying it, stores its record and the new best block, then says
// "paid N <txid hex> <output script hex>". With "addresses" each round only
// hands out a labelled receiving address, as getnewaddress does, and says
// "address <address>" once the call returned it; the pool refills behind the
// calls. A new file made with "descriptors" is a descriptor wallet.
#include <wallet/test/crash_helper_util.h>

#include <chain.h>
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <hash.h>
#include <primitives/block.h>
#include <pubkey.h>
#include <script/standard.h>
#include <sync.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace wallet;
using namespace crash_helper;

int main(int argc, char** argv)
{
    if (const int code = StartHelper(argc, argv, 3, "<bdb|sqlite> <wallet path> [addresses]")) return code;
    const bool addresses_only = argc > 3 && std::string(argv[3]) == "addresses";
    const bool descriptors = argc > 4 && std::string(argv[4]) == "descriptors";
    if (!TieToParent()) return 1;

    const DatabaseKind kind = KindOf(argv[1]);
    const fs::path path = fs::PathFromString(argv[2]);
    StartRegtestEcc();
    ECCVerifyHandle verify;
    // Small pools: the top-ups while paying are part of what a kill may cut.
    WalletOptions wallet_options;
    wallet_options.keypool_size = 5;

    const bool exists = fs::exists(path);
    DatabaseOpenOptions options;
    options.required_kind = kind;
    options.must_exist = exists;
    auto db = OpenOrReport(path, options);
    if (!db) return 1;
    CWallet w(nullptr, "w", std::move(db), wallet_options);
    if (exists) {
        bool first_run = false;
        const DBErrors loaded = w.LoadWallet(first_run);
        if (loaded != DBErrors::Loaded) {
            std::fprintf(stderr, "load failed: %d\n", int(loaded));
            return 1;
        }
    } else if (descriptors) {
        w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
        LOCK(w.m_wallet_mutex);
        w.SetupDescriptorScriptPubKeyMans();
    } else {
        LOCK(w.m_wallet_mutex);
        w.RaiseMinVersion(FEATURE_LEVEL_LATEST);
        LegacyScriptPubKeyMan* spkm = w.MakeLegacyScriptPubKeyMan();
        if (!spkm || !spkm->SetupKeyGeneration()) return 1;
    }

    while (addresses_only) {
        const auto dest = w.NewReceiveDestination(OutputType::BECH32, "given");
        if (!dest) return 1;
        Say("address " + DestinationToString(*dest));
    }

    LOCK(w.m_wallet_mutex);
    for (int round = int(w.mapWallet.size());; ++round) {
        CTxDestination dest;
        std::string err;
        if (!w.ActiveScriptPubKeyMan(OutputType::BECH32, false)->GetNewDestination(OutputType::BECH32, dest, err)) return 1;
        const CScript script = ScriptForDestination(dest);

        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(Hash(std::to_string(round)), 0));
        mtx.vout.emplace_back(COIN + round, script);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        WalletBatch batch(w.WalletDatabaseRef());
        const int64_t order_pos = w.NextOrderPosition(&batch);
        if (!w.LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
                wtx.tx = tx;
                wtx.m_order_pos = order_pos;
                wtx.m_time_received = uint32_t(round);
                return true;
            })) {
            return 1;
        }
        if (!batch.StoreTx(w.mapWallet.at(tx->GetHash()))) return 1;
        CBlockLocator best;
        best.vHave.push_back(Hash(std::string("block ") + std::to_string(round)));
        if (!batch.StoreBestBlock(best)) return 1;
        Say("paid " + std::to_string(round) + " " + tx->GetHash().ToHexText() + " " + BytesToHex(MakeUCharSpan(script)));
    }
}
