#include <dbwrapper.h>

#include <test/util/leveldb_raw.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// This is the key as stored: the length byte 0x0e (14), then a zero byte and the 13 characters of
// the name, 15 bytes in all. The length must be passed, since a plain C string would end at the
// zero.
const std::string OBFUSCATE_KEY_RAW("\x0e\x00obfuscate_key", 15);
constexpr size_t CACHE = 1 << 20;

uint256 Filled(unsigned char fill)
{
    uint256 h;
    for (unsigned char& b : h) b = fill;
    return h;
}

std::string KeyBytes(char prefix, const uint256& hash)
{
    // A pair serializes as its members back to back with no length in front, so a char and a hash
    // give 1 + 32 = 33 bytes.
    return std::string(1, prefix) + std::string(reinterpret_cast<const char*>(hash.begin()), 32);
}



} // namespace

TEST(DBWrapper, NewObfuscatedStoreWritesKeyRecordInClearAndXorsValues)
{
    TempDir dir;
    const fs::path path = dir.path() / "chainstate";
    const uint256 value = Filled(0x11);
    Bytes key;
    {
        CDBStore store(path, CACHE, false, false, /*obfuscate=*/true);
        key = store.ObfuscationKey();
        ASSERT_EQ(key.size(), 8u);
        EXPECT_NE(key, Bytes(8, 0));
        ASSERT_TRUE(store.Write(std::make_pair('k', Filled(0x01)), value));
    }

    {
        const RawLevelDB raw(path);
        const std::optional<std::string> record = raw.Get(OBFUSCATE_KEY_RAW);
        ASSERT_TRUE(record.has_value());
        // The key record is a serialized vector: one length byte, 8, followed by the 8 key bytes,
        // so 9 bytes that must not be XORed themselves.
        Bytes expected_record{0x08};
        expected_record.insert(expected_record.end(), key.begin(), key.end());
        EXPECT_EQ(StoredBytes(*record), expected_record);
        const std::optional<std::string> stored = raw.Get(KeyBytes('k', Filled(0x01)));
        ASSERT_TRUE(stored.has_value());
        // The 8-byte key repeats over the 32-byte value, four times here. The record key passed to
        // raw.Get() above is the plain one, which shows that keys are not XORed.
        EXPECT_EQ(StoredBytes(*stored), XorBytes(Bytes(value.begin(), value.end()), key));
    }

    // Reopening keeps the key and reads the value back unchanged.
    CDBStore reopened(path, CACHE, false, false, true);
    EXPECT_EQ(reopened.ObfuscationKey(), key);
    uint256 read;
    ASSERT_TRUE(reopened.Read(std::make_pair('k', Filled(0x01)), read));
    EXPECT_EQ(read, value);
}

