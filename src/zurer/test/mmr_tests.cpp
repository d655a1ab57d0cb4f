/*
 * Checks the Merkle mountain range classes against fixed roots, first in memory, then through the
 * file-backed PMMR with its caches and prune lists. Fill adds leaves whose content follows from
 * their index, so a structure holding leaves 0 to n - 1 can be compared with kRoots. In the PMMR
 * tests, changes gather in a PMMRCache and reach the hash file and the leaf table through a flush
 * and a batch commit, under a file index the test picks. Other tests rewind, damage or shorten
 * those files and check what a PMMR then reports.
 */
#include <mw/db/LeafTable.h>
#include <mw/exceptions/NotFoundException.h>
#include <mw/exceptions/FileException.h>
#include <mw/mmr/MMR.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PruneList.h>

#include <test/util/mw_memdb.h>
#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace mmr;

namespace {

// The cast wraps at i = 255, so leaves 256 apart would hold equal data; the largest index used in
// these tests is 41.
std::vector<uint8_t> LeafData(uint64_t i) { return std::vector<uint8_t>(32, static_cast<uint8_t>(i + 1)); }

mw::Hash HexHash(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return mw::Hash(bytes);
}

// The caller must pass the current leaf count as from, because Add appends at the end and the
// index decides just the content. Fill(mmr, 5, 11) on five leaves adds leaves 5 to 10; equal
// bounds add nothing.
void Fill(IMMR& mmr, uint64_t from, uint64_t to)
{
    for (uint64_t i = from; i < to; ++i) mmr.Add(LeafData(i));
}

// Roots of MMRs whose leaf i holds 32 bytes of value i + 1, computed with b3sum
// over the leaf and parent byte layouts.
const std::vector<std::pair<uint64_t, std::string>> kRoots{
    {1, "6f950d2802d58aecde456923913a91793c834135007372e51b78ee976d7a8bd9"},
    {2, "68bb5c5ee1450ab2436c05b8dfa83f3ce1eed328977e72858eabae099ee0a593"},
    {3, "08a866254b3fb64ba17153b3d8315f90a78c9969345604c48c406a135d25dbbe"},
    {4, "7ffc6f593e288833704df972e711668aae3e6312e62f9780e902171c7febeb01"},
    {5, "b8237243b34716260db6b80d4aa4b9c82d6cf1af281e4b64a15ae8be12fdd082"},
    {7, "ed0ebeea4b7f0d883a801ca41bdd25384e655efe132af0431954da94d8cb6835"},
    {8, "b48864ed0dcef78feb3b53f2a7093747049c4446c7ea5626f2a401319023707c"},
    {11, "ae8d3592a41c86142a90cbfbdf1fd0966addb2fcdf2c3b4a969d265fc1156863"},
};

} // namespace

TEST(MmrHash, LeafAndParentHashes)
{
    EXPECT_EQ(HashMmrLeaf(LeafIndex::At(0), {}), HexHash("9d15372b1830735a0a2d05214669e3271a754aac46fe303b68bb3046013a0574"));
    EXPECT_EQ(HashMmrLeaf(LeafIndex::At(2), std::vector<uint8_t>(32, 7)),
              HexHash("96a4d1298f230551f32134a4604f8396dd5b7afbc9f544c107309219bcd41ba3"));

    // Adding an mw::Hash stores its 32 bytes as the leaf data.
    MemMMR mmr;
    const mw::Hash h(std::vector<uint8_t>(32, 1));
    mmr.Add(h);
    EXPECT_EQ(mmr.GetLeaf(LeafIndex::At(0)).vec(), LeafData(0));
    EXPECT_EQ(MmrRoot(mmr), HexHash(kRoots[0].second));
}

TEST(MemMMRTest, RootsAndSizes)
{
    MemMMR empty;
    EXPECT_EQ(empty.LeafCount(), 0u);
    EXPECT_EQ(empty.NextLeafIndex().GetPosition(), 0u);
    // With no leaves there is no peak to hash, and the root is the zero hash.
    EXPECT_TRUE(MmrRoot(empty).IsZero());

    for (const auto& [n, root] : kRoots) {
        MemMMR mmr;
        Fill(mmr, 0, n);
        // The next leaf goes right after the last stored hash, so the hash count equals the
        // position of leaf n. With 5 leaves the hashes fill positions 0 to 7 and leaf 5 would sit
        // at 8.
        EXPECT_EQ(mmr.NumHashes(), LeafIndex::At(n).GetPosition());
        EXPECT_EQ(MmrRoot(mmr), HexHash(root)) << n << " leaves";
    }

    // Three leaves: the root bags the peak at 2 with the leaf at 3, under position 4.
    MemMMR three;
    Fill(three, 0, 3);
    EXPECT_EQ(MmrRoot(three), HashMmrParent(Index(4, 0), three.GetHash(Index::At(2)), three.GetHash(Index::At(3))));
}

