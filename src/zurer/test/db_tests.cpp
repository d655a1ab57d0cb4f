#include <mw/db/LeafTable.h>
#include <mw/db/MmrInfoTable.h>
#include <mw/db/common/Database.h>

#include <test/util/mw_memdb.h>

#include <gtest/gtest.h>

#include <ios>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const DBTable kTable{'T'};

std::shared_ptr<const SerializableVec> Item(Bytes b) { return std::make_shared<const SerializableVec>(std::move(b)); }

void Put(Database& db, const std::string& key, const std::shared_ptr<const SerializableVec>& item)
{
    db.Put(kTable, std::vector<DBEntry<SerializableVec>>{DBEntry<SerializableVec>(key, item)});
}

Bytes GetBytes(const Database& db, const std::string& key)
{
    auto entry = db.Get<SerializableVec>(kTable, key);
    return entry ? entry->item->Get() : Bytes{0xde, 0xad};
}

MMRInfo SampleInfo(uint32_t file_index)
{
    MMRInfo info;
    info.version = 3;
    info.file_index = file_index;
    info.reserved_hash = mw::Hash(Bytes(32, 0x11));
    info.compact_index = 0x01020304;
    return info;
}

} // namespace

TEST(DatabaseTest, PendingPutsAndDeletes)
{
    MemDBWrapper store;
    {
        auto batch = store.CreateBatch();
        Database db(&store, batch.get());
        Put(db, "k", Item({1}));
        batch->Commit();
    }

    auto batch = store.CreateBatch();
    Database db(&store, batch.get());

    // A read before commit shares the very item that was put.
    const auto a = Item({0xa});
    Put(db, "k", a);
    auto entry = db.Get<SerializableVec>(kTable, "k");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->item, a);
    EXPECT_EQ(entry->key, "k");

    // Put A, put B, delete: A again (the batch holds the delete).
    Put(db, "k", Item({0xb}));
    db.Delete(kTable, "k");
    EXPECT_EQ(GetBytes(db, "k"), Bytes{0xa});
    // Put A, delete: the committed value.
    db.Delete(kTable, "k");
    EXPECT_EQ(GetBytes(db, "k"), Bytes{1});

    // A second Database over the same batch sees only committed data.
    Put(db, "new", Item({7}));
    Database other(&store, batch.get());
    EXPECT_EQ(other.Get<SerializableVec>(kTable, "new"), nullptr);

    batch->Commit();
    EXPECT_EQ(store.Data().count("Tk"), 0u);
    EXPECT_EQ(store.Data().at("Tnew"), (Bytes{1, 7}));
}

TEST(DatabaseTest, SameKeyTwiceInOnePut)
{
    MemDBWrapper store;
    auto batch = store.CreateBatch();
    Database db(&store, batch.get());
    db.Put(kTable, std::vector<DBEntry<SerializableVec>>{DBEntry<SerializableVec>("x", Item({1})), DBEntry<SerializableVec>("x", Item({2}))});
    EXPECT_EQ(GetBytes(db, "x"), Bytes{2});
    batch->Commit();
    EXPECT_EQ(store.Data().at("Tx"), (Bytes{1, 2}));
    EXPECT_DEATH(db.Put(kTable, std::vector<DBEntry<SerializableVec>>{}), "entries.empty");
}

TEST(DatabaseTest, StoredValueDecoding)
{
    MemDBWrapper store;
    auto batch = store.CreateBatch();
    batch->Write("Ttrail", Bytes{2, 5, 6, 0xff, 0xff}); // trailing bytes are ignored
    batch->Write("Tshort", Bytes{3, 5});                // ends early
    batch->Commit();
    EXPECT_EQ(Database::Read<SerializableVec>(&store, kTable, "trail")->item->Get(), (Bytes{5, 6}));
    EXPECT_THROW(Database::Read<SerializableVec>(&store, kTable, "short"), std::ios_base::failure);
    EXPECT_EQ(Database::Read<SerializableVec>(&store, kTable, "none"), nullptr);
}

