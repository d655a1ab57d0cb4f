// WalletBatch over real files of both kinds: every record kind written and
// read back, the writers' multi-record rules, counted writes and their sync,
// the idle flush, atomic writes, and failures through the failing double.
#include <wallet/test/wallet_test_util.h>

#include <chain.h>
#include <hash.h>
#include <key.h>
#include <mw/models/wallet/Coin.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <test/util/state_guards.h>
#include <test/util/wallet_db.h>
#include <util/time.h>
#include <wallet/bdb.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace wallet;
using wallet_test::HexOf;
using wallet_test::ReadAllRecords;
using wallet_test::Records;
using wallet_test::Ser;

namespace {

// All 32 bytes equal fill, so each sample secret is the same in every run and one stored under the
// wrong record shows up in a comparison.
SecretKey Secret(uint8_t fill) { return SecretKey(std::vector<uint8_t>(32, fill)); }

/** One value of every record kind, written by Write and checked by Check. */
struct Sample {
    // The four keys differ on purpose: storing an encrypted key erases the plain one of the same
    // public key, so a shared key would leave no "key" or "walletdescriptorkey" record to check.
    CKey key{KeyFromFill(1)};
    CKey crypted{KeyFromFill(2)};
    CKey desc_key{KeyFromFill(3)};
    CKey desc_crypted{KeyFromFill(4)};
    // Stored three times: with the plain key, with the encrypted key and with the watched script.
    // That is where the two "keymeta" records and the one "watchmeta" come from.
    CKeyMetadata meta{1650000000};
    CMasterKey master;
    CScript script{CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 7) << OP_EQUALVERIFY << OP_CHECKSIG};
    // Must not be empty: Check tells the emptied "bestblock" record from the full
    // "bestblock_nomerkle" one by these two hashes.
    CBlockLocator locator{std::vector<uint256>{uint256S("0a"), uint256S("0b")}};
    CKeyPool pool{1650000001, KeyFromFill(5).GetPubKey(), true, true};
    CHDChain chain;
    uint256 spk_id{uint256S("5f")};
    WalletDescriptor descriptor;
    CExtPubKey xpub;
    mw::Coin coin;
    CMutableTransaction mtx;
    // Used as the encrypted bytes of both crypted and desc_crypted. The batch stores such bytes as
    // given, so no real encryption is needed to compare them byte for byte.
    std::vector<unsigned char> secret{9, 8, 7, 6};

    // Fills in what the member initializers cannot express. It relies on key and script being set
    // already: the chain's seed id and the descriptor come from key, and the transaction pays to
    // script.
    Sample()
    {
        meta.hdKeypath = "m/0'/0'/1'";
        meta.mweb_index = 3;
        master.vchEncryptedKey.assign(48, 0x31);
        master.vchKeySalt.assign(8, 0x32);
        master.nDeriveIterations = 30000;
        chain.nExternalCounter = 11;
        chain.seed_id = key.GetPubKey().GetID();
        chain.mweb_scan_secret = Secret(0x21);
        FlatSigningProvider keys;
        std::string error;
        const CPubKey pub = key.GetPubKey();
        // A failed parse is not reported here. Check asserts that both the stored and the sample
        // descriptor exist before it compares their text.
        descriptor = WalletDescriptor(ParseDescriptorString("pkh(" + HexOf(std::string(pub.begin(), pub.end())) + ")", keys, error, false),
                                      1650000002, 0, 0, 0);
        CExtKey ext;
        // A fixed seed makes the extended public key the same in every run; one xpub serves both
        // cache records.
        const std::vector<unsigned char> seed(32, 0x33);
        ext.FromSeed(seed.data(), seed.size());
        xpub = ext.ToPublic();
        coin.address_index = 2;
        coin.amount = 777;
        // The output id is also the key of the coin's record: Check looks it up as 32 bytes of
        // 0x66.
        coin.output_id = mw::Hash(std::vector<uint8_t>(32, 0x66));
        coin.spend_key = Secret(0x67);
        mtx.vin.emplace_back(COutPoint(uint256S("c0ffee"), 0));
        mtx.vout.emplace_back(5000, script);
    }