TEST(MemMMRTest, Rewind)
{
    MemMMR mmr;
    Fill(mmr, 0, 7);
    // Rewinding to the present leaf count changes nothing: 7 leaves keep their 11 hashes. Going
    // down to 5 leaves then drops positions 8 to 10.
    mmr.Rewind(7);
    EXPECT_EQ(mmr.NumHashes(), 11u);
    mmr.Rewind(5);
    EXPECT_EQ(mmr.NumHashes(), 8u);
    EXPECT_EQ(MmrRoot(mmr), HexHash(kRoots[4].second));
    Fill(mmr, 5, 11);
    EXPECT_EQ(MmrRoot(mmr), HexHash(kRoots[7].second));
    mmr.Rewind(0);
    EXPECT_EQ(mmr.NumHashes(), 0u);
    // Rewind cannot grow the MMR. Asking for 1 leaf when none are left fails an assertion, which
    // the death test observes in a child process.
    EXPECT_DEATH(mmr.Rewind(1), "numLeaves <= m_leaves.size");
}

class PMMRTest : public ::testing::Test
{
protected:
    // Must be declared before root: members initialise in declaration order, and root is built
    // from this path.
    TempDir dir;
    FilePath root{dir.path().string()};
    std::shared_ptr<MemDBWrapper> db = std::make_shared<MemDBWrapper>();

    // The letter 'O' shows up both in the hash file name and in the leaf record keys, while index
    // selects which saved file is opened. Without a prune list no position is shifted.
    PMMR::Ptr Open(uint32_t index, PruneList::CPtr prune = nullptr) { return PMMR::Open('O', root, index, db, prune); }

    // One flush: the cache's change goes to the PMMR and its batch is committed.
    void Flush(PMMRCache& cache, uint32_t index)
    {
        auto pBatch = db->CreateBatch();
        cache.Flush(index, pBatch.get());
        pBatch->Commit();
    }
};

TEST_F(PMMRTest, FileNames)
{
    // The index is padded with zeros to six digits; a longer one keeps its digits, as 1234567
    // shows.
    EXPECT_EQ(PMMR::HashFilePath(root, 'O', 7).Format(), root.Format() + "/O000007.dat");
    EXPECT_EQ(PMMR::HashFilePath(root, 'O', 1234567).Format(), root.Format() + "/O1234567.dat");
}

TEST_F(PMMRTest, AppendCommitReopen)
{
    auto pmmr = Open(0);
    EXPECT_EQ(pmmr->LeafCount(), 0u);
    auto cache = std::make_shared<PMMRCache>(pmmr);
    Fill(*cache, 0, 5);
    Flush(*cache, 1);
    // Five leaves need 8 hashes: the leaves at 0, 1, 3, 4 and 7 and the parents at 2, 5 and 6.
    EXPECT_EQ(File(PMMR::HashFilePath(root, 'O', 1)).GetSize(), 8u * 32);
    EXPECT_EQ(MmrRoot(*pmmr), HexHash(kRoots[4].second));

    // Leaves come from the leaf table after the write, with the same content.
    const Leaf leaf3 = pmmr->GetLeaf(LeafIndex::At(3));
    EXPECT_EQ(leaf3.vec(), LeafData(3));
    EXPECT_EQ(leaf3.GetHash(), HashMmrLeaf(LeafIndex::At(3), LeafData(3)));
    // The key carries the leaf index 3, not the position 4. The first byte, 0x20, is the data
    // length 32.
    EXPECT_EQ(db->Data().at("O3"), (std::vector<uint8_t>{0x20, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}));

    // A cache over 5 leaves starts at leaf 5, position 8, and reaches into the base.
    Fill(*cache, 5, 7);
    EXPECT_EQ(cache->LeafCount(), 7u);
    // Position 9 is the parent of leaves 4 and 5. Leaf 4, at 7, is in the file and leaf 5, at 8,
    // is in the cache, so the hash needs both layers.
    EXPECT_EQ(cache->GetHash(Index::At(9)), HashMmrParent(Index::At(9), pmmr->GetHash(Index::At(7)), cache->GetHash(Index::At(8))));
    // Leaf 7 would be the eighth of seven. The cache throws std::out_of_range, whereas the PMMR
    // below reports an absent leaf with NotFoundException.
    EXPECT_THROW(cache->GetLeaf(LeafIndex::At(7)), std::out_of_range);
    Flush(*cache, 2);
    EXPECT_EQ(MmrRoot(*pmmr), HexHash(kRoots[5].second));

    auto reopened = Open(2);
    EXPECT_EQ(reopened->LeafCount(), 7u);
    EXPECT_EQ(reopened->NextLeafIndex().GetPosition(), 11u);
    EXPECT_EQ(MmrRoot(*reopened), HexHash(kRoots[5].second));
    EXPECT_NO_THROW(reopened->Verify(7, HexHash(kRoots[5].second)));
    // The older state is still on disk until it is removed.
    EXPECT_EQ(MmrRoot(*Open(1)), HexHash(kRoots[4].second));

    try {
        reopened->GetLeaf(LeafIndex::At(9));
        FAIL();
    } catch (const NotFoundException& e) {
        // The message gives the position, not the leaf index: 2 * 9 minus the 2 set bits of 9 is
        // 16.
        EXPECT_STREQ(e.what(), "GetLeaf: Can't get leaf at position 16");
    }
}