// The key in use is decided once, when the store is created; later opens
// neither add nor change it.
TEST(DBWrapper, ObfuscationKeyIsChosenOnlyForANewStore)
{
    struct Case {
        const char* name;
        bool created_with_obfuscation;
        bool write_before_reopen;
        bool reopened_with_obfuscation;
        bool expect_random_key;
    };
    const Case cases[] = {
        {"empty without obfuscation stays without", false, false, false, false},
        {"non-empty store gets no key later", false, true, true, false},
        {"obfuscated store keeps its key when opened without asking", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "db";
        {
            CDBStore store(path, CACHE, false, false, c.created_with_obfuscation);
            if (c.write_before_reopen) {
                ASSERT_TRUE(store.Write('x', uint32_t{7}));
            }
        }
        LogCapture log;
        Bytes key;
        {
            CDBStore store(path, CACHE, false, false, c.reopened_with_obfuscation);
            key = store.ObfuscationKey();
        }
        EXPECT_EQ(key != Bytes(8, 0), c.expect_random_key);
        EXPECT_EQ(RawLevelDB(path).Get(OBFUSCATE_KEY_RAW).has_value(), c.expect_random_key);
        EXPECT_TRUE(log.Contains("Using obfuscation key for " + fs::PathToString(path) + ": " + BytesToHex(key) + "\n"));
    }
}

TEST(DBWrapper, KeyRecordOfAnotherLengthIsUsedAsStored)
{
    TempDir dir;
    const fs::path path = dir.path() / "db";
    const Bytes key{0xa1, 0xb2, 0xc3};
    {
        RawLevelDB raw(path);
        // The record says length 3 and then gives three key bytes. The store has to take the
        // length from the record: over a 32-byte value this key runs ten times in full and then
        // supplies two more bytes.
        raw.Put(OBFUSCATE_KEY_RAW, std::string("\x03\xa1\xb2\xc3", 4));
    }
    {
        CDBStore store(path, CACHE, false, false, true);
        EXPECT_EQ(store.ObfuscationKey(), key);
        ASSERT_TRUE(store.Write('v', Filled(0x44)));
    }
    const uint256 value = Filled(0x44);
    EXPECT_EQ(StoredBytes(*RawLevelDB(path).Get("v")), XorBytes(Bytes(value.begin(), value.end()), key));

    // An empty record turns obfuscation off.
    TempDir dir2;
    const fs::path path2 = dir2.path() / "db";
    { RawLevelDB(path2).Put(OBFUSCATE_KEY_RAW, std::string("\x00", 1)); }
    {
        CDBStore store(path2, CACHE, false, false, true);
        EXPECT_TRUE(store.ObfuscationKey().empty());
        ASSERT_TRUE(store.Write('v', Filled(0x44)));
    }
    EXPECT_EQ(StoredBytes(*RawLevelDB(path2).Get("v")), Bytes(value.begin(), value.end()));
}

TEST(DBWrapper, BatchSizeEstimate)
{
    CDBStore store(fs::path("unused"), CACHE, /*in_memory=*/true, false, true);
    const auto key33 = std::make_pair('C', Filled(0x01)); // 1 + 32 bytes
    struct Case {
        // A vector of 39 bytes becomes 1 + 39 = 40 bytes, and one of 199 becomes 200, which passes
        // 127 and so costs one more byte for its length.
        size_t value_vector_len; // serialized with a 1-byte CompactSize length in front
        size_t expected;
    };
    // 3 + 33 + 40; and 3 + 33 + 200 + 1 for a value longer than 127 bytes.
    for (const Case c : {Case{39, 76}, Case{199, 237}}) {
        CDBBatch batch(store);
        batch.Write(key33, Bytes(c.value_vector_len, 0x55));
        EXPECT_EQ(batch.SizeEstimate(), c.expected) << c.value_vector_len;
    }
    // An erase has no value and counts 2 plus the key, so 'B' gives 2 + 1 = 3. The estimate adds
    // up over the batch until Clear() resets it.
    CDBBatch batch(store);
    batch.Erase('B');
    EXPECT_EQ(batch.SizeEstimate(), 3u);
    batch.Erase(std::string(200, 'k')); // 201 bytes encoded: 2 + 201 + 1
    EXPECT_EQ(batch.SizeEstimate(), 3u + 204u);
    batch.Clear();
    EXPECT_EQ(batch.SizeEstimate(), 0u);
}

TEST(DBWrapper, ReadsWritesBatchesAndUndecodableValues)
{
    CDBStore store(fs::path("unused"), CACHE, true, false, true);
    EXPECT_FALSE(store.IsEmpty()); // the obfuscation key record
    ASSERT_TRUE(store.Write('a', uint8_t{1}));

    uint256 wide;
    // Read() returns false both for a missing record and for one that does not decode, so Exists()
    // is what tells the two apart.
    EXPECT_FALSE(store.Read('a', wide)) << "a 1-byte value cannot decode as 32 bytes";
    EXPECT_TRUE(store.Exists('a'));
    EXPECT_FALSE(store.Exists('z'));
    EXPECT_FALSE(store.Read('z', wide));

    CDBBatch batch(store);
    batch.Write('b', Filled(0x0b));
    batch.Erase('a');
    batch.Write('c', Filled(0x0c));
    EXPECT_TRUE(store.Exists('a')) << "nothing is applied before WriteBatch";
    ASSERT_TRUE(store.WriteBatch(batch, /*fSync=*/true));
    EXPECT_FALSE(store.Exists('a'));
    ASSERT_TRUE(store.Read('c', wide));
    EXPECT_EQ(wide, Filled(0x0c));

    ASSERT_TRUE(store.Erase('c'));
    EXPECT_FALSE(store.Exists('c'));
}

TEST(DBWrapper, IteratorSeeksInEncodedKeyOrder)
{
    CDBStore store(fs::path("unused"), CACHE, true, false, true);
    // The number is stored low byte first after 'n': 0x01000000 is 00 00 00 01, 256 is 00 01 00
    // 00, and 1 is 01 00 00 00. LevelDB compares bytes, so this is not numeric order.
    for (uint32_t n : {1u, 256u, 2u, 0x01000000u}) ASSERT_TRUE(store.Write(std::make_pair('n', n), n * 3));
    ASSERT_TRUE(store.Write('o', std::string("not a pair")));

    // Declared after the store and therefore destroyed before it, as LevelDB requires of
    // iterators.
    std::unique_ptr<CDBStoreIterator> it(store.OpenIterator());
    // Little-endian integers sort by their low byte first: 0x01000000, 256, 1, 2.
    it->SeekTo(std::make_pair('n', uint32_t{256}));
    std::vector<uint32_t> seen;
    for (; it->IsValid(); it->Advance()) {
        std::pair<char, uint32_t> key;
        // Record 'o' has a 1-byte key, too short for a char and four more bytes, so the loop ends
        // here without advancing and the iterator stays on 'o' for the checks below.
        if (!it->ReadKey(key)) break;
        if (key.first != 'n') break;
        uint32_t value;
        ASSERT_TRUE(it->ReadValue(value));
        EXPECT_EQ(value, key.second * 3);
        EXPECT_EQ(it->ValueSize(), 4u);
        seen.push_back(key.second);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{256u, 1u, 2u}));
    ASSERT_TRUE(it->IsValid());
    std::pair<char, uint256> wrong;
    EXPECT_FALSE(it->ReadKey(wrong)) << "the 1-byte key 'o' is no pair of char and hash";
    uint256 wrong_value;
    EXPECT_FALSE(it->ReadValue(wrong_value));

    it->SeekToFirst();
    std::string first;
    // The key record sorts first because its leading byte 0x0e is below 'n'. Reading it as a
    // string consumes that byte as the length and leaves 14 characters.
    ASSERT_TRUE(it->ReadKey(first));
    EXPECT_EQ(first, std::string("\0obfuscate_key", 14));
}