    // Each writer gets values that Check can tell apart. The assertions return from Write alone
    // and not from the calling test, so after a failed store the test goes on and Check reports
    // the missing records as well.
    void Write(WalletBatch& batch) const
    {
        ASSERT_TRUE(batch.StoreName("addr1", "label one"));
        ASSERT_TRUE(batch.StorePurpose("addr1", "receive"));
        ASSERT_TRUE(batch.StoreDestData("addr1", "used", "p"));
        CWalletTx wtx(nullptr, MakeTransactionRef(mtx));
        // Check wants the position back in its own field and mapValue with the comment as its one
        // entry, so the position must not come back as an extra map entry.
        wtx.m_order_pos = 4;
        wtx.mapValue["comment"] = "c";
        ASSERT_TRUE(batch.StoreTx(wtx));
        ASSERT_TRUE(batch.StoreKey(key.GetPubKey(), key.GetPrivKey(), meta));
        ASSERT_TRUE(batch.StoreCryptedKey(crypted.GetPubKey(), secret, meta));
        ASSERT_TRUE(batch.StoreMasterKey(1, master));
        ASSERT_TRUE(batch.StoreScript(ScriptId(script), script));
        ASSERT_TRUE(batch.StoreWatchOnly(script, meta));
        ASSERT_TRUE(batch.StoreBestBlock(locator));
        ASSERT_TRUE(batch.StoreOrderPosNext(5));
        ASSERT_TRUE(batch.StorePoolEntry(7, pool));
        ASSERT_TRUE(batch.StoreMinVersion(169900));
        // One flag lies above bit 31 and one below, so a value cut to 32 bits anywhere on the way
        // would fail the comparison.
        ASSERT_TRUE(batch.StoreWalletFlags(WALLET_FLAG_DESCRIPTORS | (1ULL << 5)));
        ASSERT_TRUE(batch.StoreHDChain(chain));
        // The external and internal managers use different type numbers, 3 and 2. This lets Check
        // prove that the internal one was not also written under the external name.
        ASSERT_TRUE(batch.StoreActiveScriptPubKeyMan(3, spk_id, false));
        ASSERT_TRUE(batch.StoreActiveScriptPubKeyMan(2, spk_id, true));
        ASSERT_TRUE(batch.StoreDescriptor(spk_id, descriptor));
        ASSERT_TRUE(batch.StoreDescriptorKey(spk_id, desc_key.GetPubKey(), desc_key.GetPrivKey()));
        ASSERT_TRUE(batch.StoreDescriptorKeyRecord(spk_id, desc_crypted.GetPubKey(), secret));
        ASSERT_TRUE(batch.StoreParentXpubCache(xpub, spk_id, 0));
        ASSERT_TRUE(batch.StoreDerivedXpubCache(xpub, spk_id, 1, 9));
        ASSERT_TRUE(batch.StoreMWEBCoin(coin));
    }

