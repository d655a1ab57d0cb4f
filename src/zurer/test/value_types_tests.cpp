/*
 * Pins down the basic MWEB value types: their sizes, hex form, ordering and wiping on release, and
 * with them the BLAKE3 hasher, the exception classes and the log sink. Most checks compare against
 * fixed lengths, texts or digests, so a change of format shows up here directly. The wiping test
 * swaps in an allocator that inspects each buffer as it is released and reports through static
 * counters. The logger test works on a process-wide sink, so the order of its steps matters.
 */
#include <mw/common/Logger.h>
#include <mw/crypto/Hasher.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/InsufficientFundsException.h>
#include <mw/exceptions/NotFoundException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/CompactSignature.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/RangeProof.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/wallet/StealthAddress.h>
#include <test/util/mw_log_guard.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds n bytes, the first set apart from the rest: Filled(32, 0x01, 0x00) is 01 followed by 31
// zero bytes. n must be at least 1, since v[0] is written without a check.
std::vector<uint8_t> Filled(size_t n, uint8_t first, uint8_t rest)
{
    std::vector<uint8_t> v(n, rest);
    v[0] = first;
    return v;
}

// Hex text takes two digits per byte: 33 bytes give 66 characters, 64 give 128 and 16 give 32.
TEST(MwebValueTypes, TextLengthsAndDefaults)
{
    EXPECT_EQ(Commitment().Format(), std::string(66, '0'));
    EXPECT_TRUE(mw::Hash().IsZero());
    EXPECT_EQ(Signature().Format().size(), 128u);
    EXPECT_EQ(PublicKey().Format().size(), 66u);
    EXPECT_EQ(mw::Hash().Format().size(), 64u);
    EXPECT_EQ(BigInt<16>().Format().size(), 32u);
    EXPECT_EQ(BigInt<20>().Serialized().size(), 20u);
}

TEST(MwebValueTypes, HexIsStoredOrderFirstByteFirst)
{
    std::vector<uint8_t> bytes(32);
    // Gives 1, 9, 17 up to 31 * 8 + 1 = 249 (0xf9). All the values differ and fit in a byte, so a
    // reversed or shifted order would change the text.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 8 + 1);
    const mw::Hash h(bytes);
    EXPECT_EQ(h.Format(), "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9");
    EXPECT_EQ(mw::Hash::FromHex(h.Format()), h);
    // Parsing takes upper-case digits as well, while Format writes lower case.
    EXPECT_EQ(mw::Hash::FromHex("0109111921293139414951596169717981899199A1A9B1B9C1C9D1D9E1E9F1F9"), h);
    EXPECT_EQ(h.Serialized(), bytes);
}

// Covers one byte too few for a hash, a commitment and a range proof (674 instead of 675), hex
// that is too short, and hex of the right length with a character that is not a digit.
TEST(MwebValueTypes, BrokenSizeRulesAreRefused)
{
    EXPECT_THROW(mw::Hash(std::vector<uint8_t>(31)), std::invalid_argument);
    EXPECT_THROW(Commitment(std::vector<uint8_t>(32)), std::invalid_argument);
    EXPECT_THROW(mw::Hash::FromHex("00"), std::invalid_argument);
    EXPECT_THROW(mw::Hash::FromHex(std::string(63, '0') + "g"), std::invalid_argument);
    EXPECT_THROW(RangeProof(std::vector<uint8_t>(674)), std::invalid_argument);
}

TEST(MwebValueTypes, OrderingIsUnsignedFromFirstByte)
{
    // low is 00 ff ff ... and high is 01 00 00 ..., so a comparison that started from the last
    // byte would order them the other way round.
    const mw::Hash low(Filled(32, 0x00, 0xff));
    const mw::Hash high(Filled(32, 0x01, 0x00));
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_FALSE(low < low);
    const mw::Hash top(Filled(32, 0x80, 0x00)); // unsigned: 0x80 > 0x7f
    EXPECT_TRUE(mw::Hash(Filled(32, 0x7f, 0xff)) < top);
    EXPECT_TRUE(Commitment(Filled(33, 0x02, 0x00)) < Commitment(Filled(33, 0x03, 0x00)));
    EXPECT_NE(low, high);
    EXPECT_EQ(low, mw::Hash(Filled(32, 0x00, 0xff)));
}

