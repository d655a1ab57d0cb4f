// Reading a wallet file back into a wallet: the loader's verdicts over real
// files of both kinds, its repairs, and the registry, flag, address-book and
// order hooks it fills.
#include <wallet/test/wallet_object_test.h>

#include <hash.h>
#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <script/descriptor.h>
#include <util/bip32.h>
#include <util/strencodings.h>
#include <util/check.h>
#include <util/system.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/records.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace wallet;
using wallet_test::RecordKey;
using wallet_test::Ser;

namespace {

// The key is fresh on each call, so tests keep the key they made and build the expected records,
// ids and messages from it; no expectation can hold fixed key bytes.
CKey NewKey()
{
    CKey key;
    key.GenerateFresh(true);
    return key;
}

// Gives a 32-byte hash that is zero but for its first byte, so a different argument gives a
// different hash. MwebId(4) is built from the same 32 bytes as Id(4), which MwebOnlyTxIsRekeyed
// uses to file a spend record under the id of its coin.
mw::Hash MwebId(uint8_t first)
{
    std::vector<uint8_t> bytes(32, 0);
    bytes[0] = first;
    return mw::Hash(bytes);
}

// A recognisable id that is zero after its first byte. It stands for a transaction id, a manager
// id or a deliberately wrong checksum, depending on the record it is written to.
uint256 Id(uint8_t first)
{
    uint256 out;
    *out.begin() = first;
    return out;
}

// Builds a transaction with one transparent input and one transparent output. The same lock_time
// gives the same transaction and so the same id, which SecondRecordOfATransactionIsCorrupt needs;
// different values give different ids, which OrderPositionsAssignedOnLoad needs for its four rows.
CTransactionRef PayingTx(uint32_t lock_time)
{
    CMutableTransaction mtx;
    mtx.vin.resize(1);
    // The previous hash stays null, so the index must not be 0xffffffff, or the input would be
    // that of a coinbase. The small numbers passed by the tests keep clear of it.
    mtx.vin[0].prevout.n = lock_time;
    mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    mtx.nLockTime = lock_time;
    return MakeTransactionRef(mtx);
}

/** Bytes written as they are. */
struct RawBytes {
    // A reference, so the string must outlive this object. WriteRaw builds it inside the call
    // expression, where the caller's string is still alive.
    const std::string& bytes;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // No length goes in front of the bytes, as serializing a std::string would add. The
        // strings come from Ser() or from a record already read, so they hold their own length
        // prefixes, and a second one would turn the key into that of another record.
        s.write(bytes.data(), bytes.size());
    }
};

/** Writes a record with raw key and value bytes. */
void WriteRaw(WalletBatch& batch, const std::string& key, const std::string& value)
{
    // Goes past the typed Store methods, so a test can write records they would not produce.
    // Writing to a key that exists replaces its value, which DamagedDescriptorRecords relies on. A
    // failed write ends this helper but not the caller, which goes on with its next record.
    ASSERT_TRUE(batch.Batch().WriteRecord(RawBytes{key}, RawBytes{value}));
}

// Runs each test on both database kinds. A test fills a file through one wallet, then Load() puts
// a second wallet in m_wallet that has read the same file. References taken from NewWallet() are
// dead after Load(), so later checks must go through m_wallet.
class WalletLoadFile : public wallet_test::WalletObjectFixture
{
protected:
    /** Writes records into a new file through fill, then loads a fresh wallet over it. */
    DBErrors WriteAndLoad(const std::function<void(WalletBatch&)>& fill)
    {
        // The new wallet serves as the owner of an empty file of the tested kind; the wallet under
        // test is the one that Load() makes afterwards.
        NewWallet();
        {
            // The batch refers to the database of the wallet that Load() is about to replace, so
            // it has to be destroyed first. Hence the inner block.
            WalletBatch batch(m_wallet->WalletDatabaseRef());
            fill(batch);
        }
        return Load();
    }

    // Closes the round trip: opens the file again, puts a wallet without a chain over it and
    // returns the loader's verdict. It can be called repeatedly, as
    // RekeyingKeepsARecordWrittenOverAnOldKey does to see whether repairs reached the file.
    DBErrors Load()
    {
        auto db = Reopen();
        m_wallet = std::make_unique<CWallet>(nullptr, "w1", std::move(db));
        // Starts as true so that a false in m_first_run can have come from LoadWallet alone, not
        // from the initial value.
        bool first_run = true;
        const DBErrors result = m_wallet->LoadWallet(first_run);
        m_first_run = first_run;
        return result;
    }

    /** True when a line logged since the last MarkLog() holds text. */
    bool LogHas(const std::string& text) const
    {
        const std::vector<std::string> lines = m_log.Lines();
        // The search begins at the mark, so a message left by an earlier row of a table cannot
        // satisfy the check of a later one.
        for (size_t i = m_log_mark; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Has to be called before the action whose messages are checked; lines logged up to this call
    // are left out of later LogHas() searches.
    void MarkLog() { m_log_mark = m_log.Lines().size(); }

    // Index of the first log line to search. A test that never calls MarkLog() searches from the
    // first line held.
    size_t m_log_mark{0};

    // What the latest Load() reported as first run; it means nothing before a load.
    bool m_first_run{false};
};

// One file and the verdict it must get. Where log_text is empty the verdict alone is compared.
struct LoadCase {
    const char* name;
    std::function<void(WalletBatch&)> fill;
    DBErrors expected;
    const char* log_text; //!< a line the load must log, or empty
};

// Stores one valid unencrypted key, which by itself loads cleanly, as the first row of LoadCases
// shows. Rows that put it beside a damaged record therefore get their verdict from that record.
void PlainKey(WalletBatch& b)
{
    const CKey key = NewKey();
    ASSERT_TRUE(b.StoreKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1)));
}

