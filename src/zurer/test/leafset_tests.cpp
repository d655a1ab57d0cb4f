/*
 * Tests the leaf set, a bitmap with one bit per leaf that is kept in numbered files and hashed
 * into a root. A file holds the leaf count as eight little-endian bytes, then the bitmap with leaf
 * 0 in the top bit of its first byte. Changes stay in memory until Flush writes them to the file
 * of a new index, and LeafSetCache stacks further changes on top of a set until they are flushed
 * down. The tests compare exact file bytes and roots, and check that damaged files are reported.
 */
#include <mw/exceptions/FileException.h>
#include <mw/file/File.h>
#include <mw/mmr/LeafSet.h>

#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mmr::LeafIndex;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte, so the string needs an even number of digits.
mw::Hash HexHash(const std::string& hex)
{
    Bytes bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return mw::Hash(bytes);
}

// BLAKE3 of the empty input and of the bytes a5 40 (b3sum).
const mw::Hash kEmptyRoot = HexHash("af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
const mw::Hash kA540Root = HexHash("e2a5b1472373c5a7df632ab53af7bc449f6a9dbb0198b002fb28b1206ad63ca1");

class LeafSetTest : public ::testing::Test
{
protected:
    TempDir dir;
    // Built from dir's path, so dir has to be declared first.
    FilePath root{dir.path().string()};

    Bytes FileBytes(uint32_t index) { return File(LeafSet::GetPath(root, index)).ReadBytes(); }
};

} // namespace

TEST_F(LeafSetTest, OpenCreatesHeader)
{
    EXPECT_EQ(LeafSet::GetPath(root, 7).Format(), root.Format() + "/leaf000007.dat");
    auto leafset = LeafSet::Open(root, 0);
    // Opening an index without a file creates one with a count of zero and no bitmap.
    EXPECT_EQ(FileBytes(0), Bytes(8, 0));
    EXPECT_EQ(leafset->GetNumLeaves(), 0u);
    EXPECT_EQ(leafset->ToBitSet().size(), 0u);
    EXPECT_EQ(leafset->LeafSetRoot(), kEmptyRoot);

    // A 3-byte file: its bytes stay in front of the appended zeros, the set is empty.
    File(LeafSet::GetPath(root, 1)).Write(Bytes{0xff, 0xff, 0xff});
    auto short_set = LeafSet::Open(root, 1);
    // 3 old bytes plus 8 appended zeros.
    EXPECT_EQ(FileBytes(1).size(), 11u);
    EXPECT_EQ(short_set->GetNumLeaves(), 0u);
    EXPECT_FALSE(short_set->Contains(LeafIndex::At(0)));
}

TEST_F(LeafSetTest, BitOperations)
{
    auto leafset = LeafSet::Open(root, 0);
    leafset->Add(LeafIndex::At(9));
    // Leaf 9 is in byte 9 / 8 = 1 at bit 9 % 8 = 1 from the top, and 0x80 >> 1 is 0x40.
    EXPECT_EQ(leafset->GetByte(1), 0x40);
    // The count is the highest leaf added plus one, not the number of set bits.
    EXPECT_EQ(leafset->GetNumLeaves(), 10u);
    for (uint64_t i = 0; i < 9; ++i) EXPECT_FALSE(leafset->Contains(LeafIndex::At(i)));

    leafset->Add(LeafIndex::At(0));
    leafset->Add(LeafIndex::At(2));
    leafset->Add(LeafIndex::At(5));
    leafset->Add(LeafIndex::At(7));
    EXPECT_EQ(leafset->GetNumLeaves(), 10u); // below the next leaf: unchanged
    // Leaves 0, 2, 5 and 7 give 1010 0101, which is a5.
    EXPECT_EQ(leafset->GetByte(0), 0xa5);
    leafset->Remove(LeafIndex::At(9));
    leafset->Add(LeafIndex::At(9));
    // Removing the last leaf clears its bit but does not lower the count; only RewindTo does that.
    EXPECT_EQ(leafset->GetNumLeaves(), 10u);

    // Ten leaves: the root hashes exactly two bitmap bytes.
    EXPECT_EQ(leafset->LeafSetRoot(), kA540Root);
    const BitSet bits = leafset->ToBitSet();
    ASSERT_EQ(bits.size(), 10u);
    for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(bits.test(i), i == 0 || i == 2 || i == 5 || i == 7 || i == 9) << i;
}

