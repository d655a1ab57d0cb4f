// Stored forms of the wallet record values: each layout read back, the
// optional and version-dependent fields, and the byte images that other
// readers rely on.
#include <wallet/test/wallet_test_util.h>

#include <chain.h>
#include <key.h>
#include <mw/models/wallet/Coin.h>
#include <primitives/transaction.h>
#include <support/lockedpool.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/context.h>
#include <wallet/records.h>
#include <wallet/transaction.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

using namespace wallet;
using wallet_test::FromHex;
using wallet_test::HexOf;
using wallet_test::Ser;

namespace {

// Checks that wallet values survive being written to bytes and read again, and that the bytes
// themselves keep a fixed layout. Tests either serialize a filled object or assemble a value by
// hand, field by field, then decode it through ReadBack, through ReadError when a failure text is
// expected, or through a stream of their own when leftover bytes or single fields matter. Small
// builders supply keys, ids and coins made of one repeated byte, so a field read from the wrong
// offset shows up as a wrong byte. The fixture starts curve support and selects regtest before a
// test body runs. Because many expected bytes are spelled out, changing a field's order or width
// breaks tests here even when writer and reader still agree with each other.
template <typename T>
T ReadBack(const std::string& bytes)
{
    CDataStream s(MakeUCharSpan(bytes), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    T value;
    // Bytes left over after the value are not reported. A test that cares how much was consumed
    // has to hold the stream itself, as the "XY" check on key metadata does.
    s >> value;
    return value;
}

// Returns the message of the stream failure that reading T raises, or an empty string when the
// read succeeds. Other exception types pass through and fail the test.
template <typename T>
std::string ReadError(const std::string& bytes)
{
    try {
        ReadBack<T>(bytes);
    } catch (const std::ios_base::failure& e) {
        // The library appends the error category's text to the message.
        std::string what = e.what();
        const std::string suffix = ": iostream error";
        // The length test comes first because the subtraction is unsigned: a message shorter than
        // the suffix would wrap around to a huge offset and make compare throw.
        if (what.size() >= suffix.size() && what.compare(what.size() - suffix.size(), suffix.size(), suffix) == 0) {
            what.resize(what.size() - suffix.size());
        }
        return what;
    }
    return "";
}

SecretKey Secret(uint8_t fill) { return SecretKey(std::vector<uint8_t>(32, fill)); }
mw::Hash Id(uint8_t fill) { return mw::Hash(std::vector<uint8_t>(32, fill)); }
// Works on raw bytes, so the result may hold zeros or values above 0x7f. Its length comes from n,
// not from a terminator.
std::string Fill(size_t n, uint8_t b) { return std::string(n, char(b)); }

// Sets a value in all the stored fields, with a different fill byte for each key, id and blind so
// that two swapped fields cannot compare equal. The index 300 and the amount 5000 are both too
// large for a one-byte variable-length integer, so their multi-byte forms get exercised too.
mw::Coin FullCoin()
{
    mw::Coin coin;
    coin.address_index = 300;
    coin.spend_key = Secret(1);
    coin.blind = BlindingFactor(std::vector<uint8_t>(32, 2));
    coin.amount = 5000;
    coin.output_id = Id(3);
    coin.sender_key = Secret(4);
    coin.address = StealthAddress(PublicKey(std::vector<uint8_t>(33, 5)), PublicKey(std::vector<uint8_t>(33, 6)));
    coin.shared_secret = Secret(7);
    return coin;
}

CTransactionRef OneInOneOut()
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S("aa"), 1));
    mtx.vout.emplace_back(1234, CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

/** The value bytes of a "tx" record with the given block hash, index and map (fields 1-7 and 8-11 as given). */
std::string TxValue(const CTransactionRef& tx, const uint256& hash_block, int32_t index, const mapValue_t& map,
                    uint32_t time_is_tx_time, const std::string& tail = "")
{
    // The explicit integer types decide how many bytes are written: uint32_t{1000} takes four, the
    // two uint8_t flags one each. A plain int literal in their place would shift what follows. The
    // tail is appended raw, so it must already be serialized.
    return Ser(tx, hash_block, std::vector<uint256>{}, index, std::vector<uint256>{}, map,
               std::vector<std::pair<std::string, std::string>>{}, time_is_tx_time, uint32_t{1000}, uint8_t{1}, uint8_t{0}) + tail;
}

/** Keys need the curve contexts; descriptors and addresses a chain. */
class WalletRecordCodec : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so this runs before the test body and
    // before any key is made there.
    WalletRecordCodec() { EnsureEccStarted(); }
    ChainParamsGuard m_chain{"regtest"};
};

} // namespace

