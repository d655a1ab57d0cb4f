// Wallet records through the real record loader. The input is a sequence of
// records, each a length-prefixed key and a length-prefixed value (the
// serialized byte vectors of a wallet stream); they are written into a new
// in-memory Berkeley DB database and a wallet is loaded from it. Whatever the
// records hold, the load ends with a verdict, never an abort; a wallet that
// loads (fully or partly, as the node would go on with it) tops up its key
// pools from what it read.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <key.h>
#include <mw/models/crypto/Hash.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <streams.h>
#include <sync.h>
#include <util/system.h>
#include <wallet/bdb.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace wallet;

namespace {

using Bytes = std::vector<unsigned char>;
using RecordList = std::vector<std::pair<Bytes, Bytes>>;

CDataStream WalletStream(const Bytes& bytes)
{
    return CDataStream(MakeUCharSpan(bytes), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
}

/** The records of the input, up to its first incomplete one. */
RecordList ParseRecords(const uint8_t* data, size_t size)
{
    RecordList records;
    CDataStream s(Span<const uint8_t>(data, size), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    try {
        while (!s.empty()) {
            Bytes key, value;
            s >> key >> value;
            records.emplace_back(std::move(key), std::move(value));
        }
    } catch (const std::ios_base::failure&) {
    }
    return records;
}

Bytes Serialize(const RecordList& records)
{
    CDataStream s(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    for (const auto& [key, value] : records) s << key << value;
    return Bytes(s.begin(), s.end());
}

/** Every record of a database. */
RecordList ReadRecords(WalletDatabase& db)
{
    RecordList records;
    auto batch = db.NewBatch();
    WalkRecords(*batch, [&](CDataStream& key, CDataStream& value) {
        records.emplace_back(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
    }, [](const std::string&) {});
    return records;
}

/** The records of a new wallet with key pools of two keys that set made, on a mock database. */
RecordList WalletOf(const std::function<void(CWallet&)>& set)
{
    WalletOptions options;
    options.keypool_size = 2;
    CWallet w(nullptr, "seed", MakeMockBerkeleyWalletDatabase(), options);
    set(w);
    return ReadRecords(w.WalletDatabaseRef());
}

void Replace(RecordList& records, const std::string& kind, const Bytes& value)
{
    CDataStream prefix(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    prefix << kind;
    for (auto& [key, v] : records) {
        if (key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin())) {
            v = value;
            return;
        }
    }
}

/** True for a "walletdescriptor" record whose window or next index reaches past MAX_WINDOW. */
bool WindowTooWide(const Bytes& key, const Bytes& value)
{
    constexpr int32_t MAX_WINDOW = 4096;
    try {
        CDataStream k = WalletStream(key);
        std::string kind;
        k >> kind;
        if (kind != DBKeys::WALLETDESCRIPTOR) return false;
        CDataStream v = WalletStream(value);
        std::string text;
        uint64_t created;
        int32_t next_index, range_begin, range_end;
        v >> text >> created >> next_index >> range_begin >> range_end;
        return range_end > MAX_WINDOW || next_index > MAX_WINDOW;
    } catch (const std::ios_base::failure&) {
        return false;
    }
}

FuzzSeeds MakeSeeds()
{
    const RecordList descriptor = WalletOf([](CWallet& w) {
        w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
        LOCK(w.m_wallet_mutex);
        w.SetupDescriptorScriptPubKeyMans();
    });
    const RecordList legacy = WalletOf([](CWallet& w) {
        LOCK(w.m_wallet_mutex);
        w.RaiseMinVersion(FEATURE_LEVEL_LATEST);
        LegacyScriptPubKeyMan* spkm = w.MakeLegacyScriptPubKeyMan();
        FUZZ_ASSERT(spkm && spkm->SetupKeyGeneration());
    });

    // A cache entry whose key bytes are no point on the curve.
    RecordList bad_cache = descriptor;
    Bytes bad_xpub(BIP32_EXTKEY_SIZE, 0xff);
    bad_xpub[41] = 0x02;
    CDataStream bad(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    bad << bad_xpub;
    Replace(bad_cache, DBKeys::WALLETDESCRIPTORCACHE, Bytes(bad.begin(), bad.end()));

    // An encrypted key and no master key.
    RecordList sealed_only;
    CKey key;
    key.GenerateFresh(true);
    CDataStream ckey_key(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    ckey_key << DBKeys::CRYPTED_KEY << key.GetPubKey();
    CDataStream ckey_value(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    ckey_value << Bytes(48, 3);
    sealed_only.emplace_back(Bytes(ckey_key.begin(), ckey_key.end()), Bytes(ckey_value.begin(), ckey_value.end()));

    // Two records of one transaction with transparent parts, the second under a
    // foreign key and carrying MWEB information; and two MWEB-only records, the
    // second filed under the id the first one moves to.
    CMutableTransaction paying;
    paying.vin.resize(1);
    paying.vin[0].prevout.n = 5;
    paying.vout.emplace_back(1000, CScript() << OP_TRUE);
    paying.nLockTime = 5;
    const CTransactionRef paying_tx = MakeTransactionRef(paying);
    const auto mweb_id = [](uint8_t first) {
        std::vector<uint8_t> bytes(32, 0);
        bytes[0] = first;
        return mw::Hash(bytes);
    };
    const CWalletTx plain(nullptr, paying_tx);
    const CWalletTx tagged(nullptr, paying_tx, MWEB::WalletTxInfo(mweb_id(4)));
    CWalletTx first(nullptr, MakeTransactionRef(CMutableTransaction{}), MWEB::WalletTxInfo(mweb_id(4)));
    CWalletTx second(nullptr, MakeTransactionRef(CMutableTransaction{}), MWEB::WalletTxInfo(mweb_id(5)));
    first.m_order_pos = 0;
    second.m_order_pos = 1;
    const auto tx_record = [](const uint256& key, const CWalletTx& wtx) {
        CDataStream k(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        k << DBKeys::TX << key;
        CDataStream v(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        v << wtx;
        return std::make_pair(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
    };
    uint256 foreign;
    *foreign.begin() = 0x77;
    uint256 last;
    std::fill(last.begin(), last.end(), 0xff);
    const RecordList duplicate_tx{tx_record(plain.GetHash(), plain), tx_record(last, tagged)};
    const RecordList rekey_collision{tx_record(foreign, first), tx_record(first.GetHash(), second)};

    return {
        {"descriptor_wallet", Serialize(descriptor)},
        {"duplicate_tx", Serialize(duplicate_tx)},
        {"rekey_collision", Serialize(rekey_collision)},
        {"legacy_wallet", Serialize(legacy)},
        {"descriptor_bad_cache", Serialize(bad_cache)},
        {"crypted_key_only", Serialize(sealed_only)},
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    const RecordList records = ParseRecords(data, size);
    // A descriptor window is derived key by key when loaded and topped up, as
    // large as it is stored: wide ones cost time in proportion, and are left out.
    for (const auto& [key, value] : records) {
        if (WindowTooWide(key, value)) return 0;
    }

    std::unique_ptr<WalletDatabase> db = MakeMockBerkeleyWalletDatabase();
    {
        auto batch = db->NewBatch();
        for (const auto& [key, value] : records) {
            // A key given twice keeps its last value, as a rewritten record does.
            FUZZ_ASSERT(batch->WriteRaw(WalletStream(key), WalletStream(value)));
        }
    }
    CWallet wallet(nullptr, "fuzz", std::move(db));
    // An exception is an error the caller reports (a failed load); an abort is a finding.
    try {
        bool first_run = false;
        const DBErrors result = wallet.LoadWallet(first_run);
        if (!first_run && (result == DBErrors::Loaded || result == DBErrors::PartlyReadable)) {
            // A refill that fails to write is one more outcome of the input, not a finding.
            util::IgnoreResult(wallet.RefillKeyPools(1));
        }
    } catch (const std::exception&) {
    }
    return 0;
}