// The table is built on the first call and shared by the runs on both database kinds. The lambdas
// run once per load, so each run still gets new keys. The verdicts are graded: Corrupted refuses
// the file, PartlyReadable reports records that failed, and NeedsNewerVersion stops at content
// that this wallet cannot interpret.
const std::vector<LoadCase>& LoadCases()
{
    static const std::vector<LoadCase> cases{
        {"good legacy key", PlainKey, DBErrors::Loaded, "Keys: 1 plaintext, 0 encrypted, 1 w/ metadata, 1 total"},
        // A newer "minversion" is refused before any record is read: the corrupt key below is never seen.
        {"minversion 210001", [](WalletBatch& b) {
             ASSERT_TRUE(b.StoreMinVersion(210001));
             const CKey key = NewKey();
             WriteRaw(b, Ser(DBKeys::KEY, key.GetPubKey()), Ser(std::vector<unsigned char>{1, 2, 3}, uint256()));
         }, DBErrors::NeedsNewerVersion, ""},
        {"corrupt key", [](WalletBatch& b) {
             PlainKey(b);
             const CKey key = NewKey();
             // Three bytes cannot be a serialized private key, so this record fails when the key
             // is decoded. The next row has a proper key and fails on its checksum instead, with
             // another message.
             WriteRaw(b, Ser(DBKeys::KEY, key.GetPubKey()), Ser(std::vector<unsigned char>{1, 2, 3}, uint256()));
         }, DBErrors::Corrupted, "Error reading wallet database: CPrivKey corrupt"},
        {"key with wrong checksum", [](WalletBatch& b) {
             const CKey key = NewKey();
             // The key pair is valid; just the checksum after it is wrong. The right one would be
             // a hash over the public key followed by the private key, as
             // KeyUnderAnotherPublicKeyIsCorrupt computes it.
             WriteRaw(b, Ser(DBKeys::KEY, key.GetPubKey()), Ser(key.GetPrivKey(), Id(7)));
         }, DBErrors::Corrupted, "CPubKey/CPrivKey corrupt"},
        {"corrupt tx", [](WalletBatch& b) {
             PlainKey(b);
             // Two bytes end long before a transaction could, so decoding throws inside this
             // record. The verdict stays at PartlyReadable because the key beside it was read.
             WriteRaw(b, Ser(DBKeys::TX, Id(1)), std::string("\x01\x02", 2));
         }, DBErrors::PartlyReadable, ""},
        {"tx under a foreign id", [](WalletBatch& b) {
             // This transaction decodes well but its hash is not Id(9). As it has transparent
             // parts the record is reported and not moved, unlike the MWEB-only records of
             // MwebOnlyTxIsRekeyed.
             CWalletTx wtx(nullptr, PayingTx(5));
             WriteRaw(b, Ser(DBKeys::TX, Id(9)), Ser(wtx));
         }, DBErrors::PartlyReadable, ""},
        {"flag bit 35", [](WalletBatch& b) {
             PlainKey(b);
             // Bit 35 is unknown and refused, while the next row sets the unknown value 4 and
             // loads. WalletLoadRegistry.RestoreWalletFlags tests the border: a word with bits 0
             // to 34 set is accepted, the one with bit 35 alone is not.
             ASSERT_TRUE(b.StoreWalletFlags(uint64_t{1} << 35));
         }, DBErrors::NeedsNewerVersion, "Unknown non-tolerable wallet flags found"},
        {"tolerable low flag", [](WalletBatch& b) { ASSERT_TRUE(b.StoreWalletFlags(4 | WALLET_FLAG_BLANK_WALLET)); },
         DBErrors::Loaded, ""},
        {"wkey", [](WalletBatch& b) { WriteRaw(b, Ser(std::string("wkey"), NewKey().GetPubKey()), Ser(uint8_t{0})); },
         DBErrors::PartlyReadable, "Found unsupported 'wkey' record, try loading with version 0.18"},
        // Two keys decoding to the same output type: the second names its type again.
        {"duplicate activeexternalspk", [](WalletBatch& b) {
             WriteRaw(b, Ser(DBKeys::ACTIVEEXTERNALSPK, uint8_t{2}), Ser(Id(1)));
             // The trailing byte makes this a second record in the database. With equal keys it
             // would replace the first record, and the loader would see the type once.
             WriteRaw(b, Ser(DBKeys::ACTIVEEXTERNALSPK, uint8_t{2}, uint8_t{0}), Ser(Id(1)));
         }, DBErrors::PartlyReadable, "Multiple ScriptPubKeyMans specified for a single type"},
        // Records naming a manager that no descriptor record made fail as records.
        {"descriptor key without its manager", [](WalletBatch& b) {
             ASSERT_TRUE(b.StoreWalletFlags(WALLET_FLAG_DESCRIPTORS));
             const CKey key = NewKey();
             ASSERT_TRUE(b.StoreDescriptorKey(Id(3), key.GetPubKey(), key.GetPrivKey()));
         }, DBErrors::PartlyReadable, "no descriptor ScriptPubKeyMan with id"},
        {"sealed descriptor key without its manager", [](WalletBatch& b) {
             ASSERT_TRUE(b.StoreWalletFlags(WALLET_FLAG_DESCRIPTORS));
             // The master key has to be there: without it the load ends as Corrupted for encrypted
             // keys that nothing can open, as a later row shows, and the check for the manager
             // would not decide the verdict.
             ASSERT_TRUE(b.StoreMasterKey(1, CMasterKey{}));
             ASSERT_TRUE(b.StoreDescriptorKeyRecord(Id(3), NewKey().GetPubKey(), std::vector<unsigned char>(48, 5)));
         }, DBErrors::PartlyReadable, "no descriptor ScriptPubKeyMan with id"},
        {"activation without its manager", [](WalletBatch& b) {
             ASSERT_TRUE(b.StoreWalletFlags(WALLET_FLAG_DESCRIPTORS));
             ASSERT_TRUE(b.StoreActiveScriptPubKeyMan(1, Id(3), false));
         }, DBErrors::PartlyReadable, "no ScriptPubKeyMan with id"},
        {"legacy script in a descriptor wallet", [](WalletBatch& b) {
             ASSERT_TRUE(b.StoreWalletFlags(WALLET_FLAG_DESCRIPTORS));
             const CScript script = CScript() << OP_TRUE;
             ASSERT_TRUE(b.StoreScript(Hash160(script), script));
         }, DBErrors::PartlyReadable, "'cscript' record in a descriptor wallet"},
        {"legacy watch script in a descriptor wallet", [](WalletBatch& b) {
             ASSERT_TRUE(b.StoreWalletFlags(WALLET_FLAG_DESCRIPTORS));
             ASSERT_TRUE(b.StoreWatchOnly(CScript() << OP_TRUE, CKeyMetadata(1)));
         }, DBErrors::PartlyReadable, "'watchs' record in a descriptor wallet"},
        // Encrypted keys whose master key is gone: refused, not read as a plain wallet.
        {"encrypted key without a master key", [](WalletBatch& b) {
             // The metadata and public key are valid and the load has no way to tell what the 48
             // filler bytes hold, so the absence of a master key is the sole reason for the
             // verdict.
             ASSERT_TRUE(b.StoreCryptedKey(NewKey().GetPubKey(), std::vector<unsigned char>(48, 3), CKeyMetadata(1)));
         }, DBErrors::Corrupted, "encrypted keys but no master key"},
        {"sealed descriptor key without a master key", [](WalletBatch& b) {
             ASSERT_TRUE(b.StoreWalletFlags(WALLET_FLAG_DESCRIPTORS));
             ASSERT_TRUE(b.StoreDescriptorKeyRecord(Id(3), NewKey().GetPubKey(), std::vector<unsigned char>(48, 5)));
         }, DBErrors::Corrupted, "encrypted keys but no master key"},
        // Public keys are checked where they are read: the record fails, not a later use.
        {"key metadata under an invalid public key", [](WalletBatch& b) {
             PlainKey(b);
             // A public key is stored as a length and its bytes, so this vector reads as a key of
             // three bytes. No public key begins with 0x05: compressed ones begin with 2 or 3,
             // uncompressed ones with 4, 6 or 7. The pool entry in the next row is refused for the
             // same first byte.
             WriteRaw(b, Ser(DBKeys::KEYMETA, std::vector<unsigned char>{0x05, 1, 2}), Ser(CKeyMetadata(1)));
         }, DBErrors::PartlyReadable, "CPubKey corrupt"},
        {"pool entry with an invalid public key", [](WalletBatch& b) {
             PlainKey(b);
             WriteRaw(b, Ser(DBKeys::POOL, int64_t{1}), Ser(int32_t{WALLET_CLIENT_VERSION}, int64_t{1}, std::vector<unsigned char>{0x05, 1}));
         }, DBErrors::PartlyReadable, "keypool entry corrupt"},
        {"unknown kinds are counted", [](WalletBatch& b) {
             // A kind the loader does not know is no error, so a file can hold records of other
             // software and still load. The count in the log is exact: this record is the one
             // unknown in the file.
             WriteRaw(b, Ser(std::string("zzz")), Ser(uint8_t{1}));
         }, DBErrors::Loaded, "Unknown wallet records: 1"},
    };
    return cases;
}

// Each row gets its own file and wallet, so no row sees records of another. SCOPED_TRACE puts the
// row's name into a failure message, since the lines below are the same for all rows.
TEST_P(WalletLoadFile, LoaderVerdicts)
{
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.name);
        // Several rows expect the same text, such as the one about encrypted keys, so the mark
        // must move before each load.
        MarkLog();
        EXPECT_EQ(WriteAndLoad(c.fill), c.expected);
        if (*c.log_text) {
            EXPECT_TRUE(LogHas(c.log_text)) << c.log_text;
        }
    }
}

// A transaction that could not be read may be found again in the chain, so the loader turns on
// -rescan itself. The option is global to the process: the first check makes sure that the value
// seen at the end was set by this load and not left by an earlier test.
TEST_P(WalletLoadFile, CorruptTxAsksForRescan)
{
    EXPECT_FALSE(g_option_manager.HasOption("-rescan"));
    EXPECT_EQ(WriteAndLoad([](WalletBatch& b) { WriteRaw(b, Ser(DBKeys::TX, Id(1)), "\x01"); }), DBErrors::PartlyReadable);
    EXPECT_TRUE(g_option_manager.ReadBoolOption("-rescan", false));
}