TEST_F(PMMRTest, RewindThroughCache)
{
    auto pmmr = Open(0);
    auto cache = std::make_shared<PMMRCache>(pmmr);
    Fill(*cache, 0, 5);
    Flush(*cache, 1);

    Fill(*cache, 5, 7);
    cache->Rewind(6);
    EXPECT_EQ(cache->LeafCount(), 6u);
    // Dropping leaf 6 removes position 10 but keeps leaf 5 at 8, so the parent at 9 stays
    // complete.
    EXPECT_NO_THROW(cache->GetHash(Index::At(9)));

    // Rewinding below the base's end empties the cache; the next flush rewinds the file.
    cache->Rewind(3);
    EXPECT_EQ(cache->NextLeafIndex().GetPosition(), 4u);
    EXPECT_EQ(pmmr->LeafCount(), 5u);
    Flush(*cache, 2);
    EXPECT_EQ(File(PMMR::HashFilePath(root, 'O', 2)).GetSize(), 4u * 32);
    EXPECT_EQ(MmrRoot(*pmmr), HexHash(kRoots[2].second));

    // New leaf 3 replaces the record; records of dropped leaves stay.
    cache->Add(std::vector<uint8_t>(32, 0xee));
    Flush(*cache, 3);
    // Element 0 is the length byte, so element 1 is the first data byte. O4 still holds 5, the
    // value of LeafData(4), although leaf 4 has left the MMR.
    EXPECT_EQ(db->Data().at("O3")[1], 0xee);
    EXPECT_EQ(db->Data().at("O4")[1], 5);
    EXPECT_EQ(pmmr->LeafCount(), 4u);

    // An empty flush still commits the unchanged file under the new index.
    Flush(*cache, 4);
    EXPECT_EQ(File(PMMR::HashFilePath(root, 'O', 4)).ReadBytes(), File(PMMR::HashFilePath(root, 'O', 3)).ReadBytes());

    // Four leaves remain and a rewind cannot go forward. Here that is an exception, unlike the
    // assertion in MemMMR.
    EXPECT_THROW(pmmr->Rewind(5), FileException);
}

TEST_F(PMMRTest, MatchesMemMMR)
{
    MemMMR mem;
    auto pmmr = Open(0);
    auto base_cache = std::make_shared<PMMRCache>(pmmr);
    auto top_cache = std::make_shared<PMMRCache>(base_cache);
    uint32_t index = 0;
    for (uint64_t n = 0; n < 40; n += 7) {
        Fill(mem, n, n + 7);
        Fill(*top_cache, n, n + 7);
        // Both flushes share one batch and one index, and they must run from the top down:
        // flushing the lower cache first would write the file before the new leaves reached it.
        // Six rounds of 7 leaves end at 42.
        auto pBatch = db->CreateBatch();
        top_cache->Flush(++index, pBatch.get()); // into the lower cache
        base_cache->Flush(index, pBatch.get());  // into the file
        pBatch->Commit();
        EXPECT_EQ(MmrRoot(*pmmr), MmrRoot(mem));
        for (uint64_t pos = 0; pos < mem.NumHashes(); ++pos) ASSERT_EQ(pmmr->GetHash(Index::At(pos)), mem.GetHash(Index::At(pos)));
    }
}

TEST_F(PMMRTest, RemoveOldFiles)
{
    for (uint32_t i : {2, 3, 4, 5}) File(PMMR::HashFilePath(root, 'O', i)).Create();
    File(PMMR::HashFilePath(root, 'O', 0)).Create();
    // Files 4, 3 and 2 go, the current file 5 is kept, and the missing index 1 shields file 0.
    Open(5)->RemoveOldFiles(5);
    for (uint32_t i : {2, 3, 4}) EXPECT_FALSE(File(PMMR::HashFilePath(root, 'O', i)).Exists());
    EXPECT_TRUE(File(PMMR::HashFilePath(root, 'O', 5)).Exists());
    EXPECT_TRUE(File(PMMR::HashFilePath(root, 'O', 0)).Exists()); // below the gap
}