    // Most reads go through the raw batch with keys built here, so a writer and a loader that
    // agree on a wrong key cannot hide it. Mismatches use EXPECT so that one bad record does not
    // stop the rest; the assertion guards the descriptor pointers that are dereferenced next.
    void Check(WalletBatch& wb) const
    {
        DatabaseBatch& b = wb.Batch();
        std::string text;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::NAME, std::string("addr1")), text));
        EXPECT_EQ(text, "label one");
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::PURPOSE, std::string("addr1")), text));
        EXPECT_EQ(text, "receive");
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::DESTDATA, std::make_pair(std::string("addr1"), std::string("used"))), text));
        EXPECT_EQ(text, "p");

        CWalletTx wtx(nullptr, nullptr);
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::TX, CTransaction(mtx).GetHash()), wtx));
        EXPECT_EQ(wtx.m_order_pos, 4);
        EXPECT_EQ(wtx.mapValue, (mapValue_t{{"comment", "c"}}));
        EXPECT_EQ(wtx.tx->GetHash(), CTransaction(mtx).GetHash());

        std::pair<CPrivKey, uint256> plain;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::KEY, key.GetPubKey()), plain));
        EXPECT_EQ(plain.first, key.GetPrivKey());
        const CPubKey pub = key.GetPubKey();
        // A plain key's checksum covers the public key followed by the private key, so the two are
        // joined in that order before hashing. The checksum of an encrypted key, below, covers the
        // encrypted bytes alone.
        std::vector<unsigned char> pub_priv(pub.begin(), pub.end());
        pub_priv.insert(pub_priv.end(), plain.first.begin(), plain.first.end());
        EXPECT_EQ(plain.second, Hash(pub_priv));

        std::pair<std::vector<unsigned char>, uint256> ckey;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::CRYPTED_KEY, crypted.GetPubKey()), ckey));
        EXPECT_EQ(ckey.first, secret);
        EXPECT_EQ(ckey.second, Hash(secret));

        CKeyMetadata m;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::KEYMETA, key.GetPubKey()), m));
        EXPECT_EQ(m.hdKeypath, meta.hdKeypath);
        EXPECT_EQ(m.mweb_index, meta.mweb_index);
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::WATCHMETA, script), m));
        EXPECT_EQ(m.nCreated, meta.nCreated);
        uint8_t watch = 0;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::WATCHS, script), watch));
        // The value is the character '1', byte 0x31, and not the number 1. The byte image of this
        // record in the round-trip test shows the same byte.
        EXPECT_EQ(watch, '1');

        CMasterKey mk;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::MASTER_KEY, uint32_t{1}), mk));
        EXPECT_EQ(mk.vchEncryptedKey, master.vchEncryptedKey);
        EXPECT_EQ(mk.nDeriveIterations, 30000u);
        CScript s;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::CSCRIPT, uint160(ScriptId(script))), s));
        EXPECT_EQ(s, script);

        CBlockLocator loc;
        EXPECT_TRUE(b.ReadRecord(DBKeys::BESTBLOCK, loc));
        EXPECT_TRUE(loc.vHave.empty()); // always stored empty
        // The loader has to go past the empty "bestblock" record and answer from
        // "bestblock_nomerkle". Since loc was just read as empty, the two hashes can come from
        // nowhere else.
        EXPECT_TRUE(wb.LoadBestBlock(loc));
        EXPECT_EQ(loc.vHave, locator.vHave);

        int64_t pos = 0;
        EXPECT_TRUE(b.ReadRecord(DBKeys::ORDERPOSNEXT, pos));
        EXPECT_EQ(pos, 5);
        CKeyPool p;
        EXPECT_TRUE(wb.LoadPoolEntry(7, p));
        EXPECT_EQ(p.vchPubKey, pool.vchPubKey);
        EXPECT_TRUE(p.fChange && p.fMweb && !p.fPreSplit);
        // An index that was never stored is a failed load, not an entry with default values.
        EXPECT_FALSE(wb.LoadPoolEntry(8, p));
        int32_t minversion = 0;
        EXPECT_TRUE(b.ReadRecord(DBKeys::MINVERSION, minversion));
        EXPECT_EQ(minversion, 169900);
        uint64_t flags = 0;
        EXPECT_TRUE(b.ReadRecord(DBKeys::FLAGS, flags));
        EXPECT_EQ(flags, WALLET_FLAG_DESCRIPTORS | (1ULL << 5));
        CHDChain c;
        EXPECT_TRUE(b.ReadRecord(DBKeys::HDCHAIN, c));
        EXPECT_EQ(c.nExternalCounter, 11u);
        EXPECT_EQ(c.mweb_scan_secret, chain.mweb_scan_secret);

        uint256 id;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::ACTIVEEXTERNALSPK, uint8_t{3}), id));
        EXPECT_EQ(id, spk_id);
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::ACTIVEINTERNALSPK, uint8_t{2}), id));
        EXPECT_FALSE(b.RecordExists(std::make_pair(DBKeys::ACTIVEEXTERNALSPK, uint8_t{2})));
        WalletDescriptor d;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::WALLETDESCRIPTOR, spk_id), d));
        ASSERT_TRUE(d.descriptor && descriptor.descriptor);
        EXPECT_EQ(d.descriptor->ToDescriptorString(), descriptor.descriptor->ToDescriptorString());
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(spk_id, desc_key.GetPubKey())), plain));
        EXPECT_EQ(plain.first, desc_key.GetPrivKey());
        std::vector<unsigned char> dck;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::WALLETDESCRIPTORCKEY, std::make_pair(spk_id, desc_crypted.GetPubKey())), dck));
        EXPECT_EQ(dck, secret);

        // The two cache kinds differ only by the 4 key bytes after the key-expression index.
        const std::string parent_key = Ser(DBKeys::WALLETDESCRIPTORCACHE, spk_id, uint32_t{0});
        const std::string derived_key = Ser(DBKeys::WALLETDESCRIPTORCACHE, spk_id, uint32_t{1}, uint32_t{9});
        // ReadRaw takes a key that is serialized already, so one loop serves both key lengths. The
        // value stays an undecoded stream because ReadDescriptorCacheValue does the decoding.
        for (const std::string& raw : {parent_key, derived_key}) {
            CDataStream value(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
            EXPECT_TRUE(b.ReadRaw(CDataStream(MakeUCharSpan(raw), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION), value));
            CExtPubKey read;
            EXPECT_TRUE(ReadDescriptorCacheValue(value, read));
            EXPECT_EQ(read, xpub);
        }

        mw::Coin read_coin;
        EXPECT_TRUE(b.ReadRecord(std::make_pair(DBKeys::MWEB_COIN, uint256(std::vector<unsigned char>(32, 0x66))), read_coin));
        EXPECT_EQ(read_coin.amount, 777);
        EXPECT_EQ(read_coin.spend_key, coin.spend_key);
    }
};