// A record of the old format (field 8 in 31404..31703, nothing after field 11) is repaired and stored again.
TEST_P(WalletLoadFile, OldTxRecordIsRepaired)
{
    CWalletTx wtx(nullptr, PayingTx(1));
    wtx.m_time_received_is_tx_time = 31404;
    // With a position already set, and the next one stored as 1, the record does not need the
    // numbering that OrderPositionsAssignedOnLoad covers. A changed record in the file is then the
    // work of the repair.
    wtx.m_order_pos = 0;
    const uint256 id = wtx.GetHash();
    EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) {
                  WriteRaw(b, Ser(DBKeys::TX, id), Ser(wtx));
                  ASSERT_TRUE(b.StoreOrderPosNext(1));
              }),
              DBErrors::Loaded);
    EXPECT_TRUE(LogHas("LoadWallet() repairing tx ver=31404 " + id.ToHexText()));
    ASSERT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->mapWallet.count(id)), 1U);
    // The result is read from the file, not from mapWallet, because a repair made just in memory
    // would be due again on each load. Decoding the stored value must give zero in both fields
    // that marked the old format.
    const auto records = FileRecords();
    const auto it = records.find(Ser(DBKeys::TX, id));
    ASSERT_NE(it, records.end());
    CWalletTx stored;
    CDataStream s(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    s.write(it->second.data(), it->second.size());
    s >> stored;
    EXPECT_EQ(stored.m_legacy_version, 0);
    EXPECT_EQ(stored.m_time_received_is_tx_time, 0U);
}

// An MWEB-only record under a key that is not its id moves to its id; a record both old
// and mis-keyed leaves an id behind that the wallet does not hold, which is skipped. A
// spend record filed under the id of the coin it spends (where earlier versions filed
// it) moves to its own key the same way.
TEST_P(WalletLoadFile, MwebOnlyTxIsRekeyed)
{
    struct Case {
        bool old_format;
        uint256 wrong;
    };
    // Crosses both formats with both wrong keys. Id(0x77) is unrelated to the record, whereas
    // Id(4) has the bytes of the MwebId(4) that the record itself carries, which is the case of a
    // spend filed under its coin.
    for (const Case& c : {Case{false, Id(0x77)}, Case{true, Id(0x77)}, Case{false, Id(4)}, Case{true, Id(4)}}) {
        const bool old_format = c.old_format;
        const uint256 wrong = c.wrong;
        SCOPED_TRACE(old_format);
        SCOPED_TRACE(wrong.ToHexText());
        // The transaction is empty, so the MWEB information has to supply the id. Records built
        // this way from MwebId(4) and MwebId(5) have different ids, as
        // RekeyingKeepsARecordWrittenOverAnOldKey asserts.
        CWalletTx wtx(nullptr, MakeTransactionRef(CMutableTransaction{}), MWEB::WalletTxInfo(MwebId(4)));
        wtx.m_order_pos = 0;
        if (old_format) wtx.m_time_received_is_tx_time = 31500;
        const uint256 proper = wtx.GetHash();
        // A precondition: were the two ids equal, the record would already be in place and the
        // checks below would contradict each other.
        ASSERT_NE(proper, wrong);
        EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) { WriteRaw(b, Ser(DBKeys::TX, wrong), Ser(wtx)); }), DBErrors::Loaded);
        ASSERT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->mapWallet.count(proper)), 1U);
        EXPECT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->mapWallet.count(wrong)), 0U);
        // A move needs both halves in the file. A copy left under the wrong key would come up as a
        // second record of the transaction on the next load.
        const auto records = FileRecords();
        EXPECT_EQ(records.count(Ser(DBKeys::TX, wrong)), 0U);
        EXPECT_EQ(records.count(Ser(DBKeys::TX, proper)), 1U);
    }
}

// Two records of one transaction with transparent parts, one under another key and
// carrying MWEB information: the file is refused as corrupt, in either key order,
// and neither record is erased.
TEST_P(WalletLoadFile, SecondRecordOfATransactionIsCorrupt)
{
    // The two records differ in their MWEB information but share the transparent transaction,
    // which alone decides the id here; the assertion below confirms that. The loader thus meets
    // two candidates for one entry of mapWallet and must not choose between them.
    CWalletTx plain(nullptr, PayingTx(5));
    CWalletTx tagged(nullptr, PayingTx(5), MWEB::WalletTxInfo(MwebId(4)));
    const uint256 id = plain.GetHash();
    ASSERT_EQ(tagged.GetHash(), id);
    uint256 last;
    std::fill(last.begin(), last.end(), 0xff);
    // An all-zero id sorts before and an all-0xff id after any ordinary hash. The misfiled record
    // is therefore read first in one pass and last in the other, and the verdict must not depend
    // on which of them is already in memory.
    for (const uint256& foreign : {uint256(), last}) {
        SCOPED_TRACE(foreign.ToHexText());
        MarkLog();
        EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) {
                      WriteRaw(b, Ser(DBKeys::TX, id), Ser(plain));
                      WriteRaw(b, Ser(DBKeys::TX, foreign), Ser(tagged));
                  }),
                  DBErrors::Corrupted);
        EXPECT_TRUE(LogHas("second record of transaction " + id.ToHexText()));
        const auto records = FileRecords();
        EXPECT_EQ(records.count(Ser(DBKeys::TX, id)), 1U);
        EXPECT_EQ(records.count(Ser(DBKeys::TX, foreign)), 1U);
    }
}

// A re-keyed record whose new key is the old key of another re-keyed record: both
// end under their own ids, and a second load finds both.
TEST_P(WalletLoadFile, RekeyingKeepsARecordWrittenOverAnOldKey)
{
    // The moves form a chain: first goes from 0x77 to first_id, and second goes from first_id to
    // second_id. If the loader wrote all new records and then erased all old keys, erasing
    // first_id would destroy the record of first that had just been written there.
    CWalletTx first(nullptr, MakeTransactionRef(CMutableTransaction{}), MWEB::WalletTxInfo(MwebId(4)));
    CWalletTx second(nullptr, MakeTransactionRef(CMutableTransaction{}), MWEB::WalletTxInfo(MwebId(5)));
    first.m_order_pos = 0;
    second.m_order_pos = 1;
    const uint256 first_id = first.GetHash();
    const uint256 second_id = second.GetHash();
    const uint256 foreign = Id(0x77);
    ASSERT_NE(first_id, foreign);
    ASSERT_NE(second_id, first_id);
    EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) {
                  WriteRaw(b, Ser(DBKeys::TX, foreign), Ser(first));
                  // Filed under the id the first record moves to.
                  WriteRaw(b, Ser(DBKeys::TX, first_id), Ser(second));
                  // Positions 0 and 1 are taken, so the next is 2. With complete order data the
                  // two moves are the only repair this file calls for.
                  ASSERT_TRUE(b.StoreOrderPosNext(2));
              }),
              DBErrors::Loaded);
    const auto records = FileRecords();
    EXPECT_EQ(records.count(Ser(DBKeys::TX, foreign)), 0U);
    EXPECT_EQ(records.count(Ser(DBKeys::TX, first_id)), 1U);
    EXPECT_EQ(records.count(Ser(DBKeys::TX, second_id)), 1U);
    // The first load could hold both transactions in memory even if the file had lost one. Loading
    // again from the repaired file rules that out.
    EXPECT_EQ(Load(), DBErrors::Loaded);
    LOCK(m_wallet->m_wallet_mutex);
    EXPECT_EQ(m_wallet->mapWallet.size(), 2U);
    EXPECT_EQ(m_wallet->mapWallet.count(first_id), 1U);
    EXPECT_EQ(m_wallet->mapWallet.count(second_id), 1U);
}