TEST(DBWrapper, InMemoryStoreTouchesNoDirectory)
{
    TempDir dir;
    const fs::path path = dir.path() / "memory";
    LogCapture log;
    {
        CDBStore store(path, CACHE, /*in_memory=*/true, /*wipe=*/true, true);
        ASSERT_TRUE(store.Write('k', uint32_t{5}));
        uint32_t v = 0;
        ASSERT_TRUE(store.Read('k', v));
        EXPECT_EQ(v, 5u);
    }
    EXPECT_FALSE(fs::exists(path));
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("Opening LevelDB in"), std::string::npos) << line;
}

TEST(DBWrapper, WipeDestroysTheStoreOnDisk)
{
    TempDir dir;
    const fs::path path = dir.path() / "db";
    {
        CDBStore store(path, CACHE, false, false, false);
        ASSERT_TRUE(store.Write('k', uint32_t{5}));
    }
    LogCapture log;
    CDBStore store(path, CACHE, false, /*wipe=*/true, false);
    EXPECT_FALSE(store.Exists('k'));
    EXPECT_TRUE(store.IsEmpty());
    EXPECT_TRUE(log.Contains("Wiping LevelDB in " + fs::PathToString(path) + "\n"));
    EXPECT_TRUE(log.Contains("Opening LevelDB in " + fs::PathToString(path) + "\n"));
}

TEST(DBWrapper, LevelDBFailureIsLoggedAndThrown)
{
    TempDir dir;
    const fs::path path = dir.path() / "db";
    CDBStore first(path, CACHE, false, false, false);
    LogCapture log;
    // A second handle on the same directory cannot take LevelDB's lock.
    try {
        CDBStore second(path, CACHE, false, false, false);
        FAIL() << "opened twice";
    } catch (const dbwrapper_error& e) {
        // rfind() with position 0 can match at the start alone, so this tests the prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Fatal LevelDB error: ", 0), 0u) << e.what();
        EXPECT_TRUE(log.Contains(std::string(e.what()) + "\n"));
    }
    EXPECT_TRUE(log.Contains("You can use -debug=leveldb to get more complete diagnostic messages\n"));
}

namespace {
// Logv() takes a va_list, which has to come from a variadic function, so this wrapper turns
// ordinary arguments into one.
void CallLogv(leveldb::Logger& logger, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    logger.Logv(format, ap);
    va_end(ap);
}
} // namespace

TEST(DBWrapper, LevelDBLoggerWritesOneLineUnderItsCategory)
{
    CMarluneLevelDBLogger logger;
    {
        LogCapture log;
        CallLogv(logger, "quiet %d", 1);
        EXPECT_TRUE(log.Lines().empty()) << "the leveldb category is off";
    }
    LogCapture log;
    // The category stays on until the guard is destroyed at the end of the test, so all four calls
    // below are logged.
    LogCategoriesGuard on(RADuz::LEVELDB);
    CallLogv(logger, "Recovering log #%d", 12);
    CallLogv(logger, "%s\n", "already ends in a newline");
    const std::string long_text(2000, 'x');
    CallLogv(logger, "%s", long_text.c_str());
    const std::string huge_text(40000, 'y');
    // The 2000 characters above come through whole, while these 40000 are cut to 29998 plus the
    // newline.
    CallLogv(logger, "%s", huge_text.c_str());
    ASSERT_EQ(log.Lines().size(), 4u);
    EXPECT_EQ(log.Lines()[0], "leveldb: Recovering log #12\n");
    EXPECT_EQ(log.Lines()[1], "leveldb: already ends in a newline\n");
    EXPECT_EQ(log.Lines()[2], "leveldb: " + long_text + "\n");
    // Cut to the large buffer, still one line.
    EXPECT_EQ(log.Lines()[3], "leveldb: " + std::string(29998, 'y') + "\n");
}