/** Record names of a set of raw records, in key order. */
std::multiset<std::string> Names(const Records& records)
{
    // A multiset, because some names occur more than once: a plain set would not notice a lost
    // second "keymeta" or "walletdescriptorcache" record.
    std::multiset<std::string> out;
    for (const auto& [key, value] : records) {
        // Each key begins with its record name as a length-prefixed string, so reading one string
        // is enough and the rest of the key is left unread.
        CDataStream s(MakeUCharSpan(key), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        std::string name;
        s >> name;
        out.insert(name);
    }
    return out;
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own to instantiate
// over the database kinds.
class WalletDbBatch : public wallet_test::WalletDbKindTest
{
};

} // namespace

// Runs each TEST_P of this suite once per kind. Googletest joins tests and instantiations when the
// program starts, so this may stand before the tests.
INSTANTIATE_TEST_SUITE_P(Kinds, WalletDbBatch, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

TEST_P(WalletDbBatch, EveryRecordKindRoundTrips)
{
    const Sample sample;
    {
        // The database goes out of scope before the file is loaded again, so Check reads what
        // reached the file and not what an open handle still holds.
        auto db = wallet_test::CreateDatabase(GetParam(), Dir() / "w");
        WalletBatch batch(*db);
        sample.Write(batch);
    }
    DatabaseOpenStatus status;
    bilingual_str error;
    auto db = wallet_test::LoadDatabase(Dir() / "w", status, error);
    ASSERT_TRUE(db) << error.original;
    // LoadDatabase was given a path and no kind, so this shows that it recognised the kind from
    // the file itself.
    EXPECT_EQ(db->KindName(), wallet_test::KindText(GetParam()));
    {
        WalletBatch batch(*db);
        sample.Check(batch);
    }

    const Records all = ReadAllRecords(*db);
    // Write makes 23 store calls. Four of them, for the plain key, the encrypted key, the watched
    // script and the best block, leave two records each: 19 + 4 * 2 = 27 names.
    std::multiset<std::string> expected{"name", "purpose", "destdata", "tx", "keymeta", "key", "keymeta", "ckey", "mkey",
                                        "cscript", "watchmeta", "watchs", "bestblock", "bestblock_nomerkle", "orderposnext",
                                        "pool", "minversion", "flags", "hdchain", "activeexternalspk", "activeinternalspk",
                                        "walletdescriptor", "walletdescriptorkey", "walletdescriptorckey",
                                        "walletdescriptorcache", "walletdescriptorcache", "mweb_coin"};
    // A Berkeley DB file gets its "version" record from the first batch.
    if (GetParam() == DatabaseKind::BerkeleyDB) expected.insert("version");
    EXPECT_EQ(Names(all), expected);

    // Byte images, assembled by hand.
    const std::vector<std::pair<std::string, std::string>> images{
        {"05666c616773", "2000000004000000"},                         // flags: bits 34 and 5
        {"0962657374626c6f636b", "e035030000"},                     // bestblock: version, no hashes
        {"0c6f72646572706f736e657874", "0500000000000000"},         // orderposnext
        {"0a6d696e76657273696f6e", "ac970200"},                     // minversion 169900
        {"046e616d65056164647231", "096c6162656c206f6e65"},         // name "addr1" = "label one"
        {"067761746368731976a914" + HexOf(std::string(20, '\x07')) + "88ac", "31"},
    };
    // A round trip would miss a format change made to writer and reader alike, and existing files
    // would then no longer load; fixed bytes catch it. Numbers are little-endian: 169900 is
    // 0x000297ac, stored as ac 97 02 00.
    for (const auto& [key, value] : images) {
        auto it = all.find(wallet_test::FromHex(key));
        ASSERT_NE(it, all.end()) << key;
        EXPECT_EQ(HexOf(it->second), value) << key;
    }
    if (GetParam() == DatabaseKind::BerkeleyDB) {
        EXPECT_EQ(HexOf(all.at(wallet_test::FromHex("0776657273696f6e"))), "e0350300");
    }
}

TEST_P(WalletDbBatch, WriterRules)
{
    auto db = wallet_test::CreateDatabase(GetParam(), Dir() / "w");
    WalletBatch batch(*db);
    // The raw view sits below the writers' rules. It shows what a call really left on file, and it
    // can set up states that the writers would not produce.
    DatabaseBatch& raw = batch.Batch();
    const CKey key = KeyFromFill(11);
    const CPubKey pub = key.GetPubKey();
    const CKeyMetadata meta(1);

    // A plain key whose metadata exists is refused, and no "key" appears.
    ASSERT_TRUE(batch.StoreKeyMetadata(meta, pub, true));
    // StoreKey writes the metadata first and does not overwrite it, so the record stored above
    // stops the call before the key is written. This refusal is no write failure, so the batch
    // stays usable.
    EXPECT_FALSE(batch.StoreKey(pub, key.GetPrivKey(), meta));
    EXPECT_FALSE(raw.RecordExists(std::make_pair(DBKeys::KEY, pub)));

    // An encrypted key replaces the plain one; storing it again keeps the stored bytes with the new checksum.
    const CKey other = KeyFromFill(12);
    ASSERT_TRUE(batch.StoreKey(other.GetPubKey(), other.GetPrivKey(), meta));
    const std::vector<unsigned char> first{1, 2, 3}, second{4, 5, 6, 7};
    // StoreKey has already stored metadata for this public key. Unlike StoreKey, StoreCryptedKey
    // is not refused because of it, which is what allows a plain key to be replaced.
    EXPECT_TRUE(batch.StoreCryptedKey(other.GetPubKey(), first, meta));
    EXPECT_FALSE(raw.RecordExists(std::make_pair(DBKeys::KEY, other.GetPubKey())));
    EXPECT_TRUE(batch.StoreCryptedKey(other.GetPubKey(), second, meta));
    std::pair<std::vector<unsigned char>, uint256> ckey;
    ASSERT_TRUE(raw.ReadRecord(std::make_pair(DBKeys::CRYPTED_KEY, other.GetPubKey()), ckey));
    EXPECT_EQ(ckey.first, first);
    EXPECT_EQ(ckey.second, Hash(second));

    // A descriptor's encrypted key removes its plain key; a second encrypted one is refused.
    const uint256 id = uint256S("77");
    // This public key already has a "keymeta" record from the first case. Descriptor keys are
    // stored under their own names together with the descriptor id, so that record does not get in
    // the way.
    ASSERT_TRUE(batch.StoreDescriptorKey(id, pub, key.GetPrivKey()));
    EXPECT_FALSE(batch.StoreDescriptorKey(id, pub, key.GetPrivKey()));
    EXPECT_TRUE(batch.StoreDescriptorKeyRecord(id, pub, first));
    EXPECT_FALSE(raw.RecordExists(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(id, pub))));
    // Differs from StoreCryptedKey above, which answers success when the encrypted record is there
    // already.
    EXPECT_FALSE(batch.StoreDescriptorKeyRecord(id, pub, second));

    // Dropping a watched script without metadata still removes "watchs".
    const CScript script = CScript() << OP_TRUE;
    ASSERT_TRUE(batch.StoreWatchOnly(script, meta));
    // Removes the metadata behind the writer's back. Erasing a missing record counts as success,
    // so DropWatchOnly goes on to "watchs"; an erasure that really fails would stop it there.
    ASSERT_TRUE(raw.EraseRecord(std::make_pair(DBKeys::WATCHMETA, script)));
    EXPECT_TRUE(batch.DropWatchOnly(script));
    EXPECT_FALSE(raw.RecordExists(std::make_pair(DBKeys::WATCHS, script)));

    EXPECT_TRUE(batch.StoreScript(ScriptId(script), script));
    // The id is the record's key, and that record exists by now, so the call is refused even
    // though the script differs.
    EXPECT_FALSE(batch.StoreScript(ScriptId(script), CScript() << OP_FALSE));

    // Raw operations: no overwrite keeps the value; erasing a missing key succeeds.
    EXPECT_TRUE(raw.WriteRecord(std::string("k"), std::string("one"), false));
    EXPECT_FALSE(raw.WriteRecord(std::string("k"), std::string("two"), false));
    std::string value;
    EXPECT_TRUE(raw.ReadRecord(std::string("k"), value));
    EXPECT_EQ(value, "one");
    EXPECT_TRUE(raw.EraseRecord(std::string("never written")));
    EXPECT_TRUE(batch.DropName("never written"));

    // With no atomic write open there is nothing to commit or abort, and both calls say so. A
    // second begin is refused as well but leaves the first one open, so the last abort still
    // succeeds.
    EXPECT_FALSE(batch.CommitAtomicWrite());
    EXPECT_FALSE(batch.AbortAtomicWrite());
    EXPECT_TRUE(batch.BeginAtomicWrite());
    EXPECT_FALSE(batch.BeginAtomicWrite());
    EXPECT_TRUE(batch.AbortAtomicWrite());
}

TEST_P(WalletDbBatch, AtomicWriteCommitsAllOrNothing)
{
    {
        auto db = wallet_test::CreateDatabase(GetParam(), Dir() / "w");
        {
            WalletBatch batch(*db);
            ASSERT_TRUE(batch.BeginAtomicWrite());
            ASSERT_TRUE(batch.StoreName("committed", "1"));
            ASSERT_TRUE(batch.StoreName("also committed", "2"));
            ASSERT_TRUE(batch.CommitAtomicWrite());
        }
        {
            WalletBatch batch(*db);
            // This batch both adds and erases a record and never commits. Its destruction has to
            // undo both: "dropped" must vanish and "committed" must come back.
            ASSERT_TRUE(batch.BeginAtomicWrite());
            ASSERT_TRUE(batch.StoreName("dropped", "3"));
            ASSERT_TRUE(batch.DropName("committed"));
            // Seen inside the transaction...
            EXPECT_TRUE(batch.Batch().RecordExists(std::make_pair(DBKeys::NAME, std::string("dropped"))));
        } // ...and gone with the batch that was dropped mid-write.
        if (GetParam() == DatabaseKind::SQLite) {
            EXPECT_TRUE(m_log.Contains("SQLiteBatch: Batch closed unexpectedly without the transaction being explicitly committed or aborted\n"));
        }
        WalletBatch batch(*db);
        EXPECT_FALSE(batch.Batch().RecordExists(std::make_pair(DBKeys::NAME, std::string("dropped"))));
        EXPECT_TRUE(batch.Batch().RecordExists(std::make_pair(DBKeys::NAME, std::string("committed"))));
    }
    // The same after the file was closed and opened again.
    DatabaseOpenStatus status;
    bilingual_str error;
    auto db = wallet_test::LoadDatabase(Dir() / "w", status, error);
    ASSERT_TRUE(db) << error.original;
    const Records all = ReadAllRecords(*db);
    EXPECT_EQ(all.count(Ser(DBKeys::NAME, std::string("dropped"))), 0u);
    EXPECT_EQ(all.count(Ser(DBKeys::NAME, std::string("committed"))), 1u);
    EXPECT_EQ(all.count(Ser(DBKeys::NAME, std::string("also committed"))), 1u);
}

// The writes of a durable run, made through batches that close inside it
// (one of them with an atomic write of its own, one with a write it never
// committed), are all kept and still there after the file is opened again.
// Runs nest: an SQLite run is one transaction, which the end of an inner run
// leaves open (a batch cannot begin an atomic write of its own) and the
// outermost end commits (now it can).
TEST_P(WalletDbBatch, DurableRunKeepsTheWritesOfItsBatches)
{
    // Probes whether a transaction is already open on the database. A begin that succeeds is
    // aborted at once, so the probe leaves nothing behind. SQLite does not nest plain
    // transactions, so during a run the begin fails there.
    const auto can_begin_atomic_write = [](WalletDatabase& db) {
        WalletBatch batch(db);
        if (!batch.BeginAtomicWrite()) return false;
        EXPECT_TRUE(batch.AbortAtomicWrite());
        return true;
    };
    const bool sqlite = GetParam() == DatabaseKind::SQLite;
    {
        auto db = wallet_test::CreateDatabase(GetParam(), Dir() / "w");
        DurableRun outer(*db);
        {
            WalletBatch batch(*db);
            ASSERT_TRUE(batch.StoreName("first", "1"));
        }
        {
            // Runs nest: only the outermost end makes the writes durable.
            DurableRun inner(*db);
            WalletBatch batch(*db);
            // The answer depends on the kind. Inside an SQLite run the begin is refused and the
            // name simply joins the run's transaction; where it succeeds, the batch must commit,
            // or the write would be lost when the batch closes.
            const bool atomic = batch.BeginAtomicWrite();
            ASSERT_TRUE(batch.StoreName("atomic", "2"));
            if (atomic) {
                ASSERT_TRUE(batch.CommitAtomicWrite());
            }
            EXPECT_TRUE(inner.End());
        }
        EXPECT_EQ(can_begin_atomic_write(*db), !sqlite) << "the inner end left the outer run";
        {
            WalletBatch batch(*db);
            ASSERT_TRUE(batch.StoreName("last", "3"));
            // Erases a record that an earlier batch of the same run wrote. Its absence after
            // reopening shows that the run keeps erasures as well as writes, and in their order.
            ASSERT_TRUE(batch.DropName("first"));
        }
        {
            WalletBatch reader(*db);
            // A new batch sees the run's writes before the outermost end has made them durable.
            EXPECT_TRUE(reader.Batch().RecordExists(std::make_pair(DBKeys::NAME, std::string("atomic"))));
        }
        EXPECT_TRUE(outer.End());
        EXPECT_TRUE(can_begin_atomic_write(*db)) << "the outermost end left the run's writes uncommitted";
        // A run ends once.
        EXPECT_FALSE(outer.End());
    }
    DatabaseOpenStatus status;
    bilingual_str error;
    auto db = wallet_test::LoadDatabase(Dir() / "w", status, error);
    ASSERT_TRUE(db) << error.original;
    const Records all = ReadAllRecords(*db);
    EXPECT_EQ(all.count(Ser(DBKeys::NAME, std::string("first"))), 0u);
    EXPECT_EQ(all.count(Ser(DBKeys::NAME, std::string("atomic"))), 1u);
    EXPECT_EQ(all.count(Ser(DBKeys::NAME, std::string("last"))), 1u);
    // A batch closing inside the run must not take the run's transaction for one it left open
    // itself; it would then log this line and roll the run back.
    EXPECT_FALSE(m_log.Contains("SQLiteBatch: Batch closed unexpectedly"));
}

TEST_P(WalletDbBatch, EveryThousandthCountedWriteSyncsItsBatch)
{
    // The double is used here for its count of syncs as well as for the failure.
    FailingWalletDatabase db(wallet_test::CreateDatabase(GetParam(), Dir() / "w"));
    WalletBatch a(db);
    WalletBatch b(db);
    // The same record is written over and over: the counter counts successful operations, not
    // distinct records.
    for (int i = 0; i < 997; ++i) ASSERT_TRUE(a.StoreOrderPosNext(i));
    // Failed writes and loads are not counted; erasing a missing record is.
    db.FailCall(FailingWalletDatabase::Op::WRITE, 1);
    EXPECT_FALSE(a.StoreOrderPosNext(-1));
    db.Heal();
    CKeyPool pool;
    EXPECT_FALSE(a.LoadPoolEntry(1, pool));
    EXPECT_TRUE(a.DropName("missing"));
    // 997 stores and one erasure make 998. The failed store and the failed load added nothing.
    EXPECT_EQ(db.update_counter, 998u);
    ASSERT_TRUE(a.StoreName("x", "y"));
    EXPECT_EQ(db.Syncs(), 0);
    // The 1000th write syncs the batch that made it.
    ASSERT_TRUE(b.StoreName("z", "w"));
    EXPECT_EQ(db.update_counter, 1000u);
    EXPECT_EQ(db.Syncs(), 1);
    ASSERT_TRUE(a.StoreName("x", "again"));
    EXPECT_EQ(db.Syncs(), 1);
}

TEST_P(WalletDbBatch, FailuresThroughTheDouble)
{
    FailingWalletDatabase db(wallet_test::CreateDatabase(GetParam(), Dir() / "w"));
    WalletBatch batch(db);
    const CKey key = KeyFromFill(21);
    const CKeyMetadata meta(1);
    using Op = FailingWalletDatabase::Op;

    // The metadata write fails: no key record follows. Every failure below
    // latches the database's write failure; Heal stands for loading it again.
    db.FailCall(Op::WRITE, 1);
    // The failing call number is counted from FailCall. StoreKey writes the metadata first and the
    // key second, so call 1 is the metadata.
    EXPECT_FALSE(batch.StoreKey(key.GetPubKey(), key.GetPrivKey(), meta));
    EXPECT_FALSE(batch.Batch().RecordExists(std::make_pair(DBKeys::KEY, key.GetPubKey())));
    EXPECT_TRUE(batch.WriteFailed());
    db.Heal();

    // The plain key's erasure after an encrypted one does not decide the result.
    db.FailCall(Op::ERASE, 1);
    // The encrypted key is stored by the time the erasure fails, so the call reports success. The
    // latch is set all the same, and a caller that looks at the result alone would not learn of
    // it. No plain key exists here, so the erasure is attempted whether or not there is one.
    EXPECT_TRUE(batch.StoreCryptedKey(key.GetPubKey(), {1, 2}, meta));
    EXPECT_TRUE(batch.WriteFailed());
    db.Heal();
    // A failing "watchmeta" erasure stops DropWatchOnly before "watchs".
    const CScript script = CScript() << OP_TRUE;
    ASSERT_TRUE(batch.StoreWatchOnly(script, meta));
    db.FailCall(Op::ERASE, 1);
    EXPECT_FALSE(batch.DropWatchOnly(script));
    EXPECT_TRUE(batch.Batch().RecordExists(std::make_pair(DBKeys::WATCHS, script)));
    db.Heal();
    // "bestblock_nomerkle" decides; a failed "bestblock" before it refuses it.
    db.FailCall(Op::WRITE, 2);
    // StoreBestBlock writes "bestblock" and then "bestblock_nomerkle", so call 2 fails the second
    // record and call 1, in the next case, the first.
    EXPECT_FALSE(batch.StoreBestBlock(CBlockLocator({uint256S("02")})));
    db.Heal();
    db.FailCall(Op::WRITE, 1);
    EXPECT_FALSE(batch.StoreBestBlock(CBlockLocator({uint256S("01")})));
    db.Heal();

    // A commit that fails leaves nothing of the atomic write.
    ASSERT_TRUE(batch.BeginAtomicWrite());
    ASSERT_TRUE(batch.StoreName("in txn", "1"));
    db.FailCall(Op::COMMIT, 1);
    EXPECT_FALSE(batch.CommitAtomicWrite());
    // An abort is still accepted after the failed commit, although the write failure is latched.
    // The last check is a read, which the latch does not refuse, so no Heal is needed.
    EXPECT_TRUE(batch.AbortAtomicWrite());
    EXPECT_FALSE(batch.Batch().RecordExists(std::make_pair(DBKeys::NAME, std::string("in txn"))));
}

// After a failed write every write, erasure and commit of the database is
// refused with the write error, in every batch, and reaches no record; reads
// go on. A record kept from being overwritten because it is there latches nothing.
TEST_P(WalletDbBatch, AFailedWriteRefusesEveryLaterOne)
{
    FailingWalletDatabase db(wallet_test::CreateDatabase(GetParam(), Dir() / "w"));
    WalletBatch a(db);
    ASSERT_TRUE(a.StoreName("kept", "1"));
    const CKey key = KeyFromFill(22);
    ASSERT_TRUE(a.StoreKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1)));
    // Refused because the key's metadata is there already, not because a write went wrong. The
    // latch must stay clear, and the next store proves that it does.
    EXPECT_FALSE(a.StoreKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1)));
    EXPECT_FALSE(a.WriteFailed());
    ASSERT_TRUE(a.StoreName("after an existing key", "1"));

    db.FailCall(FailingWalletDatabase::Op::WRITE, 1);
    const auto failed = a.StoreName("failed", "1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(util::ErrorString(failed).original, WALLET_WRITE_FAILED);
    EXPECT_TRUE(db.WriteFailed());

    // Opened after the failure and never failed itself, yet refused like a: the latch lives in the
    // database, not in the batch.
    WalletBatch b(db);
    // The double counts the calls that reach it. Equal counts after the loop show that refused
    // operations were stopped before the file, not tried and failed again.
    const int writes = db.Calls(FailingWalletDatabase::Op::WRITE);
    const int erasures = db.Calls(FailingWalletDatabase::Op::ERASE);
    const int commits = db.Calls(FailingWalletDatabase::Op::COMMIT);
    for (WalletBatch* batch : {&a, &b}) {
        // The list is built first, so all three operations have run before the first result is
        // checked.
        for (const util::Result<void>& refused : {batch->StoreName("refused", "1"), batch->DropName("kept"), batch->StoreOrderPosNext(7)}) {
            ASSERT_FALSE(refused);
            EXPECT_EQ(util::ErrorString(refused).original, WALLET_WRITE_FAILED);
        }
        // Beginning an atomic write is still allowed after the failure; the refusal comes at the
        // store and at the commit.
        ASSERT_TRUE(batch->BeginAtomicWrite());
        EXPECT_FALSE(batch->StoreName("in txn", "1"));
        EXPECT_FALSE(batch->CommitAtomicWrite());
    }
    EXPECT_EQ(db.Calls(FailingWalletDatabase::Op::WRITE), writes);
    EXPECT_EQ(db.Calls(FailingWalletDatabase::Op::ERASE), erasures);
    EXPECT_EQ(db.Calls(FailingWalletDatabase::Op::COMMIT), commits);
    std::string label;
    // Both batches tried to drop this name, so finding its old value shows that the erasures were
    // refused and that reads still work.
    EXPECT_TRUE(b.Batch().ReadRecord(std::make_pair(DBKeys::NAME, std::string("kept")), label));
    EXPECT_EQ(label, "1");
    for (const char* absent : {"failed", "refused", "in txn"}) {
        EXPECT_FALSE(b.Batch().RecordExists(std::make_pair(DBKeys::NAME, std::string(absent)))) << absent;
    }
    // A run of writes over the latched database is not whole.
    DurableRun run(db);
    // Nothing was written inside this run. A failure latched before it began is enough to make its
    // end report false.
    EXPECT_FALSE(run.End());
}