// A failing record elsewhere holds back the repair: nothing is rewritten or erased.
TEST_P(WalletLoadFile, NoRepairAfterAFailedRecord)
{
    // The same kind of record as in MwebOnlyTxIsRekeyed, which is moved when the load is clean.
    // What differs is the unreadable record beside it.
    CWalletTx wtx(nullptr, MakeTransactionRef(CMutableTransaction{}), MWEB::WalletTxInfo(MwebId(4)));
    const uint256 wrong = Id(0x77);
    EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) {
                  WriteRaw(b, Ser(DBKeys::TX, wrong), Ser(wtx));
                  WriteRaw(b, Ser(DBKeys::TX, Id(1)), "\x01");
              }),
              DBErrors::PartlyReadable);
    // The misfiled record must still be under its old key and absent from its proper one. While
    // part of the file is unread the loader cannot know what a rewrite would touch, so it leaves
    // the contents as they were.
    const auto records = FileRecords();
    EXPECT_EQ(records.count(Ser(DBKeys::TX, wrong)), 1U);
    EXPECT_EQ(records.count(Ser(DBKeys::TX, wtx.GetHash())), 0U);
}

// An encrypted wallet last written by 50000 is rewritten without its pool records; "version" stays.
TEST_P(WalletLoadFile, EncryptedOldWalletIsRewrittenWithoutPool)
{
    const CKey key = NewKey();
    CMasterKey master;
    // The key and salt are filler: loading does not unlock the wallet, so their contents are never
    // tried.
    master.vchEncryptedKey.assign(48, 1);
    master.vchKeySalt.assign(8, 2);
    EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) {
                  ASSERT_TRUE(b.StoreMasterKey(1, master));
                  ASSERT_TRUE(b.StoreCryptedKey(key.GetPubKey(), std::vector<unsigned char>(48, 3), CKeyMetadata(1)));
                  ASSERT_TRUE(b.StorePoolEntry(1, CKeyPool(1, key.GetPubKey(), false)));
                  // This value replaces any version record already in the file. It is what makes
                  // the load end in NeedsRewrite; EncryptedCurrentWalletKeepsPool writes the same
                  // kinds of record without it and gets Loaded.
                  WriteRaw(b, Ser(DBKeys::VERSION), Ser(int32_t{50000}));
              }),
              DBErrors::NeedsRewrite);
    // NeedsRewrite is not a failed read: the records were taken in before the rewrite, so the
    // master key is in memory. The key records must also survive in the file, since losing either
    // would make the coins unspendable.
    EXPECT_EQ(m_wallet->m_master_keys.count(1), 1U);
    const auto records = FileRecords();
    EXPECT_EQ(records.count(Ser(DBKeys::MASTER_KEY, uint32_t{1})), 1U);
    EXPECT_EQ(records.count(Ser(DBKeys::CRYPTED_KEY, key.GetPubKey())), 1U);
    const auto version = records.find(Ser(DBKeys::VERSION));
    ASSERT_NE(version, records.end());
    // The two databases rewrite in different ways, so what is left of the pool and version records
    // depends on the kind under test.
    if (GetParam() == DatabaseKind::BerkeleyDB) {
        // The Berkeley DB rewrite leaves the pool out and stamps the current version.
        EXPECT_EQ(records.count(Ser(DBKeys::POOL, int64_t{1})), 0U);
        EXPECT_EQ(version->second, Ser(int32_t{WALLET_CLIENT_VERSION}));
    } else {
        // SQLite rewrites by VACUUM, which keeps every record; the loader itself writes no version.
        EXPECT_EQ(version->second, Ser(int32_t{50000}));
    }
}

// The same wallet last written by a current client keeps its pool.
TEST_P(WalletLoadFile, EncryptedCurrentWalletKeepsPool)
{
    const CKey key = NewKey();
    EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) {
                  // An empty master key is enough, as the loader requires one to be present for
                  // the encrypted key but does not open it.
                  ASSERT_TRUE(b.StoreMasterKey(1, CMasterKey{}));
                  ASSERT_TRUE(b.StoreCryptedKey(key.GetPubKey(), std::vector<unsigned char>(48, 3), CKeyMetadata(1)));
                  ASSERT_TRUE(b.StorePoolEntry(1, CKeyPool(1, key.GetPubKey(), false)));
              }),
              DBErrors::Loaded);
    EXPECT_EQ(FileRecords().count(Ser(DBKeys::POOL, int64_t{1})), 1U);
}

// m_master_keys holds one entry per id. Letting the second record replace the first could drop the
// key that the wallet's private keys are sealed with, so the whole file is refused.
TEST_P(WalletLoadFile, DuplicateMasterKeyIdIsCorrupt)
{
    // Both records decode to id 1; the second has a trailing byte in its key.
    EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) {
                  ASSERT_TRUE(b.StoreMasterKey(1, CMasterKey{}));
                  WriteRaw(b, Ser(DBKeys::MASTER_KEY, uint32_t{1}, uint8_t{0}), Ser(CMasterKey{}));
              }),
              DBErrors::Corrupted);
    EXPECT_TRUE(LogHas("duplicate CMasterKey id 1"));
}

// Address-book records and destination data come back; "name" clears the change marker.
TEST_P(WalletLoadFile, AddressBookRecordsLoad)
{
    // One destination gets a name and a purpose, the other just destination data. The second must
    // be remembered without turning into an entry the user would see.
    const CTxDestination labelled = PKHash(NewKey().GetPubKey());
    const CTxDestination used_only = PKHash(NewKey().GetPubKey());
    EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) {
                  ASSERT_TRUE(b.StoreName(DestinationToString(labelled), "savings"));
                  ASSERT_TRUE(b.StorePurpose(DestinationToString(labelled), "send"));
                  ASSERT_TRUE(b.StoreDestData(DestinationToString(used_only), "used", "p"));
              }),
              DBErrors::Loaded);
    const AddressBookEntry* entry = m_wallet->LookupAddressBook(labelled);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->label, "savings");
    EXPECT_EQ(entry->purpose, "send");
    // By default the lookup hides entries that were never named, which count as change. Passing
    // true shows them, so the two calls together prove that the entry exists and is still marked
    // as change.
    EXPECT_EQ(m_wallet->LookupAddressBook(used_only), nullptr);
    ASSERT_NE(m_wallet->LookupAddressBook(used_only, true), nullptr);
    EXPECT_TRUE(m_wallet->FindDestData(used_only, "used"));
}

// Order positions: records without one get positions by receive time, the others shift up past them.
TEST_P(WalletLoadFile, OrderPositionsAssignedOnLoad)
{
    struct Row {
        uint32_t received;
        int64_t stored_pos;
        int64_t expected_pos;
    };
    // By receive time the rows are 10, 20, 30 and 40. The one at 10 has no position and takes 0,
    // which pushes the stored 0 at 20 to 1 and the stored 1 at 30 to 2. The one at 40 has none
    // either and takes 3. A stored position of -1 means not set.
    const std::vector<Row> rows{{40, -1, 3}, {10, -1, 0}, {20, 0, 1}, {30, 1, 2}};
    std::vector<uint256> ids;
    EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) {
                  for (size_t i = 0; i < rows.size(); ++i) {
                      // Each row needs its own lock time, or the transactions would share an id
                      // and overwrite each other. The ids are kept in row order because mapWallet
                      // is ordered by id, which has nothing to do with the rows.
                      CWalletTx wtx(nullptr, PayingTx(uint32_t(100 + i)));
                      wtx.m_time_received = rows[i].received;
                      wtx.m_order_pos = rows[i].stored_pos;
                      ids.push_back(wtx.GetHash());
                      ASSERT_TRUE(b.StoreTx(wtx));
                  }
              }),
              DBErrors::Loaded);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->mapWallet.at(ids[i]).m_order_pos), rows[i].expected_pos);
    }
    // One past the highest position given out, 3. The stored value must agree, or the next
    // transaction after a restart would take a position already in use.
    EXPECT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->m_next_order_pos), 4);
    const auto records = FileRecords();
    const auto next = records.find(Ser(DBKeys::ORDERPOSNEXT));
    ASSERT_NE(next, records.end());
    EXPECT_EQ(next->second, Ser(int64_t{4}));
    // The shifted records were stored with their new positions.
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto it = records.find(Ser(DBKeys::TX, ids[i]));
        ASSERT_NE(it, records.end());
        CWalletTx stored;
        CDataStream s(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        s.write(it->second.data(), it->second.size());
        s >> stored;
        EXPECT_EQ(stored.m_order_pos, rows[i].expected_pos);
    }
}

