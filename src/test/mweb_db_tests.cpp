#include <mweb/mweb_db.h>

#include <mw/db/MmrInfoTable.h>
#include <mw/node/CoinsView.h>
#include <test/util/coinsdb_states.h>
#include <test/util/leveldb_raw.h>
#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t CACHE = 1 << 20;



std::vector<std::string> Keys(mw::DBWrapper& db, const std::string& from)
{
    std::vector<std::string> keys;
    std::unique_ptr<mw::DBIterator> it = db.NewIterator();
    for (it->Seek(from); it->Valid(); it->Next()) {
        std::string key;
        keys.push_back(it->GetKey(key) ? key : "<undecodable>");
    }
    return keys;
}

} // namespace

TEST(MwebDB, ValuesAreStoredAsObfuscatedVectorsUnderStringKeys)
{
    TempDir dir;
    const fs::path path = dir.path() / "chainstate";
    const Bytes value{0x01, 0x02, 0x03, 0xff};
    Bytes obfuscation;
    {
        CDBStore store(path, CACHE, false, false, /*obfuscate=*/true);
        obfuscation = store.ObfuscationKey();
        MWEB::DBWrapper db(store);
        std::unique_ptr<mw::DBBatch> batch = db.CreateBatch();
        batch->Write("U1", value);
        batch->Write("", {0x42});
        batch->Commit();

        Bytes read;
        ASSERT_TRUE(db.Read("U1", read));
        EXPECT_EQ(read, value);
        ASSERT_TRUE(db.Read("", read));
        EXPECT_EQ(read, Bytes{0x42});
        EXPECT_FALSE(db.Read("U2", read));
    }
    const RawLevelDB raw(path);
    // Key: CompactSize length and the characters; value: the serialized vector, XOR-ed.
    const std::optional<std::string> stored = raw.Get(std::string("\x02U1", 3));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(StoredBytes(*stored), XorBytes({0x04, 0x01, 0x02, 0x03, 0xff}, obfuscation));
    const std::optional<std::string> empty_key = raw.Get(std::string("\x00", 1));
    ASSERT_TRUE(empty_key.has_value());
    EXPECT_EQ(StoredBytes(*empty_key), XorBytes({0x01, 0x42}, obfuscation));
}

TEST(MwebDB, BatchesCommitOnlyWhenAsked)
{
    CDBStore store(fs::path("unused"), CACHE, true, false, true);
    MWEB::DBWrapper db(store);
    Bytes read;
    {
        std::unique_ptr<mw::DBBatch> batch = db.CreateBatch();
        batch->Write("a", {1});
    }
    EXPECT_FALSE(db.Read("a", read)) << "a batch dropped without Commit writes nothing";

    std::unique_ptr<mw::DBBatch> batch = db.CreateBatch();
    batch->Write("a", {1});
    batch->Commit();
    ASSERT_TRUE(db.Read("a", read));
    // The batch keeps its entries: a second commit writes them again with the new ones.
    ASSERT_TRUE(store.Write(std::string("a"), Bytes{9}));
    batch->Write("b", {2});
    batch->Delete("c");
    batch->Commit();
    ASSERT_TRUE(db.Read("a", read));
    EXPECT_EQ(read, Bytes{1});
    ASSERT_TRUE(db.Read("b", read));

    // A batch shared with another writer is written by that writer.
    auto shared = std::make_shared<CDBBatch>(store);
    {
        MWEB::DBBatch adapter(store, shared);
        adapter.Write("s", {3});
        adapter.Delete("a");
    }
    EXPECT_FALSE(db.Read("s", read));
    ASSERT_TRUE(store.WriteBatch(*shared));
    ASSERT_TRUE(db.Read("s", read));
    EXPECT_FALSE(db.Read("a", read));
}

TEST(MwebDB, IteratorWalksEveryRecordInStoredKeyOrder)
{
    CDBStore store(fs::path("unused"), CACHE, true, false, true);
    MWEB::DBWrapper db(store);
    std::unique_ptr<mw::DBBatch> batch = db.CreateBatch();
    for (const char* key : {"zz", "b", "M4294967295", "ab"}) batch->Write(key, {0});
    batch->Commit();
    // A coin-style key ('C', 32 bytes, index) does not decode as a string.
    ASSERT_TRUE(store.Write(std::make_pair('C', uint256()), uint8_t{0}));

    // Stored keys sort by length first; the obfuscation key record is a 14-character string.
    const std::string obfuscate_key("\0obfuscate_key", 14);
    EXPECT_EQ(Keys(db, "ab"), (std::vector<std::string>{"ab", "zz", "M4294967295", obfuscate_key, "<undecodable>"}));
    EXPECT_EQ(Keys(db, "b").front(), "b");
    EXPECT_EQ(Keys(db, std::string(12, 'a')), (std::vector<std::string>{obfuscate_key, "<undecodable>"}));
}

// The MWEB library's database view keeps its tables and MMR files through the adapters.
TEST(MwebDB, MwebViewFlushesThroughAdapters)
{
    TempDir dir;
    const FilePath root(dir.path().string());
    CDBStore store(dir.path() / "chainstate", CACHE, false, false, true);
    auto db = std::make_shared<MWEB::DBWrapper>(store);
    auto view = mw::CoinsViewDB::Load(root, nullptr, db);
    for (uint32_t t = 1; t <= 2; ++t) {
        mw::CoinsViewCache cache(view);
        coinsdb_states::ApplyMwebState(cache, t);
        std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
        cache.FlushToBase(batch);
        batch->Commit();
        cache.RemoveOldFiles();
    }
    const auto info = OpenMmrInfoTable(db.get())->LatestMmrInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->file_index, 2u);
    EXPECT_NE(view->GetUTXO(coinsdb_states::MwebOutput(2, 0).GetOutputID()), nullptr);
    EXPECT_EQ(view->GetUTXO(coinsdb_states::MwebOutput(1, 0).GetOutputID()), nullptr);

    // Reopened over the same store, the files match the header of the last flush.
    EXPECT_NO_THROW(mw::CoinsViewDB::Load(root, view->GetBestHeader(), std::make_shared<MWEB::DBWrapper>(store)));
}