// Not run per kind: these tests look at Berkeley DB's own reference count, handle and environment.
class WalletDbFlush : public wallet_test::WalletDbFixture
{
};

TEST_F(WalletDbFlush, IdleDatabaseFlushesAfterTwoQuietSeconds)
{
    MockTimeGuard clock(1700000000);
    auto owned = wallet_test::CreateDatabase(DatabaseKind::BerkeleyDB, Dir() / "w");
    auto& db = static_cast<BerkeleyDatabase&>(*owned);
    WalletDatabase* const list[] = {&db};
    // The idle check goes by the mocked clock, so the time is set before each pass and the test
    // never has to sleep.
    auto pass_at = [&](int64_t t) {
        SetMockTime(t);
        FlushIdleWalletDatabases(list);
    };
    { EXPECT_TRUE(WalletBatch(db).StoreName("a", "b")); }
    // A count of 0 means open with no batch using it, and -1 means flushed and closed. The
    // temporary batch must be gone by now, since a database in use is not idle.
    ASSERT_EQ(db.m_refcount, 0);

    pass_at(1700000000); // sees the new counter
    pass_at(1700000001);
    EXPECT_EQ(db.m_refcount, 0) << "flushed after one quiet second";
    pass_at(1700000002);
    EXPECT_EQ(db.m_refcount, -1) << "not flushed after two quiet seconds";
    EXPECT_EQ(db.last_flushed_counter, db.update_counter.load());
    EXPECT_FALSE(db.m_db);

    // Nothing written since: no second flush, even with a batch opened and closed.
    { WalletBatch batch(db); }
    // Opening the batch took the count from -1 back to 0 but left the update counter alone. The
    // pass eight seconds after the flush therefore finds nothing new to write out.
    ASSERT_EQ(db.m_refcount, 0);
    pass_at(1700000010);
    EXPECT_EQ(db.m_refcount, 0);

    // A new write is flushed two seconds after the pass that saw it.
    { EXPECT_TRUE(WalletBatch(db).StoreName("c", "d")); }
    // The quiet time runs from the pass that notices the write, not from the write itself. The
    // write happened at ...010 and is noticed at ...011, so the pass at ...012 is still too early
    // and the one at ...013 flushes.
    pass_at(1700000011);
    pass_at(1700000012);
    EXPECT_EQ(db.m_refcount, 0);
    pass_at(1700000013);
    EXPECT_EQ(db.m_refcount, -1);
}