TEST(MwebValueTypes, StealthAddressOrderAndForm)
{
    const PublicKey a(Filled(33, 0x02, 0x11));
    const PublicKey b(Filled(33, 0x03, 0x22));
    const StealthAddress ab(a, b), aa(a, a), ba(b, a);
    EXPECT_TRUE(aa < ab);  // same scan key: spend key decides
    EXPECT_TRUE(ab < ba);  // scan key first
    EXPECT_FALSE(ab < StealthAddress(a, b));
    EXPECT_EQ(ab, StealthAddress(a, b));
    // The scan key comes first and the spend key second, 33 bytes each, matching the order in
    // which they are compared.
    const auto bytes = ab.Serialized();
    ASSERT_EQ(bytes.size(), 66u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 33), a.vec());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 33, bytes.end()), b.vec());
}

// Allocator that records whether a buffer held only zeros when released.
struct WipeRecord {
    // Static because containers copy and rebind their allocators freely; counters kept in an
    // allocator object would be spread over the copies. Tests that use them have to reset them
    // first.
    static inline int released = 0;
    static inline int released_dirty = 0;
};
template <typename T>
struct RecordingAllocator {
    using value_type = T;
    RecordingAllocator() = default;
    // Containers rebind an allocator to other element types, which needs this conversion; there is
    // no state to carry over.
    template <typename U>
    RecordingAllocator(const RecordingAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n)
    {
        // The buffer is examined before it is handed back, because reading it after the release
        // would be undefined.
        ++WipeRecord::released;
        for (size_t i = 0; i < n; ++i) {
            if (p[i] != 0) {
                ++WipeRecord::released_dirty;
                // One non-zero byte is enough, so a buffer counts as dirty at most once.
                break;
            }
        }
        std::allocator<T>().deallocate(p, n);
    }
    // All instances are equal, which tells a container that memory taken from one may be released
    // through another.
    bool operator==(const RecordingAllocator&) const { return true; }
    bool operator!=(const RecordingAllocator&) const { return false; }
};

TEST(MwebValueTypes, BytesAreWipedBeforeRelease)
{
    using Secret = BigInt<32, RecordingAllocator<uint8_t>>;
    WipeRecord::released = WipeRecord::released_dirty = 0;
    {
        // Filled with a non-zero byte, so a buffer released without wiping is noticed.
        Secret a(Secret::Bytes(32, 0xab));
        Secret b(a);
        Secret c;
        c = b;
        EXPECT_EQ(c, a);
    }
    // Read after the block has ended, when a, b and c have each released a buffer. It is a lower
    // bound because temporaries and the assignment to c may release more.
    EXPECT_GE(WipeRecord::released, 3);
    EXPECT_EQ(WipeRecord::released_dirty, 0);
    EXPECT_TRUE(SecretKey().IsNull());
    EXPECT_FALSE(SecretKey(std::vector<uint8_t>(32, 1)).IsNull());
    EXPECT_TRUE(BlindingFactor().IsZero());
}

TEST(MwebValueTypes, CompactSignatureIsASignature)
{
    const CompactSignature sig(Filled(64, 0x05, 0x06));
    // Binding to the base class shows that the compact form can be passed wherever a Signature is
    // expected, with its 64 bytes unchanged.
    const Signature& base = sig;
    EXPECT_EQ(base.Format().substr(0, 4), "0506");
    EXPECT_EQ(base.Serialized().size(), 64u);
}