// The three flags sit at the end of the value in the order change, pre-split, mweb. Dropping bytes
// from the end therefore imitates records that stop earlier: a cut of 1 loses only mweb, a cut of
// 3 loses all three, and a lost flag reads as false.
TEST_F(WalletRecordCodec, KeyPoolFlagsAreOptional)
{
    CKeyPool pool(1700000000, KeyFromFill(9).GetPubKey(), /*change=*/true, /*mweb=*/true);
    pool.fPreSplit = true;
    const std::string full = Ser(pool);
    // The version written is the stream's, 210400.
    EXPECT_EQ(HexOf(full.substr(0, 4)), "e0350300");

    struct Case {
        size_t cut; //!< bytes dropped from the end
        bool change, pre_split, mweb;
    };
    for (const Case& c : {Case{0, true, true, true}, Case{1, true, true, false}, Case{2, true, false, false}, Case{3, false, false, false}}) {
        const CKeyPool read = ReadBack<CKeyPool>(full.substr(0, full.size() - c.cut));
        EXPECT_EQ(read.nCreated, 1700000000) << c.cut;
        EXPECT_EQ(read.vchPubKey, pool.vchPubKey) << c.cut;
        EXPECT_EQ(read.fChange, c.change) << c.cut;
        EXPECT_EQ(read.fPreSplit, c.pre_split) << c.cut;
        EXPECT_EQ(read.fMweb, c.mweb) << c.cut;
    }
    // Only the flags may be missing. These 22 bytes hold the version (4), the time (8), the key's
    // length byte and nine bytes of the key, so the read stops inside the public key and must
    // fail.
    EXPECT_EQ(ReadError<CKeyPool>(full.substr(0, 4 + 8 + 10)), "CDataStream::read(): end of data");
}