// Address book against a real file: labels, purposes, destination data and deletion.
TEST_P(WalletLoadFile, AddressBookEdges)
{
    // This reference is valid up to the reload near the end of the test; from there on the checks
    // use m_wallet.
    CWallet& w = NewWallet();
    LegacyScriptPubKeyMan* legacy;
    {
        LOCK(w.m_wallet_mutex);
        legacy = w.MakeLegacyScriptPubKeyMan();
    }
    ASSERT_NE(legacy, nullptr);
    const CKey own_key = NewKey();
    // Holding the private key is what makes this destination the wallet's own, which the refusal
    // to delete it depends on. The other destination belongs to a key that the wallet never sees.
    ASSERT_TRUE(legacy->LoadKey(own_key, own_key.GetPubKey()));
    const CTxDestination own = PKHash(own_key.GetPubKey());
    const CTxDestination foreign = PKHash(NewKey().GetPubKey());
    std::vector<ChangeType> changes;
    // Records the kind of each notification in order. The callback holds a reference to the local
    // vector, so the vector must outlive the calls made on this wallet.
    w.NotifyAddressBookChanged.connect([&](CWallet*, const CTxDestination&, const std::string&, bool, const std::string&, ChangeType status) {
        changes.push_back(status);
    });
    {
        WalletBatch batch(w.WalletDatabaseRef());
        // A "used" marker alone leaves a change entry; labelling it is new and keeps the marker.
        ASSERT_TRUE(w.AttachDestData(batch, own, "used", "p"));
        // The entry exists by now but counts as change, so the plain lookup does not return it.
        // This is also why the first label is announced as CT_NEW, and why attaching the marker
        // raised no notification.
        EXPECT_EQ(w.LookupAddressBook(own), nullptr);
        ASSERT_TRUE(w.SetAddressBookWithBatch(batch, own, "mine", "receive"));
        // The second call changes the label alone: the purpose given by the first call stays, and
        // the notification is CT_UPDATED because the entry already has a name.
        ASSERT_TRUE(w.SetAddressBookWithBatch(batch, own, "mine2", ""));
        EXPECT_EQ(changes, (std::vector<ChangeType>{CT_NEW, CT_UPDATED}));
        const AddressBookEntry* entry = w.LookupAddressBook(own);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->label, "mine2");
        EXPECT_EQ(entry->purpose, "receive");
        EXPECT_TRUE(w.FindDestData(own, "used"));
        // An existing key keeps its value in memory; the new one is stored.
        ASSERT_TRUE(w.AttachDestData(batch, foreign, "rr1", "a"));
        ASSERT_TRUE(w.AttachDestData(batch, foreign, "rr1", "b"));
        ASSERT_TRUE(w.AttachDestData(batch, foreign, "rr2", "c"));
        std::string value;
        // Memory and file differ from here on: memory keeps "a" for rr1, the file has "b". The
        // checks on the file and after the reload below depend on this.
        ASSERT_TRUE(w.FindDestData(foreign, "rr1", &value));
        EXPECT_EQ(value, "a");
        EXPECT_FALSE(w.DetachDestData(batch, foreign, "missing"));
        // A CNoDestination has no address text to build a record key from, so nothing can be
        // attached to it.
        EXPECT_FALSE(w.AttachDestData(batch, CNoDestination{}, "k", "v"));
    }
    // The argument is matched as a prefix of the data key across the whole address book: rr1 gives
    // "a" and rr2 gives "c", while the "used" marker of the other destination is left out.
    EXPECT_EQ(w.DestDataValues("rr"), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(w.DestDataValues("").size(), 3U);
    // An owned destination is never deleted.
    MarkLog();
    EXPECT_FALSE(w.DelAddressBook(own));
    EXPECT_TRUE(LogHas(std::string("DelAddressBook called with IsMine address, NOT SUPPORTED. Please report this bug! ") + PACKAGE_BUGREPORT));
    // The refusal must come before anything is removed, so both the label and the marker are still
    // in place.
    ASSERT_NE(w.LookupAddressBook(own), nullptr);
    EXPECT_TRUE(w.FindDestData(own, "used"));

    auto records = FileRecords();
    const std::string own_text = DestinationToString(own);
    const std::string foreign_text = DestinationToString(foreign);
    EXPECT_EQ(records.at(Ser(DBKeys::NAME, own_text)), Ser(std::string("mine2")));
    EXPECT_EQ(records.at(Ser(DBKeys::PURPOSE, own_text)), Ser(std::string("receive")));
    EXPECT_EQ(records.at(Ser(DBKeys::DESTDATA, foreign_text, std::string("rr1"))), Ser(std::string("b")));
    EXPECT_EQ(records.count(Ser(DBKeys::DESTDATA, foreign_text, std::string("missing"))), 0U);

    // After reloading, the stored value is the one seen; deleting a foreign entry drops its records.
    ASSERT_EQ(Load(), DBErrors::Loaded);
    std::string value;
    ASSERT_TRUE(m_wallet->FindDestData(foreign, "rr1", &value));
    EXPECT_EQ(value, "b");
    EXPECT_TRUE(m_wallet->DelAddressBook(foreign));
    // The lookup includes change entries, so the entry is gone altogether and not just hidden. Its
    // rr1 and rr2 records must go too, or the next load would bring it back as a change entry.
    EXPECT_EQ(m_wallet->LookupAddressBook(foreign, true), nullptr);
    records = FileRecords();
    EXPECT_EQ(records.count(Ser(DBKeys::DESTDATA, foreign_text, std::string("rr1"))), 0U);
    EXPECT_EQ(records.count(Ser(DBKeys::DESTDATA, foreign_text, std::string("rr2"))), 0U);
    EXPECT_EQ(records.count(Ser(DBKeys::NAME, own_text)), 1U);
}

// Flag writes store the whole word; the registry's walks over a legacy wallet.
TEST_P(WalletLoadFile, FlagWritesAndRegistryWalks)
{
    CWallet& w = NewWallet();
    MarkLog();
    // The wallet has no key manager yet. The walks must cope with that: no addresses, and an
    // oldest time that is still the highest value, the neutral start of a search for a minimum.
    // They must also not log each output type as lacking a manager.
    EXPECT_FALSE(w.CanProvideAddresses(false));
    EXPECT_EQ(w.OldestPoolKeyTime(), std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(LogHas("does not exist"));
    EXPECT_TRUE(w.AddWalletFlags(WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_KEY_ORIGIN_METADATA));
    w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    // True although the descriptor flag is not set: with several bits in the argument, one of them
    // is enough.
    EXPECT_TRUE(w.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_DESCRIPTORS));
    w.ClearWalletFlag(WALLET_FLAG_BLANK_WALLET);
    // Blank and key origin are added, avoid-reuse is set, then blank is cleared, which leaves two
    // bits. The file must end up with exactly this word, since each change stores the full set.
    const uint64_t expected = WALLET_FLAG_KEY_ORIGIN_METADATA | WALLET_FLAG_AVOID_REUSE;
    EXPECT_EQ(w.m_flags.load(), expected);
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_NE(w.MakeLegacyScriptPubKeyMan(), nullptr);
        // A legacy manager serves all output types on both sides, yet the result is a set of
        // distinct managers and holds it once.
        EXPECT_EQ(w.ActiveScriptPubKeyMans().size(), 1U);
    }
    int raised = 0;
    w.NotifyCanGetAddressesChanged.connect([&] { ++raised; });
    // Connects the managers' signals to the wallet's own. One notification from the manager must
    // arrive once, although the manager is registered for several output types and sides.
    w.WireKeyManagerSignals();
    w.FindLegacyScriptPubKeyMan()->NotifyCanGetAddressesChanged();
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(FileRecords().at(Ser(DBKeys::FLAGS)), Ser(expected));
}

