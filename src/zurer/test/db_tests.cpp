#include <mw/db/LeafTable.h>
#include <mw/db/MmrInfoTable.h>
#include <mw/db/UtxoTable.h>
#include <mw/db/common/Database.h>

#include <test/util/mw_memdb.h>
#include <test/util/mweb_fixtures.h>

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

TEST(UtxoTableTest, KeysValuesAndPending)
{
    MemDBWrapper store;
    const auto utxo = std::make_shared<const UTXO>(7, mmr::LeafIndex::At(5), mwtest::MakeOutput(0x01, 0x30));
    const auto plain = std::make_shared<const UTXO>(-1, mmr::LeafIndex::At(6), mwtest::MakeOutput(0x00, 0x70));
    const mw::Hash missing(Bytes(32, 0x99));

    EXPECT_TRUE(OpenUtxoTable(&store)->GetUtxoRecords({utxo->GetOutputID(), missing}).empty());

    auto batch = store.CreateBatch();
    auto table = OpenUtxoTable(&store, batch.get());
    table->AddUtxoRecords({utxo, plain});
    // Before commit: the pending object itself, and nothing in the store.
    auto found = table->GetUtxoRecords({utxo->GetOutputID(), utxo->GetOutputID(), missing});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.at(utxo->GetOutputID()), utxo);
    EXPECT_TRUE(OpenUtxoTable(&store)->GetUtxoRecords({utxo->GetOutputID()}).empty());
    batch->Commit();

    const std::string key = "U" + utxo->GetOutputID().ToHex();
    ASSERT_EQ(key.size(), 65u);
    for (char c : key.substr(1)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    const Bytes& value = store.Data().at(key);
    EXPECT_EQ(value.size(), 909u);
    EXPECT_EQ(Bytes(value.begin(), value.begin() + 12), (Bytes{7, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(store.Data().at("U" + plain->GetOutputID().ToHex()).size(), 851u);

    auto read = OpenUtxoTable(&store)->GetUtxoRecords({plain->GetOutputID()});
    ASSERT_EQ(read.size(), 1u);
    const UTXO::CPtr& back = read.at(plain->GetOutputID());
    EXPECT_EQ(back->GetBlockHeight(), -1);
    EXPECT_EQ(back->GetLeafIndex().GetPosition(), 10u);
    EXPECT_EQ(back->GetOutputID(), plain->GetOutputID());
    EXPECT_EQ(back->Serialized(), plain->Serialized());

    // Added and removed through one batch: gone after commit; before it the
    // read falls back to the committed record.
    auto batch2 = store.CreateBatch();
    auto table2 = OpenUtxoTable(&store, batch2.get());
    table2->AddUtxoRecords({plain});
    table2->RemoveUtxoRecords({plain->GetOutputID(), missing});
    EXPECT_NE(table2->GetUtxoRecords({plain->GetOutputID()}).at(plain->GetOutputID()), plain);
    batch2->Commit();
    EXPECT_EQ(store.Data().count("U" + plain->GetOutputID().ToHex()), 0u);

    // Without a batch each removal commits on its own.
    const size_t commits = store.NumCommits();
    OpenUtxoTable(&store)->RemoveUtxoRecords({utxo->GetOutputID(), missing});
    EXPECT_EQ(store.NumCommits(), commits + 2);
    EXPECT_TRUE(store.Data().empty());
}

TEST(UtxoTableTest, ExtraDataOnly)
{
    MemDBWrapper store;
    const auto utxo = std::make_shared<const UTXO>(1, mmr::LeafIndex::At(0), Output(Commitment(Bytes(33, 1)), PublicKey(Bytes(33, 2)), PublicKey(Bytes(33, 3)),
        OutputMessage(0x02, PublicKey(), 0, 0, BigInt<16>(), Bytes{0xe1, 0xe2}), std::make_shared<const RangeProof>(Bytes(RangeProof::SIZE, 4)), Signature(Bytes(64, 5))));
    OpenUtxoTable(&store)->AddUtxoRecords({utxo});
    const Bytes& value = store.Data().at("U" + utxo->GetOutputID().ToHex());
    // Features byte at 111, then the extra data with its length.
    EXPECT_EQ(Bytes(value.begin() + 111, value.begin() + 115), (Bytes{0x02, 2, 0xe1, 0xe2}));
    EXPECT_EQ(value.size(), 851u + 3);
}