TEST_F(WalletDbFlush, FlushIfIdleWaitsForEveryDatabaseOfTheEnvironment)
{
    // Two data files in one directory share one environment.
    for (const char* name : {"a", "b"}) {
        auto db = wallet_test::CreateDatabase(DatabaseKind::BerkeleyDB, Dir() / name);
        EXPECT_TRUE(WalletBatch(*db).StoreName(name, name));
        // Each database is created in a directory of its own, so its file is closed before it is
        // moved next to the other one.
        db->CloseStore();
    }
    fs::create_directories(Dir() / "shared");
    fs::rename(Dir() / "a" / "wallet.dat", Dir() / "shared" / "a.dat");
    fs::rename(Dir() / "b" / "wallet.dat", Dir() / "shared" / "b.dat");
    DatabaseOpenStatus status;
    bilingual_str error;
    auto a = wallet_test::LoadDatabase(Dir() / "shared" / "a.dat", status, error);
    ASSERT_TRUE(a) << error.original;
    auto b = wallet_test::LoadDatabase(Dir() / "shared" / "b.dat", status, error);
    ASSERT_TRUE(b) << error.original;
    // The premise of the test: with separate environments, a batch on b could not hold back a
    // flush of a.
    EXPECT_EQ(static_cast<BerkeleyDatabase&>(*a).m_env, static_cast<BerkeleyDatabase&>(*b).m_env);

    {
        WalletBatch open_on_b(*b);
        // The database a has no batch open; the one on b alone is enough to refuse the flush.
        EXPECT_FALSE(a->FlushIfIdle());
    }
    // Succeeds as soon as the batch on b is gone: FlushIfIdle itself waits for no quiet seconds.
    EXPECT_TRUE(a->FlushIfIdle());
    EXPECT_FALSE(a->FlushIfIdle()) << "flushed twice with nothing opened between";
    { WalletBatch reopen(*a); }
    // Opening a batch is enough to make a flush possible again, even with nothing written. The
    // timed pass in the test above differs: it also wants a changed update counter.
    EXPECT_TRUE(a->FlushIfIdle());
}