// A new descriptor wallet: eight managers, one per output type and side, and they come back on load.
TEST_P(WalletLoadFile, DefaultDescriptorManagers)
{
    CWallet& w = NewWallet();
    w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
    std::set<uint256> ids;
    {
        // The lock ends with this block. Load() below destroys the wallet together with its mutex,
        // which must not be held then.
        LOCK(w.m_wallet_mutex);
        w.SetupDescriptorScriptPubKeyMans();
        // Four output types (legacy, P2SH-SegWit, bech32 and MWEB) times two sides, receiving and
        // change, make eight. All of them are active, so the second count is the same.
        EXPECT_EQ(w.m_key_managers.size(), 8U);
        EXPECT_EQ(w.ActiveScriptPubKeyMans().size(), 8U);
        ASSERT_NE(w.ActiveScriptPubKeyMan(OutputType::MWEB, false), nullptr);
        ASSERT_NE(w.ActiveScriptPubKeyMan(OutputType::MWEB, true), nullptr);
        EXPECT_EQ(w.FindLegacyScriptPubKeyMan(), nullptr);
        // The manager objects do not survive the reload, so their ids are compared, not their
        // addresses. Equal sets mean that none was lost, added or given another id.
        for (const auto& [id, manager] : w.m_key_managers) ids.insert(id);
    }
    ASSERT_EQ(Load(), DBErrors::Loaded);
    LOCK(m_wallet->m_wallet_mutex);
    std::set<uint256> loaded;
    for (const auto& [id, manager] : m_wallet->m_key_managers) loaded.insert(id);
    EXPECT_EQ(loaded, ids);
    EXPECT_EQ(m_wallet->ActiveScriptPubKeyMans().size(), 8U);
    EXPECT_FALSE(m_first_run);
}

// Three files separate the cases: nothing in it is a first run; the blank flag says the wallet was
// left empty on purpose and is not; a stored key is not. The key record also makes the loader
// create the legacy manager, without the test asking for one.
TEST_P(WalletLoadFile, FirstRun)
{
    EXPECT_EQ(WriteAndLoad([](WalletBatch&) {}), DBErrors::Loaded);
    EXPECT_TRUE(m_first_run);
    EXPECT_EQ(WriteAndLoad([](WalletBatch& b) { ASSERT_TRUE(b.StoreWalletFlags(WALLET_FLAG_BLANK_WALLET)); }), DBErrors::Loaded);
    EXPECT_FALSE(m_first_run);
    EXPECT_EQ(WriteAndLoad(PlainKey), DBErrors::Loaded);
    EXPECT_FALSE(m_first_run);
    EXPECT_TRUE(m_wallet->HasLegacyKeyManager());
    EXPECT_NE(m_wallet->FindLegacyScriptPubKeyMan(), nullptr);
}

/** A 74-byte extended public key value whose key bytes are no point on the curve. */
std::string BadXpubValue()
{
    std::vector<unsigned char> bytes(BIP32_EXTKEY_SIZE, 0);
    // The 74 bytes are 1 of depth, 4 of parent fingerprint, 4 of child number and 32 of chain
    // code, then the 33-byte public key from offset 41. Here 0x02 is a valid compressed prefix,
    // but an x coordinate of all 0xff bytes exceeds the field size. Length and prefix checks pass,
    // and just a check of the point can refuse it.
    bytes[41] = 0x02;
    std::fill(bytes.begin() + 42, bytes.end(), 0xff);
    return Ser(bytes);
}

/** The stored "walletdescriptor" value with its range fields replaced. */
std::string WithRange(const std::string& value, int32_t next, int32_t begin, int32_t end)
{
    CDataStream s(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    s.write(value.data(), value.size());
    std::string text;
    uint64_t created;
    int32_t old_next, old_begin, old_end;
    // Reads in the stored order: text, creation time, next index, range start, range end. The
    // replacement keeps the first two, puts in the new numbers and appends whatever is still
    // unread. WithRange(v, 0, -5, 10) thus gives next index 0 and the range -5 to 10.
    s >> text >> created >> old_next >> old_begin >> old_end;
    return Ser(text, created, next, begin, end) + s.str();
}

// Damaged records of a real descriptor wallet: each fails its record and the
// load with the usual verdict, never an assertion on the decoded value.
TEST_P(WalletLoadFile, DamagedDescriptorRecords)
{
    // One way to damage a record: replace turns the valid stored value into the damaged one, so a
    // row can change a single field and leave the others intact.
    struct Damage {
        const char* name;
        const std::string& kind; //!< the record kind to damage (the first one in key order)
        std::function<std::string(const std::string& value)> replace;
        DBErrors expected;
        const char* log_text;
    };
    const std::vector<Damage> damages{
        {"cache entry with an invalid public key", DBKeys::WALLETDESCRIPTORCACHE, [](const std::string&) { return BadXpubValue(); },
         DBErrors::Corrupted, "descriptor cache entry corrupt"},
        {"cache entry of 73 bytes", DBKeys::WALLETDESCRIPTORCACHE,
         [](const std::string&) { return Ser(std::vector<unsigned char>(BIP32_EXTKEY_SIZE - 1, 2)); },
         DBErrors::Corrupted, "descriptor cache entry corrupt"},
        {"descriptor with a negative range start", DBKeys::WALLETDESCRIPTOR,
         [](const std::string& v) { return WithRange(v, 0, -5, 10); }, DBErrors::PartlyReadable, "range out of bounds"},
        {"descriptor with an inverted range", DBKeys::WALLETDESCRIPTOR,
         [](const std::string& v) { return WithRange(v, 0, 10, 2); }, DBErrors::PartlyReadable, "range out of bounds"},
        {"descriptor with a negative next index", DBKeys::WALLETDESCRIPTOR,
         [](const std::string& v) { return WithRange(v, -1, 0, 10); }, DBErrors::PartlyReadable, "range out of bounds"},
        {"ranged descriptor with its next index past the range", DBKeys::WALLETDESCRIPTOR,
         [](const std::string& v) { return WithRange(v, 1441792, 0, 10); }, DBErrors::PartlyReadable, "next index past the range"},
        {"descriptor key with a truncated private key", DBKeys::WALLETDESCRIPTORKEY,
         [](const std::string&) { return Ser(std::vector<unsigned char>{1, 2, 3}); }, DBErrors::PartlyReadable, ""},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        CWallet& w = NewWallet();
        w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
        // Each row starts from a complete and valid descriptor wallet, so the record replaced
        // below is the one fault in the file.
        WITH_LOCK(w.m_wallet_mutex, w.SetupDescriptorScriptPubKeyMans());
        const wallet_test::Records records = FileRecords();
        // A serialized string begins with its length, so this prefix matches one record kind.
        // Without the length, "walletdescriptor" would also match longer kinds that begin with the
        // same letters, such as those of the cache and the keys.
        const std::string prefix = Ser(d.kind);
        const auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.first.compare(0, prefix.size(), prefix) == 0; });
        ASSERT_NE(it, records.end());
        {
            auto db = Reopen();
            {
                WalletBatch batch(*db);
                // The key stays the same, so the damaged value takes the place of the valid one
                // and no second record appears.
                WriteRaw(batch, it->first, d.replace(it->second));
            }
            // The batch has ended in the inner block, and the store is closed here, so that Load()
            // opens a file nobody else holds and sees the change.
            db->CloseStore();
        }
        MarkLog();
        EXPECT_EQ(Load(), d.expected);
        if (*d.log_text) {
            EXPECT_TRUE(LogHas(d.log_text)) << d.log_text;
        }
    }
}

/** A parsed descriptor of text over a new extended key's public key (keys out of the signing provider). */
std::shared_ptr<Descriptor> ParsedOver(const std::string& head, const std::string& tail)
{
    CExtKey master;
    const CKey seed = NewKey();
    master.FromSeed(seed.begin(), seed.size());
    FlatSigningProvider keys;
    std::string error;
    std::shared_ptr<Descriptor> desc = ParseDescriptorString(head + ExtPubKeyToString(master.ToPublic()) + tail, keys, error, false);
    // The function returns a value, where gtest's ASSERT macros cannot be used. The caller
    // therefore asserts on the pointer before using it.
    EXPECT_TRUE(desc) << error;
    return desc;
}