TEST_F(LeafSetTest, RewindTo)
{
    auto leafset = LeafSet::Open(root, 0);
    for (uint64_t i = 0; i < 12; ++i) leafset->Add(LeafIndex::At(i));
    leafset->Remove(LeafIndex::At(3));

    // Restored leaves come back before the range is cleared, so leaf 10 ends clear.
    leafset->RewindTo(8, {LeafIndex::At(3), LeafIndex::At(10)});
    EXPECT_EQ(leafset->GetNumLeaves(), 8u);
    EXPECT_TRUE(leafset->Contains(LeafIndex::At(3)));
    // Runs to the end of the second byte, past the twelve leaves added, so a stray bit there would
    // show too.
    for (uint64_t i = 8; i < 16; ++i) EXPECT_FALSE(leafset->Contains(LeafIndex::At(i)));

    // Above the next leaf: nothing removed, the count grows.
    leafset->RewindTo(20, {});
    EXPECT_EQ(leafset->GetNumLeaves(), 20u);
    EXPECT_TRUE(leafset->Contains(LeafIndex::At(7)));
}

TEST_F(LeafSetTest, FlushFileBytesAndReopen)
{
    auto leafset = LeafSet::Open(root, 0);
    leafset->Add(LeafIndex::At(0));
    leafset->Flush(1);
    // Count 1 in eight bytes, then leaf 0 as the top bit, 0x80.
    EXPECT_EQ(FileBytes(1), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(FileBytes(0), Bytes(8, 0)); // old file stays

    for (uint64_t i = 1; i < 20; ++i) leafset->Add(LeafIndex::At(i));
    leafset->Remove(LeafIndex::At(1));
    leafset->Flush(2);
    // Count 20. Leaf 1 is missing from the first byte (1011 1111 = bf), and leaves 16 to 19 fill
    // the upper half of the third (f0).
    EXPECT_EQ(FileBytes(2), (Bytes{20, 0, 0, 0, 0, 0, 0, 0, 0xbf, 0xff, 0xf0}));

    // Rewound leaves stay in the file as zero bytes; the file is never shortened.
    leafset->RewindTo(4, {});
    leafset->Flush(3);
    // Leaves 0, 2 and 3 remain, 1011 0000 = b0.
    EXPECT_EQ(FileBytes(3), (Bytes{4, 0, 0, 0, 0, 0, 0, 0, 0xb0, 0, 0}));

    auto reopened = LeafSet::Open(root, 3);
    EXPECT_EQ(reopened->GetNumLeaves(), 4u);
    // The file has two more zero bytes than four leaves need, and the root must come out the same
    // after reopening.
    EXPECT_EQ(reopened->LeafSetRoot(), leafset->LeafSetRoot());
    EXPECT_NO_THROW(reopened->Verify(4, leafset->LeafSetRoot()));
    EXPECT_FALSE(File(FilePath(LeafSet::GetPath(root, 3).Format() + ".tmp")).Exists());
}

TEST_F(LeafSetTest, CacheOverlay)
{
    auto base = LeafSet::Open(root, 0);
    base->Add(LeafIndex::At(0));
    base->Add(LeafIndex::At(1));
    base->Flush(1);

    // Two overlays on one file-backed set: changes in top must not show below until FlushToBase,
    // which moves them down one layer at a time.
    auto cache = std::make_shared<LeafSetCache>(base);
    auto top = std::make_shared<LeafSetCache>(cache);
    EXPECT_TRUE(top->Contains(LeafIndex::At(1))); // read through
    top->Remove(LeafIndex::At(1));
    top->Add(LeafIndex::At(9));
    EXPECT_TRUE(base->Contains(LeafIndex::At(1)));
    EXPECT_EQ(base->GetNumLeaves(), 2u);

    top->FlushToBase(2); // into the lower overlay: nothing written
    EXPECT_FALSE(File(LeafSet::GetPath(root, 2)).Exists());
    EXPECT_EQ(top->GetNumLeaves(), 10u);
    EXPECT_FALSE(cache->Contains(LeafIndex::At(1)));
    EXPECT_EQ(cache->GetNumLeaves(), 10u);

    cache->RewindTo(5, {});
    cache->FlushToBase(2); // into the file
    // Leaf 1 was removed through top, and the rewind to 5 cleared leaf 9, so only leaf 0 is left.
    // The second bitmap byte, reached by leaf 9, is still written as zero.
    EXPECT_EQ(FileBytes(2), (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}));
    EXPECT_EQ(base->GetNumLeaves(), 5u);
    EXPECT_EQ(cache->GetNumLeaves(), 5u);
}