// Expected digests from b3sum.
TEST(MwebHasher, MatchesBlake3)
{
    EXPECT_EQ(Blake3Hash32(std::vector<uint8_t>{}).ToHex(),
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(Blake3Hash32(std::vector<uint8_t>{'a', 'b', 'c'}).ToHex(),
              "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
    // Incremental: 0..32 twice, fed as two 33-byte values.
    std::vector<uint8_t> part(33);
    for (size_t i = 0; i < part.size(); ++i) part[i] = static_cast<uint8_t>(i);
    // PublicKey serves here just as a carrier of 33 bytes; the key is hashed, not used as a point.
    const PublicKey key(part);
    // Append and the << operator must give the same digest, that of the 66 bytes run together with
    // no length or separator between the values.
    EXPECT_EQ(Blake3Hasher().Append(key).Append(key).hash().ToHex(),
              "4fa75bc11c7a55a2f3fc868402a2019da3b7d92f59ec869400e74aa2a22ee74b");
    EXPECT_EQ((Blake3Hasher() << key << key).hash().ToHex(),
              "4fa75bc11c7a55a2f3fc868402a2019da3b7d92f59ec869400e74aa2a22ee74b");
    EXPECT_EQ(RangeProof().GetHash().ToHex(),
              "fbe81d01de303374edd0626d6c6cebea1b24ef94091f938ccbc0dcb234dd410d");
    // 675 bytes of proof, two hex digits each.
    EXPECT_EQ(RangeProof().Format().size(), 1350u);
}

TEST(MwebExceptions, TextsAndTypes)
{
    // Built from the raw number, which ties 12 to the text NOT_SORTED; reordering the enum would
    // fail here.
    const ValidationException sorted(static_cast<ConsensusErrorType>(12), "Validate");
    EXPECT_EQ(sorted.GetType(), "ValidationException");
    EXPECT_EQ(sorted.GetFunction(), "Validate");
    EXPECT_EQ(sorted.GetMsg(), "Consensus Error: NOT_SORTED");
    EXPECT_STREQ(sorted.what(), "Validate: Consensus Error: NOT_SORTED");

    // Numbers outside the named errors, above as well as below, give UNKNOWN instead of reading
    // past a table of names.
    EXPECT_EQ(ValidationException(static_cast<ConsensusErrorType>(14), "X").GetMsg(), "Consensus Error: UNKNOWN");
    EXPECT_EQ(ValidationException(static_cast<ConsensusErrorType>(-1), "X").GetMsg(), "Consensus Error: UNKNOWN");
    EXPECT_EQ(ValidationException(ConsensusErrorType::HASH_MISMATCH, "X").GetMsg(), "Consensus Error: HASH_MISMATCH");
    // what() is the function, a colon and a space, then the message; an empty function name leaves
    // the separator in place.
    EXPECT_STREQ(CryptoException("Failed to calculate public key", "").what(), ": Failed to calculate public key");

    // Throws the same exception three times and catches it through a different base each time. An
    // exception that does not derive from that base would escape the lambda and fail the test.
    // GetType has to name the concrete class even through the base reference.
    auto check = [](auto ex, const std::string& type) {
        try {
            throw ex;
        } catch (const DVLException& e) {
            EXPECT_EQ(e.GetType(), type);
            EXPECT_STREQ(e.what(), "Op: msg");
        }
        try {
            throw ex;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Op: msg");
        }
        try {
            throw ex;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Op: msg");
        }
    };
    check(CryptoException("msg", "Op"), "CryptoException");
    check(FileException("msg", "Op"), "FileException");
    check(NotFoundException("msg", "Op"), "NotFoundException");
    check(InsufficientFundsException("msg", "Op"), "InsufficientFundsException");

    try {
        ThrowCrypto_F("Failed to parse pubkey: {}", "02ab");
    } catch (const CryptoException& e) {
        // The macro puts in the name of the function it is used in, so the expected text uses
        // __func__ of this same body.
        EXPECT_EQ(std::string(e.what()), std::string(__func__) + ": Failed to parse pubkey: 02ab");
    }
}

TEST(MwebLogger, LevelsNewlinesAndEmptySink)
{
    // Has to run before the guard below installs a sink, or it would not exercise the default.
    MwebLogWrite(5, "Before", 1, "nobody hears this"); // default sink: nothing happens

    std::vector<std::string> lines;
    MwebLogSinkGuard sink([&lines](const std::string& line) { lines.push_back(line); });
    // Levels 0 and 1 are dropped while 2 and 5 get through, which leaves three lines with the
    // error macro.
    MwebLogWrite(0, "F", 1, "dropped");
    MwebLogWrite(1, "F", 1, "dropped");
    MwebLogWrite(2, "ValidateSums", 42, "forwarded");
    // A newline is added just where the message lacks one, so this line must not end up with two.
    MwebLogWrite(5, "G", 7, "ends with newline\n");
    LOG_ERROR_F("UTXO sum {} does not match kernel excess sum {}.", "aa", "bb");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ValidateSums(42) - forwarded\n");
    EXPECT_EQ(lines[1], "G(7) - ends with newline\n");
    // The macro adds its own function name and line number in front, so the fixed tail is searched
    // for instead of the whole line.
    EXPECT_NE(lines[2].find(" - UTXO sum aa does not match kernel excess sum bb.\n"), std::string::npos);

    // A null sink turns logging off again: the write that follows must neither crash nor reach the
    // old sink.
    MwebLogInit(nullptr);
    MwebLogWrite(5, "F", 1, "after reset");
    EXPECT_EQ(lines.size(), 3u);
}

} // namespace