// An active manager must give addresses of the type it is active for: one whose
// descriptor gives none, or another type, makes the file corrupt; the same
// descriptor loaded inactive is no fault.
TEST_P(WalletLoadFile, ActiveDescriptorWithoutItsAddressType)
{
    struct Case {
        const char* name;
        std::string head, tail;
        bool active;
        DBErrors expected;
    };
    // A pk() script is a bare public key and has no address form; pkh() has one, but of the legacy
    // type. Neither can answer for bech32, whereas wpkh() can. The last row repeats pk() without
    // an activation record to show that the descriptor as such is accepted.
    const std::vector<Case> cases{
        {"pk() active", "pk(", "/*)", true, DBErrors::Corrupted},
        {"pkh() active for bech32", "pkh(", "/*)", true, DBErrors::Corrupted},
        {"wpkh() active for bech32", "wpkh(", "/*)", true, DBErrors::Loaded},
        {"pk() inactive", "pk(", "/*)", false, DBErrors::Loaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Descriptor> desc = ParsedOver(c.head, c.tail);
        ASSERT_TRUE(desc);
        MarkLog();
        EXPECT_EQ(WriteAndLoad([&](WalletBatch& b) {
                      // The file holds no private key for the descriptor, so the wallet is flagged
                      // as having none.
                      ASSERT_TRUE(b.StoreWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS));
                      // An empty window: nothing to expand from the (empty) cache.
                      ASSERT_TRUE(b.StoreDescriptor(Id(3), WalletDescriptor(desc, 1, 0, 0, 0)));
                      // The activation is a record of its own that names the manager by id. The
                      // type is checked against the descriptor when the two are brought together,
                      // so leaving this record out leaves nothing to object to.
                      if (c.active) {
                          ASSERT_TRUE(b.StoreActiveScriptPubKeyMan(static_cast<uint8_t>(OutputType::BECH32), Id(3), false));
                      }
                  }),
                  c.expected);
        if (c.expected == DBErrors::Corrupted) {
            EXPECT_TRUE(LogHas("gives no address of output type"));
        }
    }
}

// Reached anyway, the address call of such a manager answers an error.
TEST_P(WalletLoadFile, NewAddressFromADescriptorWithoutAddressType)
{
    CWallet& w = NewWallet();
    w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
    CExtKey master;
    const CKey seed = NewKey();
    master.FromSeed(seed.begin(), seed.size());
    FlatSigningProvider keys;
    std::string error;
    std::shared_ptr<Descriptor> desc = ParseDescriptorString("pk(" + ExtPubKeyToString(master.ToPublic()) + "/*)", keys, error, false);
    ASSERT_TRUE(desc);
    // The manager is built directly and not registered with the wallet, since a file that made it
    // active would be refused by the loader, as the test above shows.
    DescriptorScriptPubKeyMan manager(w, WalletDescriptor(desc, 1, 0, 0, 0));
    manager.AddDescriptorKey(master.key, master.key.GetPubKey());
    // Rules out the other reason to fail: the manager has its key and can derive, so the refusal
    // below is about the address type alone.
    ASSERT_TRUE(manager.CanHandOutAddresses(KeyPurpose::EXTERNAL));
    CTxDestination dest;
    EXPECT_FALSE(manager.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error, "Error: this descriptor gives no address type");
}