TEST_F(PMMRTest, CorruptedHashFiles)
{
    auto pmmr = Open(0);
    auto cache = std::make_shared<PMMRCache>(pmmr);
    Fill(*cache, 0, 4);
    Flush(*cache, 1);
    const mw::Hash good_root = MmrRoot(*pmmr);
    const FilePath path = PMMR::HashFilePath(root, 'O', 1);

    struct Case { const char* name; std::function<void(File&)> damage; };
    // Four leaves give 7 hashes, 224 bytes. A file of 219 bytes is no multiple of 32, and no MMR
    // has 6 hashes. Four hashes do form a valid MMR, of 3 leaves, so that case shows up just by
    // comparison with the expected count or root.
    const std::vector<Case> cases{
        {"partial hash", [](File& f) { f.Truncate(7 * 32 - 5); }},
        {"invalid size", [](File& f) { f.Truncate(6 * 32); }},
        {"missing file", [](File& f) { f.GetPath().Remove(); }},
        {"flipped peak byte", [](File& f) { f.WriteBytes({{6 * 32 + 3, 0xff}}); }},
        {"fewer leaves", [](File& f) { f.Truncate(4 * 32); }},
    };
    for (const Case& c : cases) {
        // The round before has cut, altered or removed this file, so it is rebuilt with the same
        // four leaves, which keeps good_root valid.
        File(PMMR::HashFilePath(root, 'O', 1)).GetPath().Remove();
        File(PMMR::HashFilePath(root, 'O', 0)).CopyTo(path);
        auto restore = Open(0);
        auto c2 = std::make_shared<PMMRCache>(restore);
        Fill(*c2, 0, 4);
        Flush(*c2, 1);
        File f(path);
        c.damage(f);
        // Open and Verify share one expression because either may be the one that throws.
        EXPECT_THROW(Open(1)->Verify(4, good_root), FileException) << c.name;
    }
}

TEST(PruneListTest, Shifts)
{
    TempDir dir;
    const FilePath root(dir.path().string());
    EXPECT_EQ(PruneList::GetPath(root, 3).Format(), root.Format() + "/prun000003.dat");

    auto none = PruneList::Open(root, 0);
    EXPECT_EQ(none->GetTotalShift(), 0u);
    EXPECT_EQ(none->GetShift(Index::At(100)), 0u);
    EXPECT_FALSE(File(PruneList::GetPath(root, 0)).Exists());

    File(PruneList::GetPath(root, 1)).Create(); // empty file: like no file
    EXPECT_EQ(PruneList::Open(root, 1)->GetShift(Index::At(5)), 0u);

    File(PruneList::GetPath(root, 2)).Write(std::vector<uint8_t>{0xA0});
    auto list = PruneList::Open(root, 2);
    // Bits are read from the high end: 0xA0 is 1010 0000, so positions 0 and 2 are compacted. The
    // shift of a position counts the compacted ones before it: 1 at position 1, and 2 from
    // position 3 on, also past the end of the bitmap.
    EXPECT_EQ(list->GetTotalShift(), 2u);
    EXPECT_EQ(list->GetShift(Index::At(1)), 1u);
    for (uint64_t p = 3; p < 8; ++p) EXPECT_EQ(list->GetShift(Index::At(p)), 2u);
    EXPECT_EQ(list->GetShift(Index::At(8)), 2u);
    EXPECT_EQ(list->GetShift(LeafIndex::At(100)), 2u);
    // Position 2 is itself compacted and has no place in the hash file, so asking for its shift
    // fails an assertion.
    EXPECT_DEATH(list->GetShift(Index::At(2)), "m_compacted.test");
}

TEST_F(PMMRTest, PrunedHashFileOffsets)
{
    // Positions 0 and 1 dropped: the hash of position p sits at 32 * (p - 2).
    MemMMR mem;
    Fill(mem, 0, 3);
    std::vector<uint8_t> bytes;
    for (uint64_t pos = 2; pos < 4; ++pos) {
        const mw::Hash h = mem.GetHash(Index::At(pos));
        bytes.insert(bytes.end(), h.data(), h.data() + 32);
    }
    File(PMMR::HashFilePath(root, 'O', 0)).Write(bytes);
    File(PruneList::GetPath(root, 0)).Write(std::vector<uint8_t>{0xC0});
    auto pmmr = Open(0, PruneList::Open(root, 0));
    // The file holds 2 hashes and the list drops 2 (0xC0 marks positions 0 and 1), which makes 4
    // hashes and so 3 leaves. The root needs just the peaks at 2 and 3, both still stored.
    EXPECT_EQ(pmmr->LeafCount(), 3u);
    EXPECT_EQ(MmrRoot(*pmmr), MmrRoot(mem));
}