TEST_F(LeafSetTest, RemoveOldFiles)
{
    for (uint32_t i = 0; i < 5; ++i) File(LeafSet::GetPath(root, i)).Create();
    auto leafset = LeafSet::Open(root, 5);
    // Makes a gap. Removal goes down from the index below the given one and stops at the first
    // missing file, so 4 and 3 go while 1 stays.
    File(LeafSet::GetPath(root, 2)).GetPath().Remove();
    leafset->RemoveOldFiles(5);
    EXPECT_FALSE(File(LeafSet::GetPath(root, 4)).Exists());
    EXPECT_FALSE(File(LeafSet::GetPath(root, 3)).Exists());
    EXPECT_TRUE(File(LeafSet::GetPath(root, 1)).Exists());
    EXPECT_TRUE(File(LeafSet::GetPath(root, 5)).Exists());
    // Starting below the gap reaches files 1 and 0.
    leafset->RemoveOldFiles(2);
    EXPECT_FALSE(File(LeafSet::GetPath(root, 0)).Exists());
}

TEST_F(LeafSetTest, CorruptedFilesAreReported)
{
    auto leafset = LeafSet::Open(root, 0);
    for (uint64_t i = 0; i < 10; ++i) leafset->Add(LeafIndex::At(i));
    // Clears one bit so that the flipped-bit case has something to change: the first bitmap byte
    // is 1111 0111 = f7, and writing ff at offset 8 brings leaf 4 back.
    leafset->Remove(LeafIndex::At(4));
    leafset->Flush(1);
    const mw::Hash good_root = leafset->LeafSetRoot();

    struct Case { const char* name; std::function<void(File&)> damage; };
    const std::vector<Case> cases{
        {"missing file", [](File& f) { f.GetPath().Remove(); }},
        {"short header", [](File& f) { f.Truncate(5); }},
        {"wrong count", [](File& f) { f.WriteBytes({{0, 11}}); }},
        {"flipped bit", [](File& f) { f.WriteBytes({{8, 0xff}}); }},
        {"cut bitmap", [](File& f) { f.Truncate(9); }},
    };
    const Bytes good = FileBytes(1);
    EXPECT_NO_THROW(LeafSet::Open(root, 1)->Verify(10, good_root));
    for (const Case& c : cases) {
        File f(LeafSet::GetPath(root, 2));
        // The file of the previous case, which Open may have created or extended, must be gone
        // before the good bytes are written.
        f.GetPath().Remove();
        f.Write(good);
        c.damage(f);
        // Open and Verify share one expression, so the damage may be reported by either of them.
        EXPECT_THROW(LeafSet::Open(root, 2)->Verify(10, good_root), FileException) << c.name;
    }
}