// A private key stored under a public key that is not its own, with the checksum
// written anew over that pair: the load proves every key and refuses the file.
TEST_P(WalletLoadFile, KeyUnderAnotherPublicKeyIsCorrupt)
{
    struct Case {
        const char* name;
        bool descriptor;
    };
    for (const Case& c : {Case{"legacy wallet", false}, Case{"descriptor wallet", true}}) {
        SCOPED_TRACE(c.name);
        CWallet& w = NewWallet();
        if (c.descriptor) {
            w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
            LOCK(w.m_wallet_mutex);
            w.SetupDescriptorScriptPubKeyMans();
        } else {
            LOCK(w.m_wallet_mutex);
            w.RaiseMinVersion(FEATURE_LEVEL_LATEST);
            LegacyScriptPubKeyMan* legacy = w.MakeLegacyScriptPubKeyMan();
            ASSERT_TRUE(legacy && legacy->SetupKeyGeneration());
        }
        // The two wallet kinds keep private keys under different record kinds, and the descriptor
        // key record also has the manager's id in its key. The branches below follow from these
        // two differences.
        const std::string& kind = c.descriptor ? DBKeys::WALLETDESCRIPTORKEY : DBKeys::KEY;
        const wallet_test::Records records = FileRecords();
        const std::string prefix = Ser(kind);
        size_t keys = 0;
        for (const auto& [k, v] : records) keys += k.compare(0, prefix.size(), prefix) == 0;
        // With two or more key records, the one altered below is not the first that the loader
        // meets. A loader that proved one key and trusted the rest would fail this test.
        ASSERT_GE(keys, 2U);
        // The last key record: its private key moves under an unrelated public key.
        const auto it = std::find_if(records.rbegin(), records.rend(), [&](const auto& r) { return r.first.compare(0, prefix.size(), prefix) == 0; });
        ASSERT_NE(it, records.rend());
        CDataStream key_stream(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        key_stream.write(it->first.data(), it->first.size());
        std::string read_kind;
        uint256 desc_id;
        CPubKey pubkey;
        // Fields must be read in the order they were written: the kind, then the manager's id for
        // a descriptor key, then the public key. The value begins with the private key; its old
        // checksum is left unread, as it covers the old pair.
        key_stream >> read_kind;
        if (c.descriptor) key_stream >> desc_id;
        key_stream >> pubkey;
        CDataStream value_stream(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        value_stream.write(it->second.data(), it->second.size());
        CPrivKey priv;
        value_stream >> priv;
        const CPubKey other = NewKey().GetPubKey();
        uint256 sum;
        // The checksum covers the public key followed by the private key. Made anew over the false
        // pair it agrees, so the load cannot stop there, and deriving the public key from the
        // private one is what exposes the mismatch.
        CHash256().Write(Span<const unsigned char>(other.begin(), other.size())).Write(priv).Finalize(Span<unsigned char>(sum.begin(), sum.size()));
        {
            auto db = Reopen();
            {
                WalletBatch batch(*db);
                // The public key is part of the record key, so the altered pair goes in as a new
                // record. The original has to be erased, or the file would hold the private key
                // under both public keys.
                ASSERT_TRUE(batch.Batch().EraseRecord(RawBytes{it->first}));
                const std::string new_key = c.descriptor ? Ser(kind, desc_id, other) : Ser(kind, other);
                WriteRaw(batch, new_key, Ser(priv, sum));
            }
            db->CloseStore();
        }
        MarkLog();
        EXPECT_EQ(Load(), DBErrors::Corrupted);
        // The message names the public key it was filed under, not the one it belongs to, so the
        // bad record can be found in the file.
        EXPECT_TRUE(LogHas("private key does not match its public key " + BytesToHex(Span<const uint8_t>(other.begin(), other.size()))));
    }
}

// Plain keys are never added, in memory or on file, beside encrypted keys.
TEST_P(WalletLoadFile, NoPlainKeyBesideEncryptedKeys)
{
    CWallet& w = NewWallet();
    const CKey sealed = NewKey();
    const CKey plain = NewKey();
    {
        LOCK(w.m_wallet_mutex);
        LegacyScriptPubKeyMan* legacy = w.MakeLegacyScriptPubKeyMan();
        ASSERT_NE(legacy, nullptr);
        ASSERT_TRUE(legacy->LoadCryptedKey(sealed.GetPubKey(), std::vector<unsigned char>(48, 3), true));
        // A plain key beside sealed ones would lie unprotected in an encrypted wallet. The legacy
        // manager refuses by returning false; the descriptor manager below throws. In both cases
        // the file must stay without the key.
        EXPECT_FALSE(legacy->AddKeyPubKey(plain, plain.GetPubKey()));
        EXPECT_FALSE(legacy->HasKey(plain.GetPubKey().GetID()));
    }
    EXPECT_EQ(FileRecords().count(Ser(DBKeys::KEY, plain.GetPubKey())), 0U);

    // The fixture now holds this second wallet, so the first reference must not be used any more.
    CWallet& d = NewWallet();
    d.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
    WalletDescriptor desc;
    {
        LOCK(d.m_wallet_mutex);
        d.SetupDescriptorScriptPubKeyMans();
        auto* active = dynamic_cast<DescriptorScriptPubKeyMan*>(d.ActiveScriptPubKeyMan(OutputType::BECH32, false));
        ASSERT_NE(active, nullptr);
        // The descriptor is copied out under the manager's own mutex, so it can be used after both
        // locks are released.
        LOCK(active->m_desc_mutex);
        desc = active->GetWalletDescriptor();
    }
    // A manager holding only an encrypted key, in a wallet without a master key.
    DescriptorScriptPubKeyMan manager(d, desc);
    ASSERT_TRUE(manager.LoadSealedKey(sealed.GetPubKey().GetID(), sealed.GetPubKey(), std::vector<unsigned char>(48, 3)));
    const uint256 id = manager.ManagerId();
    // The sealed key in this manager has to be enough to refuse the plain one: the wallet has no
    // master key, so asking the wallet whether it is encrypted would not stop it.
    EXPECT_THROW(manager.AddDescriptorKey(plain, plain.GetPubKey()), std::runtime_error);
    EXPECT_EQ(FileRecords().count(Ser(DBKeys::WALLETDESCRIPTORKEY, id, plain.GetPubKey())), 0U);
}

// Runs each WalletLoadFile test once per database kind. A kind added here needs branches where the
// kinds behave differently, as in EncryptedOldWalletIsRewrittenWithoutPool.
INSTANTIATE_TEST_SUITE_P(Kinds, WalletLoadFile, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

// Flags and the registry, on a wallet that reads nothing.
class WalletLoadRegistry : public wallet_test::WalletObjectFixture
{
};

// Restoring takes the word as a whole or not at all. The rows around bit 35 mark the border: (1 <<
// 35) - 1 sets bits 0 to 34 and is accepted, 1 << 35 is refused, and so is the top bit.
TEST_F(WalletLoadRegistry, RestoreWalletFlags)
{
    struct Row {
        uint64_t word;
        bool accepted;
    };
    const std::vector<Row> rows{
        {KNOWN_WALLET_FLAGS, true},
        {4, true},
        {(uint64_t{1} << 35) - 1, true},
        {uint64_t{1} << 35, false},
        {uint64_t{1} << 63, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        CWallet w(nullptr, "r", std::make_unique<DummyDatabase>());
        // A value already in place makes both results visible: an accepted word replaces it
        // entirely, so 4 leaves no trace of avoid-reuse, and a refused word leaves it as it was.
        w.m_flags = WALLET_FLAG_AVOID_REUSE;
        EXPECT_EQ(w.RestoreWalletFlags(row.word), row.accepted);
        EXPECT_EQ(w.m_flags.load(), row.accepted ? row.word : uint64_t{WALLET_FLAG_AVOID_REUSE});
    }
}

TEST_F(WalletLoadRegistry, LegacyManagerOnDemand)
{
    CWallet w(nullptr, "r", std::make_unique<DummyDatabase>());
    LOCK(w.m_wallet_mutex);
    EXPECT_FALSE(w.HasLegacyKeyManager());
    // Looking up a manager does not create one; that takes the explicit call below.
    EXPECT_EQ(w.ActiveScriptPubKeyMan(OutputType::MWEB, false), nullptr);
    LegacyScriptPubKeyMan* legacy = w.MakeLegacyScriptPubKeyMan();
    ASSERT_NE(legacy, nullptr);
    // A repeated call gives the manager that exists. A second one would split the keys between two
    // managers, and the count of one shows that none was registered.
    EXPECT_EQ(w.MakeLegacyScriptPubKeyMan(), legacy);
    EXPECT_EQ(w.m_key_managers.size(), 1U);
    for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::MWEB}) {
        EXPECT_EQ(w.ActiveScriptPubKeyMan(type, false), legacy);
        EXPECT_EQ(w.ActiveScriptPubKeyMan(type, true), legacy);
    }
    EXPECT_EQ(w.KeyManagerById(legacy->ManagerId()), legacy);
    EXPECT_EQ(w.KeyManagerById(Id(9)), nullptr);
    // A descriptor wallet has no legacy manager, whatever is registered.
    w.m_flags = WALLET_FLAG_DESCRIPTORS;
    // The two queries differ: the find function takes the descriptor flag into account and gives
    // null, while the other reports what is registered and still sees the manager made before the
    // flag was set.
    EXPECT_EQ(w.FindLegacyScriptPubKeyMan(), nullptr);
    EXPECT_TRUE(w.HasLegacyKeyManager());
}

// With the flag set first, the creating call itself refuses and registers nothing. Activating an
// id that is not registered throws, so a caller has to make the manager known before activating
// it.
TEST_F(WalletLoadRegistry, NoLegacyManagerInADescriptorWallet)
{
    CWallet w(nullptr, "r", std::make_unique<DummyDatabase>());
    LOCK(w.m_wallet_mutex);
    w.m_flags = WALLET_FLAG_DESCRIPTORS;
    EXPECT_EQ(w.MakeLegacyScriptPubKeyMan(), nullptr);
    EXPECT_TRUE(w.m_key_managers.empty());
    EXPECT_THROW(w.ActivateScriptPubKeyMan(Id(1), OutputType::BECH32, false), std::out_of_range);
}

// The used marker: set on an owned output, ignored past the outputs and for unknown records.
TEST_F(WalletLoadRegistry, SetAddressUsedState)
{
    CWallet w(nullptr, "r", std::make_unique<DummyDatabase>());
    LOCK(w.m_wallet_mutex);
    LegacyScriptPubKeyMan* legacy = w.MakeLegacyScriptPubKeyMan();
    ASSERT_NE(legacy, nullptr);
    const CKey key = NewKey();
    ASSERT_TRUE(legacy->LoadKey(key, key.GetPubKey()));
    const CTxDestination dest = PKHash(key.GetPubKey());
    CMutableTransaction mtx;
    // Output 0 pays the wallet's own key and output 1 a script it does not own. With just these
    // two, index 5 lies past the end.
    mtx.vout.emplace_back(1000, ScriptForDestination(dest));
    mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    CWalletTx wtx(&w, MakeTransactionRef(mtx));
    // Taken before the transaction is moved into the map, since the moved-from object can no
    // longer be asked for it.
    const uint256 id = wtx.GetHash();
    w.mapWallet.emplace(id, std::move(wtx));
    WalletBatch batch(w.WalletDatabaseRef());
    std::set<CTxDestination> marked;
    // None of these three calls finds an owned output: an index past the end, a transaction not in
    // the wallet, and an output of a foreign script. Each must return without marking anything or
    // throwing.
    w.SetAddressUsedState(batch, id, 5, true, marked);
    w.SetAddressUsedState(batch, Id(1), 0, true, marked);
    w.SetAddressUsedState(batch, id, 1, true, marked);
    EXPECT_TRUE(marked.empty());
    w.SetAddressUsedState(batch, id, 0, true, marked);
    EXPECT_EQ(marked, std::set<CTxDestination>{dest});
    EXPECT_TRUE(w.FindDestData(dest, "used"));
    marked.clear();
    // The destination is marked already, so it is not reported again. The set thus collects newly
    // marked destinations, not all that were asked for.
    w.SetAddressUsedState(batch, id, 0, true, marked);
    EXPECT_TRUE(marked.empty());
    w.SetAddressUsedState(batch, id, 0, false, marked);
    EXPECT_FALSE(w.FindDestData(dest, "used"));
    // Clearing the marker removes the data but not the entry, which stays behind as change:
    // visible when change is included, hidden from the plain lookup.
    EXPECT_NE(w.LookupAddressBook(dest, true), nullptr);
    EXPECT_EQ(w.LookupAddressBook(dest), nullptr);
}

} // namespace