TEST_F(WalletRecordCodec, KeyMetadataFieldsFollowTheVersion)
{
    CKeyMetadata meta(1600000000);
    meta.hdKeypath = "m/0'/0'/5'";
    meta.seed_id = CKeyID(uint160(std::vector<unsigned char>(20, 0x11)));
    meta.origin.fingerprint[0] = 0xde;
    // The top bit marks a hardened step, so these three numbers are the same path as the text
    // m/0'/0'/5' above: 0x80000005 is 5'.
    meta.origin.path = {0x80000000, 0x80000000, 0x80000005};
    meta.fHasOrigin = true;
    meta.mweb_index = 7;

    const CKeyMetadata back = ReadBack<CKeyMetadata>(Ser(meta));
    EXPECT_EQ(back.nVersion, 14);
    EXPECT_EQ(back.hdKeypath, meta.hdKeypath);
    EXPECT_EQ(back.seed_id, meta.seed_id);
    EXPECT_EQ(back.origin, meta.origin);
    EXPECT_TRUE(back.fHasOrigin);
    EXPECT_EQ(back.mweb_index, std::optional<uint32_t>(7));

    // The fields of each version, built by hand.
    const std::string v1 = Ser(int32_t{1}, int64_t{5});
    // Building blocks that are joined in stored order: version and time, then key path and seed
    // id, then the origin, then the MWEB index. The version number alone decides how many of these
    // blocks the reader takes.
    const std::string hd = Ser(std::string("s"), uint160());
    // The origin is four fingerprint bytes, the path as a counted list, and the flag that tells
    // whether an origin is present. The explicit length 4 fixes how many bytes are taken from the
    // literal.
    const std::string origin = std::string("\x01\x02\x03\x04", 4) + Ser(std::vector<uint32_t>{9}, true);
    struct Case {
        std::string name;
        std::string bytes;
        std::string keypath;
        bool has_origin;
        std::optional<uint32_t> mweb_index;
    };
    // The index is a presence byte followed by four little-endian bytes, so 01 07 00 00 00 reads
    // as 7. Only a presence byte of exactly 1 announces a value; 2 reads as absent, just like 0.
    // The literals carry an explicit length of 5 because they contain zero bytes, which would
    // otherwise end the string early.
    const std::vector<Case> cases{
        {"version 1 ignores what follows", v1 + hd, "", false, std::nullopt},
        {"version 13 has no MWEB index even with bytes after", Ser(int32_t{13}, int64_t{5}) + hd + origin + std::string("\x01\x07\x00\x00\x00", 5), "s", true, std::nullopt},
        {"version 14, presence 1", Ser(int32_t{14}, int64_t{5}) + hd + origin + std::string("\x01\x07\x00\x00\x00", 5), "s", true, 7},
        {"version 14, presence 0", Ser(int32_t{14}, int64_t{5}) + hd + origin + std::string(1, '\0'), "s", true, std::nullopt},
        {"version 14, presence 2", Ser(int32_t{14}, int64_t{5}) + hd + origin + "\x02", "s", true, std::nullopt},
    };
    for (const Case& c : cases) {
        CDataStream s(MakeUCharSpan(c.bytes), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        CKeyMetadata m;
        s >> m;
        EXPECT_EQ(m.hdKeypath, c.keypath) << c.name;
        EXPECT_EQ(m.fHasOrigin, c.has_origin) << c.name;
        EXPECT_EQ(m.mweb_index, c.mweb_index) << c.name;
        EXPECT_EQ(m.nCreated, 5) << c.name;
    }
    // With presence 0 nothing after the presence byte is consumed.
    const std::string absent = Ser(int32_t{14}, int64_t{5}) + hd + origin + std::string(1, '\0') + "XY";
    CDataStream s(MakeUCharSpan(absent), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    CKeyMetadata m;
    s >> m;
    // If the reader took the four index bytes regardless of presence, it would run past the end
    // here, as only two bytes follow.
    EXPECT_EQ(s.str(), "XY");
}

TEST_F(WalletRecordCodec, HdChainFieldsFollowTheVersion)
{
    CHDChain chain;
    chain.nExternalCounter = 3;
    chain.nInternalCounter = 4;
    chain.nMwebCounter = 5;
    chain.seed_id = CKeyID(uint160(std::vector<unsigned char>(20, 0x22)));
    chain.mweb_scan_secret = Secret(9);
    const std::string v4 = Ser(chain);
    // Version, external counter, seed id, internal counter, MWEB counter, presence byte and scan
    // secret: 69 bytes in total.
    EXPECT_EQ(v4.size(), 4u + 4 + 20 + 4 + 4 + 1 + 32);
    const CHDChain back = ReadBack<CHDChain>(v4);
    EXPECT_EQ(back.nVersion, 4);
    EXPECT_EQ(back.nMwebCounter, 5u);
    ASSERT_TRUE(back.mweb_scan_secret);
    EXPECT_EQ(*back.mweb_scan_secret, Secret(9));

    // The object still holds MWEB counter 5 and the scan secret; only its version is lowered.
    // Reading back 0 and no secret shows that the writer obeys the version too, and the size falls
    // from 69 to 32 bytes.
    chain.nVersion = 2;
    const CHDChain v2 = ReadBack<CHDChain>(Ser(chain));
    EXPECT_EQ(v2.nInternalCounter, 4u);
    EXPECT_EQ(v2.nMwebCounter, 0u);
    EXPECT_FALSE(v2.mweb_scan_secret);
    EXPECT_EQ(Ser(chain).size(), 4u + 4 + 20 + 4);
}

TEST_F(WalletRecordCodec, PublicKeyOfWrongLengthReadsInvalid)
{
    // A first byte of 0x04 announces an uncompressed key of 65 bytes, but only 33 are stored. The
    // length contradicts the header, so the key reads as invalid instead of raising an error.
    const std::string key33 = "\x04" + Fill(32, 0x01);
    const CPubKey bad = ReadBack<CPubKey>(Ser(std::vector<unsigned char>(key33.begin(), key33.end())));
    EXPECT_FALSE(bad.IsValid());
    // An oversized key is skipped whole, so what follows still reads.
    const std::string oversized = Ser(std::vector<unsigned char>(70, 0x02)) + Ser(int32_t{77});
    CDataStream s(MakeUCharSpan(oversized), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    CPubKey pub;
    int32_t after;
    // Reading 77 proves the stream position: had the 70 bytes not been consumed in full, the
    // integer would be made of key bytes.
    s >> pub >> after;
    EXPECT_FALSE(pub.IsValid());
    EXPECT_EQ(after, 77);
}

TEST_F(WalletRecordCodec, PrivateKeyValueChecksumIsOptionalOnlyForPlainKeys)
{
    const CKey key = KeyFromFill(3);
    const CPrivKey priv = key.GetPrivKey();
    // An arbitrary number, not a hash of the key. ReadPrivateKeyValue hands it back as stored, so
    // comparing it with the key is left to the caller.
    const uint256 sum = uint256S("1234");

    CDataStream with(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    with << priv << sum;
    CPrivKey read_priv;
    uint256 read_sum;
    ReadPrivateKeyValue(with, read_priv, read_sum);
    EXPECT_EQ(read_priv, priv);
    EXPECT_EQ(read_sum, sum);

    CDataStream without(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    without << priv;
    // Copied before the read, because reading consumes the stream and the same bytes are needed
    // again for the descriptor key check below.
    const std::string bytes_without = without.str();
    // The two output variables still hold the results of the first read. The null check below
    // therefore also shows that a missing checksum clears the old 1234 instead of leaving it in
    // place.
    ReadPrivateKeyValue(without, read_priv, read_sum);
    EXPECT_EQ(read_priv, priv);
    EXPECT_TRUE(read_sum.IsNull());

    // A "walletdescriptorkey" value is always (key, checksum).
    using DescriptorKeyValue = std::pair<CPrivKey, uint256>;
    EXPECT_EQ(ReadError<DescriptorKeyValue>(bytes_without), "CDataStream::read(): end of data");
}

TEST_F(WalletRecordCodec, DescriptorCacheValueMustHold74Bytes)
{
    CExtKey master;
    const std::vector<unsigned char> seed(32, 0x42);
    master.FromSeed(seed.data(), seed.size());
    const CExtPubKey xpub = master.ToPublic();
    std::vector<unsigned char> encoded(BIP32_EXTKEY_SIZE);
    xpub.Encode(encoded.data());

    // Sizes 0 and 73 cut the valid encoding and 75 adds a zero byte, so only 74 leaves it whole.
    // The length must match exactly; a longer value is not trimmed to fit.
    for (size_t size : {size_t{0}, size_t{73}, size_t{74}, size_t{75}}) {
        std::vector<unsigned char> bytes(encoded);
        bytes.resize(size, 0);
        CDataStream value(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        value << bytes;
        CExtPubKey read;
        EXPECT_EQ(ReadDescriptorCacheValue(value, read), size == 74) << size;
        if (size == 74) {
            EXPECT_EQ(read, xpub);
        }
    }
    // The length byte 0x4a promises 74 bytes but two follow. Here the short read is turned into a
    // false result, unlike the readers above, which let the stream failure out.
    CDataStream truncated(MakeUCharSpan(std::string("\x4a\x01\x02", 3)), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    CExtPubKey read;
    EXPECT_FALSE(ReadDescriptorCacheValue(truncated, read));
}

TEST_F(WalletRecordCodec, DescriptorTextMustParseWithChecksum)
{
    FlatSigningProvider keys;
    std::string error;
    const CPubKey pub = KeyFromFill(5).GetPubKey();
    const std::string text = "pkh(" + HexOf(std::string(pub.begin(), pub.end())) + ")";
    // Build the text with its checksum through a parse without one.
    std::shared_ptr<Descriptor> desc = ParseDescriptorString(text, keys, error, false);
    ASSERT_TRUE(desc) << error;
    const WalletDescriptor wd(desc, 1700000000, 0, 10, 5);
    // Writing stores the descriptor as text, and reading parses that text again, so the comparison
    // is made on the text form and not on the pointer.
    const WalletDescriptor back = ReadBack<WalletDescriptor>(Ser(wd));
    ASSERT_TRUE(back.descriptor);
    EXPECT_EQ(back.descriptor->ToDescriptorString(), desc->ToDescriptorString());
    EXPECT_EQ(back.created_at, 1700000000u);
    EXPECT_EQ(back.next_index, 5);
    EXPECT_EQ(back.range_end, 10);

    // The text without its checksum is refused, and so is a wrong one.
    const std::string no_checksum = Ser(text, uint64_t{1}, int32_t{0}, int32_t{0}, int32_t{0});
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    // Only the prefix is fixed; the parser's own explanation after it may vary.
    EXPECT_EQ(ReadError<WalletDescriptor>(no_checksum).rfind("Invalid descriptor: ", 0), 0u);
    std::string bad = desc->ToDescriptorString();
    // Picks a last character that is sure to differ: q becomes p, and anything else becomes q.
    // Both letters belong to the checksum alphabet, so the text is refused for a wrong checksum
    // and not for an illegal character.
    bad.back() = bad.back() == 'q' ? 'p' : 'q';
    EXPECT_EQ(ReadError<WalletDescriptor>(Ser(bad, uint64_t{1}, int32_t{0}, int32_t{0}, int32_t{0})).rfind("Invalid descriptor: ", 0), 0u);
}

TEST_F(WalletRecordCodec, DescriptorScanSecretTrailsTheRecord)
{
    FlatSigningProvider keys;
    std::string error;
    const CPubKey pub = KeyFromFill(5).GetPubKey();
    std::shared_ptr<Descriptor> parsed = ParseDescriptorString("mweb(" + HexOf(std::string(pub.begin(), pub.end())) + ")", keys, error, false);
    ASSERT_TRUE(parsed) << error;
    const std::string text = parsed->ToDescriptorString();
    // Stored order is text, creation time, next index 2, range start 0, range end 3. The
    // constructor takes the last three as start, end, next, so the same numbers appear below as 0,
    // 3, 2.
    const std::string old_layout = Ser(text, uint64_t{1700000000}, int32_t{2}, int32_t{0}, int32_t{3});
    const std::vector<uint8_t> secret_bytes(32, 0x07);
    const SecretKey secret(secret_bytes);

    // With a scan secret: the older layout, presence byte 1, then the 32 bytes.
    WalletDescriptor wd(MWEBDescriptorWithScanSecret(*parsed, secret), 1700000000, 0, 3, 2);
    // The secret is held in two places: inside the descriptor object, and in this field of the
    // record.
    wd.mweb_scan_secret = secret;
    const std::string with_secret = Ser(wd);
    EXPECT_EQ(HexOf(with_secret), HexOf(old_layout + std::string(1, '\x01') + std::string(32, '\x07')));
    const WalletDescriptor back = ReadBack<WalletDescriptor>(with_secret);
    ASSERT_TRUE(back.mweb_scan_secret.has_value());
    EXPECT_TRUE(*back.mweb_scan_secret == secret);
    // The text is the same with and without the secret, so the text cannot carry it. That is why
    // the record needs a field of its own.
    EXPECT_EQ(back.descriptor->ToDescriptorString(), text);
    std::vector<DestinationAddr> outputs;
    FlatSigningProvider out;
    // Expansion succeeds only if the reader has put the stored secret back into the parsed
    // descriptor; the older layout read below fails this same call.
    ASSERT_TRUE(back.descriptor->ExpandOutputs(0, keys, outputs, out));
    ASSERT_TRUE(outputs.at(0).IsMWEB());

    // Without one: exactly the older layout, and an older record reads as before.
    EXPECT_EQ(HexOf(Ser(WalletDescriptor(parsed, 1700000000, 0, 3, 2))), HexOf(old_layout));
    // A record that simply ends and one that ends with presence byte 0 mean the same: no secret.
    // The writer uses the first form, which keeps its output byte for byte equal to the older
    // layout.
    for (const std::string& bytes : {old_layout, old_layout + std::string(1, '\0')}) {
        const WalletDescriptor old = ReadBack<WalletDescriptor>(bytes);
        EXPECT_FALSE(old.mweb_scan_secret.has_value());
        EXPECT_EQ(old.descriptor->ToDescriptorString(), text);
        EXPECT_EQ(old.range_end, 3);
        EXPECT_FALSE(old.descriptor->ExpandOutputs(0, keys, outputs, out));
    }

    // A scan secret that fits no mweb() descriptor, or an all-zero one, fails the read.
    const std::string pkh_text = ParseDescriptorString("pkh(" + HexOf(std::string(pub.begin(), pub.end())) + ")", keys, error, false)->ToDescriptorString();
    const std::string misplaced = Ser(pkh_text, uint64_t{1}, int32_t{0}, int32_t{0}, int32_t{0}) + std::string(1, '\x01') + std::string(32, '\x07');
    const std::string zero = old_layout + std::string(1, '\x01') + std::string(32, '\0');
    for (const std::string& bytes : {misplaced, zero}) {
        EXPECT_EQ(ReadError<WalletDescriptor>(bytes).rfind("Invalid descriptor: ", 0), 0u);
    }
    // A presence byte without its value is a short read.
    EXPECT_FALSE(ReadError<WalletDescriptor>(old_layout + std::string(1, '\x01') + std::string(10, '\x07')).empty());
}

TEST_F(WalletRecordCodec, WalletFlags)
{
    // Bit 5 is not a known flag, yet it is tolerated, while the unknown bits 35 and 63 are not.
    // Where an unknown flag sits thus decides whether a wallet carrying it is accepted.
    EXPECT_TRUE(AreWalletFlagsTolerable(WALLET_FLAG_DESCRIPTORS | (1ULL << 5)));
    EXPECT_FALSE(AreWalletFlagsTolerable(1ULL << 35));
    EXPECT_FALSE(AreWalletFlagsTolerable(1ULL << 63));
    // The mask has bits 0, 1, 32, 33 and 34 set, five in all, which agrees with the five names
    // expected next. A new flag has to change both.
    EXPECT_EQ(KNOWN_WALLET_FLAGS, 0x700000003ULL);
    EXPECT_EQ(WALLET_FLAG_NAMES.size(), 5u);
    EXPECT_EQ(WALLET_FLAG_NAMES.at("descriptor_wallet"), WALLET_FLAG_DESCRIPTORS);
}

TEST_F(WalletRecordCodec, MwebCoinVersions)
{
    const mw::Coin full = FullCoin();
    const std::string v2 = Ser(full);
    EXPECT_EQ(uint8_t(v2[0]), 2);
    const mw::Coin back = ReadBack<mw::Coin>(v2);
    // Comparing the serialized forms covers all the stored fields at once.
    EXPECT_EQ(Ser(back), v2);
    EXPECT_EQ(back.spend_key, full.spend_key);
    EXPECT_EQ(back.shared_secret, full.shared_secret);

    // Version 1: everything up to the address, no shared secret.
    std::string v1 = v2;
    v1[0] = 1;
    // Drops 33 bytes: the presence byte and the 32 bytes of the secret. Without this cut a version
    // 1 reader would merely leave them unread.
    v1.resize(v1.size() - 33); // no shared-secret field
    const mw::Coin c1 = ReadBack<mw::Coin>(v1);
    EXPECT_EQ(c1.sender_key, full.sender_key);
    ASSERT_TRUE(c1.address);
    EXPECT_EQ(*c1.address, *full.address);
    EXPECT_FALSE(c1.shared_secret);

    std::string v3 = v2;
    v3[0] = 3;
    EXPECT_EQ(ReadError<mw::Coin>(v3), "Unsupported Coin version");

    // A presence byte of 2 means absent: the next field starts right after it.
    mw::Coin sparse;
    sparse.address_index = 1;
    sparse.amount = 9;
    sparse.output_id = Id(8);
    std::string bytes = Ser(sparse);
    // Offset 2 holds only for a small address index: byte 0 is the version and byte 1 the index 1.
    // An index of 300 takes two bytes and would push this presence byte to offset 3.
    ASSERT_EQ(uint8_t(bytes[2]), 0); // spend_key presence
    bytes[2] = 2;
    const mw::Coin read = ReadBack<mw::Coin>(bytes);
    EXPECT_FALSE(read.spend_key);
    EXPECT_EQ(read.amount, 9);
    EXPECT_EQ(read.output_id, Id(8));
}

// The coin's secrets live in the locked pool (every copy too, and each is given
// back when the copy goes), while the stored record keeps its byte layout.
TEST_F(WalletRecordCodec, MwebCoinSecretsAreLockedAndTheRecordKeepsItsBytes)
{
    // Checked at compile time, so changing one of these members to a plain value stops the build
    // before any pool count is compared.
    static_assert(std::is_same_v<decltype(mw::Coin::spend_key), std::optional<mw::LockedValue<SecretKey>>>);
    static_assert(std::is_same_v<decltype(mw::Coin::blind), std::optional<mw::LockedValue<BlindingFactor>>>);
    static_assert(std::is_same_v<decltype(mw::Coin::shared_secret), std::optional<mw::LockedValue<SecretKey>>>);

    const auto chunks = [] { return ProcessLockedPool::Instance().Statistics().chunks_used; };
    // The pool is shared by the whole process and may already be in use, so the test compares
    // differences from this starting count and not absolute numbers.
    const size_t before = chunks();
    {
        const mw::Coin coin = FullCoin();
        // One chunk for each of the spend key, blind and shared secret. The sender key is set as
        // well but adds no chunk.
        EXPECT_EQ(chunks(), before + 3);
        {
            const mw::Coin copy = coin;
            EXPECT_EQ(chunks(), before + 6);
        }
        EXPECT_EQ(chunks(), before + 3);

        // version, address index 300, spend key, blind, amount 5000, output id, sender key, address, shared secret
        const std::string expected = FromHex("02812c") + "\x01" + Fill(32, 1) + "\x01" + Fill(32, 2) + FromHex("a608") +
                                     Fill(32, 3) + "\x01" + Fill(32, 4) + "\x01" + Fill(33, 5) + Fill(33, 6) + "\x01" +
                                     Fill(32, 7);
        // The variable-length integers put the high part first and add one for each continued
        // byte. So 81 2c is (1 + 1) * 128 + 44 = 300, and a6 08 is (38 + 1) * 128 + 8 = 5000. The
        // output id has no presence byte, while the keys, blind, address and shared secret do.
        EXPECT_EQ(HexOf(Ser(coin)), HexOf(expected));
        const mw::Coin back = ReadBack<mw::Coin>(expected);
        EXPECT_EQ(HexOf(Ser(back)), HexOf(expected));
        ASSERT_TRUE(back.spend_key && back.blind && back.shared_secret);
        EXPECT_TRUE(*back.spend_key == Secret(1));
        EXPECT_TRUE(*back.blind == BlindingFactor(std::vector<uint8_t>(32, 2)));
        EXPECT_TRUE(*back.shared_secret == Secret(7));
    }
    // The inner block has ended, so the coins and temporaries made there are gone and the count
    // must be back at its start.
    EXPECT_EQ(chunks(), before);
}

TEST_F(WalletRecordCodec, WalletTxConfirmationStates)
{
    const uint256 block = uint256S("b10c");
    // The first three values are what the object holds before writing, the stored_ pair is what
    // the bytes must contain, and the read_ values are what comes back. They differ because some
    // states do not keep everything.
    struct Case {
        std::string name;
        CWalletTx::TxStatus status;
        uint256 hash;
        int32_t index;
        uint256 stored_hash;
        int32_t stored_index;
        CWalletTx::TxStatus read_status;
        uint256 read_hash;
        int32_t read_index;
    };
    // Hash and index together encode the state. The mark with -1 is abandoned, another hash with
    // -1 is conflicted, a block hash with index 0 is still confirmed, and a null hash is
    // unconfirmed. The index 4 given to the first two is replaced by -1 on writing and comes back
    // as 0.
    const std::vector<Case> cases{
        {"abandoned", CWalletTx::TxStatus::Abandoned, block, 4, ABANDONED_MARK, -1, CWalletTx::TxStatus::Abandoned, uint256(), 0},
        {"conflicted", CWalletTx::TxStatus::Conflicted, block, 4, block, -1, CWalletTx::TxStatus::Conflicted, block, 0},
        {"confirmed at 0", CWalletTx::TxStatus::Confirmed, block, 0, block, 0, CWalletTx::TxStatus::Confirmed, block, 0},
        {"unconfirmed", CWalletTx::TxStatus::Unconfirmed, uint256(), 0, uint256(), 0, CWalletTx::TxStatus::Unconfirmed, uint256(), 0},
    };
    for (const Case& c : cases) {
        CWalletTx wtx(nullptr, OneInOneOut());
        wtx.m_confirm.status = c.status;
        wtx.m_confirm.hashBlock = c.hash;
        wtx.m_confirm.block_index = c.index;
        const std::string bytes = Ser(wtx);
        // Block hash and index follow the transaction and precede the empty branch list.
        const size_t tx_size = Ser(wtx.tx).size();
        EXPECT_EQ(bytes.substr(tx_size, 32), Ser(c.stored_hash)) << c.name;
        // An empty list is stored as a single zero length byte, hence 1 + 4 bytes for the list and
        // the index.
        EXPECT_EQ(bytes.substr(tx_size + 32, 1 + 4), Ser(std::vector<uint256>{}, c.stored_index)) << c.name;

        const CWalletTx back = ReadBack<CWalletTx>(bytes);
        EXPECT_EQ(back.m_confirm.status, c.read_status) << c.name;
        EXPECT_EQ(back.m_confirm.hashBlock, c.read_hash) << c.name;
        EXPECT_EQ(back.m_confirm.block_index, c.read_index) << c.name;
    }
    // The number 1 is stored with its lowest byte first, so 01 leads and 31 zero bytes follow.
    EXPECT_EQ(HexOf(Ser(ABANDONED_MARK)), "01" + std::string(62, '0'));
}

TEST_F(WalletRecordCodec, WalletTxTextMapKeys)
{
    CWalletTx wtx(nullptr, OneInOneOut());
    wtx.mapValue["comment"] = "hi";
    wtx.mapValue["n"] = "stale"; // replaced in the stored copy, never kept
    wtx.vOrderForm.emplace_back("Message", "m");
    wtx.m_time_received_is_tx_time = 1;
    wtx.m_time_received = 1600000000;
    wtx.m_from_me = true;

    struct Case {
        std::string name;
        // Applied to a fresh copy of the common record, so changes made for one case do not reach
        // the next.
        std::function<void(CWalletTx&)> set;
        std::map<std::string, std::string> stored; //!< keys expected in the stored map besides "comment"
    };
    const PegoutIndex pegout{Id(0x0f), 2};
    // An order position of -1 and a smart time of 0 mean "not set" and are left out, which also
    // removes the stale "n". The time 4000000000 lies above the signed 32-bit maximum, so it must
    // be handled as unsigned. The peg-out text is hex: a count of 02, then 32 id bytes and one
    // index byte for each entry.
    const std::vector<Case> cases{
        {"defaults write only fromaccount", [](CWalletTx& w) { w.m_order_pos = -1; w.m_time_smart = 0; }, {{"fromaccount", ""}}},
        {"order position and smart time", [](CWalletTx& w) { w.m_order_pos = 42; w.m_time_smart = 4000000000u; },
         {{"fromaccount", ""}, {"n", "42"}, {"timesmart", "4000000000"}}},
        {"peg-out indices", [&](CWalletTx& w) { w.pegout_indices = {PegoutIndex{}, pegout}; },
         {{"fromaccount", ""}, {"pegout_indices", "02" + std::string(64, '0') + "00" + HexOf(Fill(32, 0x0f)) + "02"}}},
        {"let go by the pool", [](CWalletTx& w) { w.m_pool_let_go = true; }, {{"fromaccount", ""}, {"pool_let_go", "1"}}},
    };
    for (const Case& c : cases) {
        CWalletTx w = wtx;
        c.set(w);
        const std::string bytes = Ser(w);
        // The stored map sits after tx, hash, empty list, index, empty list.
        CDataStream s(MakeUCharSpan(bytes), WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        CTransactionRef tx;
        uint256 hash;
        std::vector<uint256> branch, prev;
        int32_t index;
        mapValue_t stored;
        // Reading stops after the map. The order form, times and flags behind it are left unread,
        // since only the text keys are compared here.
        s >> tx >> hash >> branch >> index >> prev >> stored;
        std::map<std::string, std::string> expected = c.stored;
        expected["comment"] = "hi";
        EXPECT_EQ(stored, expected) << c.name;
        EXPECT_EQ(w.mapValue.count("fromaccount"), 0u) << c.name; // the record itself is unchanged

        const CWalletTx back = ReadBack<CWalletTx>(bytes);
        // The extra keys exist only in the stored form. The reader moves them into members and
        // takes them out of the map, leaving the comment alone.
        EXPECT_EQ(back.mapValue, (mapValue_t{{"comment", "hi"}})) << c.name;
        EXPECT_EQ(back.m_order_pos, w.m_order_pos) << c.name;
        EXPECT_EQ(back.m_time_smart, w.m_time_smart) << c.name;
        EXPECT_EQ(back.pegout_indices, w.pegout_indices) << c.name;
        EXPECT_EQ(back.m_pool_let_go, w.m_pool_let_go) << c.name;
        EXPECT_EQ(back.vOrderForm, w.vOrderForm) << c.name;
        EXPECT_EQ(back.m_time_received, 1600000000u) << c.name;
        EXPECT_TRUE(back.m_from_me) << c.name;
        // A second write gives the same bytes, so loading and saving a record does not change it.
        EXPECT_EQ(Ser(back), bytes) << c.name;
    }
}

TEST_F(WalletRecordCodec, WalletTxReadsStoredOddities)
{
    const CTransactionRef tx = OneInOneOut();
    struct Case {
        std::string name;
        mapValue_t map;
        uint32_t field8;
        std::string tail;
        mapValue_t kept;
        int64_t order_pos;
        uint32_t smart;
        uint32_t time_is_tx_time;
    };
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1. The text "abc" gives position 0, whereas a
    // missing "n" gives -1. A field 8 of 31500 marks an old writer and is not kept as the value:
    // the result is 0 without a tail and 1 with the tail 1, 0, "x". The number 31704 lies outside
    // that range and is kept as it stands.
    const std::vector<Case> cases{
        {"reserved keys are dropped", {{"spent", "1"}, {"fromaccount", "x"}, {"replaced_by_txid", "ab"}}, 0, "", {{"replaced_by_txid", "ab"}}, -1, 0, 0},
        {"smart time keeps its low 32 bits", {{"timesmart", "4294967297"}}, 0, "", {}, -1, 1, 0},
        {"a text that is no number reads 0", {{"n", "abc"}}, 0, "", {}, 0, 0, 0},
        {"old writer, ends after field 11", {}, 31500, "", {}, -1, 0, 0},
        {"old writer, three more items", {}, 31500, Ser(uint8_t{1}, uint8_t{0}, std::string("x")), {}, -1, 0, 1},
        {"field 8 just outside the old range", {}, 31704, "", {}, -1, 0, 31704},
    };
    for (const Case& c : cases) {
        const CWalletTx back = ReadBack<CWalletTx>(TxValue(tx, uint256(), 0, c.map, c.field8, c.tail));
        EXPECT_EQ(back.mapValue, c.kept) << c.name;
        EXPECT_EQ(back.m_order_pos, c.order_pos) << c.name;
        EXPECT_EQ(back.m_time_smart, c.smart) << c.name;
        EXPECT_EQ(back.m_time_received_is_tx_time, c.time_is_tx_time) << c.name;
    }
    // A duplicated key in the stored map: the first value wins.
    const std::string dup = Ser(tx, uint256(), std::vector<uint256>{}, int32_t{0}, std::vector<uint256>{}) +
                            FromHex("02") + Ser(std::string("n"), std::string("5"), std::string("n"), std::string("6")) +
                            Ser(std::vector<std::pair<std::string, std::string>>{}, uint32_t{0}, uint32_t{0}, uint8_t{0}, uint8_t{0});
    // The map is written by hand as a count of 2 and two pairs, because a mapValue_t cannot hold
    // the key "n" twice.
    EXPECT_EQ(ReadBack<CWalletTx>(dup).m_order_pos, 5);
    // A cut MWEB blob fails the whole value.
    const std::string cut = TxValue(tx, uint256(), 0, {{"mweb_info", "00" + std::string(40, 'a')}}, 0);
    EXPECT_EQ(ReadError<CWalletTx>(cut), "CDataStream::read(): end of data");
}

TEST_F(WalletRecordCodec, MwebOnlyRecordIsKeyedByOutputId)
{
    const CTransactionRef empty = MakeTransactionRef(CMutableTransaction());
    CWalletTx received(nullptr, empty, MWEB::WalletTxInfo(FullCoin()));
    EXPECT_EQ(HexOf(Ser(received.GetHash())), HexOf(Fill(32, 3)));
    // The record of a spend has a key of its own: the record of the coin it spends keeps the coin's id.
    CWalletTx spent(nullptr, empty, MWEB::WalletTxInfo(Id(0x44)));
    // The exact digest is fixed because it serves as the record's key. If its derivation changed,
    // spends already stored would no longer be found under the computed key.
    EXPECT_EQ(HexOf(Ser(spent.GetHash())), "c8d652fbb51d562f282d033ab137e965bda489312accbaa5b57b873ae8cd4fee");
    mw::Coin spent_coin = FullCoin();
    spent_coin.output_id = Id(0x44);
    EXPECT_NE(spent.GetHash(), CWalletTx(nullptr, empty, MWEB::WalletTxInfo(spent_coin)).GetHash());
    // Once the record has an ordinary transaction with inputs and outputs, that transaction's own
    // hash is the key and the MWEB part has no say.
    CWalletTx with_output(nullptr, OneInOneOut(), MWEB::WalletTxInfo(Id(0x44)));
    EXPECT_EQ(with_output.GetHash(), with_output.tx->GetHash());

    for (const CWalletTx* w : {&received, &spent}) {
        const CWalletTx back = ReadBack<CWalletTx>(Ser(*w));
        ASSERT_TRUE(back.m_mweb_info);
        EXPECT_EQ(back.GetHash(), w->GetHash());
        EXPECT_EQ(back.m_mweb_info->coin.has_value(), w->m_mweb_info->coin.has_value());
    }
    // Any non-zero first byte of the blob announces a coin.
    const std::string blob = received.m_mweb_info->ToHex();
    ASSERT_EQ(blob.substr(0, 2), "01");
    // Replaces the leading 01 with 07 and leaves the coin bytes alone. This rule is looser than
    // that of the coin's own optional fields, where a presence byte of 2 means absent.
    const MWEB::WalletTxInfo info = MWEB::WalletTxInfo::FromHex("07" + blob.substr(2));
    ASSERT_TRUE(info.coin);
    EXPECT_EQ(Ser(*info.coin), Ser(*received.m_mweb_info->coin));
}

TEST_F(WalletRecordCodec, CoinSelectionControlDefaults)
{
    OptionManagerGuard options;
    // Used both on a new object and after Reset, so the two cannot drift apart. It leaves out
    // avoid_partial_spends, which is checked separately.
    auto same_as_new = [](const CoinSelectionControl& c) {
        EXPECT_TRUE(std::holds_alternative<CNoDestination>(c.change_dest));
        // An optional counts as true here when it holds a value, even if that value is false or
        // zero, so this requires the optional settings to be unset.
        EXPECT_FALSE(c.change_type || c.fee_rate || c.confirm_target || c.signal_rbf);
        EXPECT_TRUE(c.add_inputs);
        EXPECT_FALSE(c.allow_other_inputs || c.allow_watch_only || c.override_fee_rate || c.avoid_reuse ||
                     c.exclude_mweb || c.exclude_canonical);
        EXPECT_EQ(c.estimate_mode, 0);
        EXPECT_EQ(c.min_depth, 0);
        EXPECT_EQ(c.max_depth, 9999999);
        EXPECT_TRUE(c.selected.empty());
    };
    CoinSelectionControl control;
    same_as_new(control);
    EXPECT_FALSE(control.avoid_partial_spends);

    control.change_type = OutputType::MWEB;
    control.fee_rate = CFeeRate(1000);
    control.add_inputs = false;
    control.exclude_mweb = true;
    control.max_depth = 3;
    control.Select(COutPoint(uint256S("01"), 0));
    control.Select(Id(5));
    // Taken after two selections and before the third, so a size of 2 below shows that the later
    // Select did not reach the copy.
    const CoinSelectionControl copy = control;
    control.Select(Id(6));
    EXPECT_EQ(copy.selected.size(), 2u); // a copy is independent
    EXPECT_TRUE(std::holds_alternative<COutPoint>(*copy.selected.begin())); // outpoints order before MWEB ids
    control.Reset();
    // Covers the changed settings as well as the selected coins, so Reset must restore defaults
    // such as add_inputs being true and not just clear the selection.
    same_as_new(control);

    // Left open: the wallet's -avoidpartialspends decides.
    EXPECT_FALSE(CoinSelectionControl().avoid_partial_spends.has_value());

    CoinSelectionControl both;
    both.exclude_mweb = both.exclude_canonical = true;
    // The argument's type tells the two kinds apart: an output id is an MWEB output, an outpoint a
    // canonical one. With both kinds excluded, neither is allowed.
    EXPECT_FALSE(both.AllowsOutput(Id(1)));
    EXPECT_FALSE(both.AllowsOutput(COutPoint(uint256S("01"), 0)));
    CoinSelectionControl no_mweb;
    no_mweb.exclude_mweb = true;
    EXPECT_FALSE(no_mweb.AllowsOutput(Id(1)));
    EXPECT_TRUE(no_mweb.AllowsOutput(COutPoint(uint256S("01"), 0)));

    // A const object without an initializer compiles only if its type supplies its own defaults,
    // and here both pointers must start as null.
    const WalletContext context;
    EXPECT_EQ(context.chain, nullptr);
    EXPECT_EQ(context.args, nullptr);
}