TEST(MmrInfoTableTest, KeysAndValues)
{
    MemDBWrapper store;
    EXPECT_EQ(OpenMmrInfoTable(&store)->LatestMmrInfo(), nullptr);

    MMRInfo info = SampleInfo(9);
    EXPECT_EQ(info.Serialized().size(), 42u);
    OpenMmrInfoTable(&store)->SaveMmrInfo(info); // without a batch: committed at once
    EXPECT_EQ(store.NumCommits(), 1u);
    ASSERT_EQ(store.Data().size(), 2u);
    const Bytes& value = store.Data().at("M9");
    EXPECT_EQ(store.Data().at("M4294967295"), value);
    Bytes expected{3, 9, 0, 0, 0};
    expected.insert(expected.end(), 32, 0x11);
    for (uint8_t b : {4, 3, 2, 1, 0}) expected.push_back(b);
    EXPECT_EQ(value, expected);

    info.file_index = 10;
    info.optional_hash = mw::Hash(Bytes(32, 0x22));
    EXPECT_EQ(info.Serialized().size(), 74u);
    auto batch = store.CreateBatch();
    auto table = OpenMmrInfoTable(&store, batch.get());
    table->SaveMmrInfo(info);
    EXPECT_EQ(*table->LatestMmrInfo(), info); // pending
    EXPECT_EQ(*OpenMmrInfoTable(&store)->LatestMmrInfo(), SampleInfo(9));
    batch->Commit();
    EXPECT_EQ(*OpenMmrInfoTable(&store)->GetMmrInfo(10), info);
    EXPECT_EQ(*OpenMmrInfoTable(&store)->LatestMmrInfo(), info);
    EXPECT_EQ(*OpenMmrInfoTable(&store)->GetMmrInfo(9), SampleInfo(9)); // older records stay
    EXPECT_EQ(store.Data().at("M10").size(), 74u);

    // A presence byte other than 1 means no optional hash.
    Bytes odd = expected;
    odd[41] = 2;
    odd.insert(odd.end(), 32, 0x33);
    auto raw = store.CreateBatch();
    raw->Write("M17", odd);
    raw->Commit();
    auto read = OpenMmrInfoTable(&store)->GetMmrInfo(17);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->optional_hash);
    EXPECT_EQ(read->file_index, 9u);
}

TEST(LeafTableTest, Records)
{
    MemDBWrapper store;
    auto batch = store.CreateBatch();
    auto table = OpenLeafTable('O', &store, batch.get());

    const size_t commits = store.NumCommits();
    table->AddLeafRecords({});
    OpenLeafTable('O', &store)->AddLeafRecords({});
    EXPECT_EQ(store.NumCommits(), commits);

    std::vector<mmr::Leaf> leaves{
        mmr::Leaf::Create(mmr::LeafIndex::At(0), Bytes(32, 0xaa)),
        mmr::Leaf::Create(mmr::LeafIndex::At(100), Bytes{}),
    };
    table->AddLeafRecords(leaves);
    EXPECT_EQ(*table->GetLeafRecord(mmr::LeafIndex::At(100)), leaves[1]); // pending
    EXPECT_EQ(OpenLeafTable('O', &store)->GetLeafRecord(mmr::LeafIndex::At(100)), nullptr);
    batch->Commit();

    Bytes expected{0x20};
    expected.insert(expected.end(), 32, 0xaa);
    EXPECT_EQ(store.Data().at("O0"), expected);
    EXPECT_EQ(store.Data().at("O100"), Bytes{0});
    auto leaf = OpenLeafTable('O', &store)->GetLeafRecord(mmr::LeafIndex::At(0));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(*leaf, leaves[0]);
    EXPECT_EQ(OpenLeafTable('X', &store)->GetLeafRecord(mmr::LeafIndex::At(0)), nullptr);
}
