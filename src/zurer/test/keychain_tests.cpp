// Known answers come from test/tool/wallet_keys.py (hashlib, b3sum and
// python3-ecdsa); the ctest KeychainReference.wallet_keys checks that every
// value below matches what it derives.
#include <zurer/test/keychain_fake_owner.h>

#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/crypto/SecretKeys.h>
#include <mw/models/tx/OutputBuilder.h>
#include <mw/wallet/Keychain.h>
#include <test/util/mw_values.h>
#include <test/util/zkp_call_counter.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using mwtest::FakeOwner;
using mwtest::HexKey;

namespace {

// Accepts hex that names no curve point as well, which InvalidKeysAreNotTheWallets depends on: a
// bad key has to get as far as RewindOutput before it is turned down.
PublicKey Pub(const char* hex) { return PublicKey::FromHex(hex); }

// One address index with its derived keys. The spend key is the wallet's spend secret plus offset,
// B is its public key, and A is B times the scan secret. The row lists B before A, while
// StealthAddress takes A first.
struct IndexRow {
    uint32_t index;
    const char* offset; // TaggedHash('A', index || a)
    const char* spend_key;
    const char* B;
    const char* A;
};

// SpendKeyOfCoinRules reads the row of index 7 by its subscript 3, so a new row belongs at the
// end.
const IndexRow INDEX_ROWS[] = {
    {0, "3585da95c8dc62224f5f93e328a5bd9ed6ae364640c5936c103d58ce3985a88f",
     "0de6fff3c4fb7e81a128110fe333adf50c3b00e97362089440f636e57d7134d1",
     "03b00ad8e7abc3337c708e4e753721b32463eb85a119cadf850270f206eaf25e73",
     "031a69b7bc93e27476b24ed4f04dccaa666af8e675063843c0b1c39ca44a272230"},
    {1, "1de81b205ade7e0f8300f5986035d0186d7dec8b09ce7b110e85bc8741e10abf",
     "f649407e56fd9a6ed4c972c51ac3c06d5db99414ebb39074ff10f92b5602d842",
     "03346996f74e0a160fc9cbff24f91cb26f0fff312d902e0dae61f0bfc7a96ee75a",
     "02c57705b6529d1f82c8a71bafa849bfc586749280fd3f29c7911bf6dea7e6d232"},
    {2, "5aa383aff3a72b1328587233af64102f56d072c5922ae09e29540b37274d86bf",
     "3304a90defc647727a20ef6069f200858c5d3d68c4c755c65a0ce94e6b391301",
     "0316e84071211424361ddef46385b346626f594f00a6d529698060ce34e1597a25",
     "031f0772960829508fa34a111e3b3a5a35bdc30cc7af501417f19b67bfc2b4b58b"},
    {7, "6e53ccf8419e882ea5fbf0c0cb76184da2441bc88a319a8616ae84b1bc6eb4cf",
     "46b4f2563dbda48df7c46ded860408a3d7d0e66bbcce0fae476762c9005a4111",
     "03a656ca2058f0ebb62682f702df7a9556b2e91f267d5f05dc15cb5feda67b9cbd",
     "02d99c5156409b9531fbbd26e9e66f4ead63f13db57b1295772cb506fe039a47ab"},
};

// An output built by the sending side, and what the receiver must recover.
struct OutputRow {
    // Fixes the whole output: the nonce is hashed from this key, and the remaining fields follow
    // from it, the value and the address.
    SecretKey sender_key;
    uint64_t value;
    // The first 16 bytes of the NONCE hash of sender_key, as 32 hex digits.
    const char* nonce;
    const char* Ke;
    // The DERIVE hash of the shared point a*Ke, which the coin keeps as shared_secret. The output
    // key, the blind and the masks all come from it.
    const char* t;
    // The receiver key, B multiplied by the OUT_KEY hash of t. Dividing that factor out again is
    // what leads a receiver back to B and so to the address.
    const char* Ko;
    // First byte of the TAG hash of the shared point itself, not of t.
    uint8_t view_tag;
    uint64_t masked_value;
    const char* masked_nonce;
    const char* blind;
    // Private key of Ko. It needs the address's spend key as well as t, so ExpectRow leaves it to
    // the tests whose keychain can produce it.
    const char* coin_spend_key;
};

// To the keychain's address of index 7.
const OutputRow INDEX7_OUTPUT{
    SecretKey(BigInt<32>(std::vector<uint8_t>(32, 0x11))), 123456789,
    "1c667ae67acdfe78a5c25be1df3bf2e5",
    "02e00c840e24002af9094f0cccb3320ff1a34169677763faed2482ce6719daeffd",
    "ea87093b1b3c38db6f89ce649114425066bf161763c9f933ec584c3544ccf834",
    "0202bec116dd189020b9e73e40d2a45a9ddca9b5ec7225c37eab16cf6b02e6b351",
    0x74, 0x649b046e99a8d72d,
    "4c38d1eaf8fa3b03b8f427e0f1ad0802",
    "5d0a4ee2b24cdc7d763aedbec9474100cb11b461409b31c3ff9f3442045e19d6",
    "3cf8ce9a07644b2e2b0ca253276debb51c8183d6d79b939a9335e12d33905b90"};

// To (a*K, K) for the key K of m/0'/0'/2', a key from outside the keychain.
const char* const CUSTOM_PRIVATE_KEY = "eb3ca480d34cfbd3efba03aa9f461129c495bbcef887c69a6df917e59c60a482";
// The 20-byte id under which RewindOutput asks the owner for the private key of CUSTOM_B.
const char* const CUSTOM_KEY_ID = "42f92a3ff80faab26641e9fadeca5b3175821735";
const char* const CUSTOM_A = "021a5a3744c9a2297836af2032287574da08909cba84176998a5917f682196b0f0";
const char* const CUSTOM_B = "02513828b066357be63db65164ecf7ec9718a6f61cb0c666327cfaa88fda3836d0";
const OutputRow CUSTOM_OUTPUT{
    SecretKey(BigInt<32>(std::vector<uint8_t>(32, 0x22))), 5000,
    "394ce559f2d33f32866dbbabaed44a4d",
    "0389b7cab4e521f32a295a82bd0d9b014168621d171808a5fe0da486f65f9a6be9",
    "561ef1b68c42b8e00d85c02edab2b73b98713ffb87b8c161ea4dcbf7d8d3f15b",
    "02d01413851d4265c2c59e194405b77edc2e9b2e02271992c2c13cf18070035216",
    0x4d, 0x28d5073ef151bbfc,
    "5c589d3dfbe312dc254e2a51b5836591",
    "9e2d02b72a5c9b98f186e81636b746252fe8d77e51105107f2a8a5a7888cb0a9",
    "ba69cec8417b8812b0059dd17ac6447fd2bd005620d61cf6845aec100a48d630"};

// A coin with something in every field, to show a failed rewind leaves it alone.
mw::Coin SentinelCoin()
{
    // Built from constants, so two calls serialize to the same bytes and a test can compare its
    // coin with a fresh sentinel.
    mw::Coin coin;
    coin.address_index = 5;
    coin.amount = 42;
    coin.sender_key = Scalar(9);
    coin.shared_secret = Scalar(10);
    return coin;
}

// Two keychains share one owner and one scan secret and differ only in the spend secret, so both
// recognise the same outputs. Each test gets a new fixture, so registered addresses, keys and
// look-up counts do not carry over.
class KeychainTest : public ::testing::Test
{
protected:
    // Declared before the keychains, which take it in their constructors and ask it about
    // addresses and keys later on.
    FakeOwner owner;
    mw::Keychain keychain{owner, mwtest::ScanSecret(), mwtest::SpendSecret()};
    // A default SecretKey in place of the spend secret makes a locked keychain: it rewinds outputs
    // but derives no spend keys or addresses.
    mw::Keychain watch_only{owner, mwtest::ScanSecret(), SecretKey()};

    // The default sender key is drawn anew on each call, so only callers that pass a fixed key can
    // compare the result with known bytes. The blind is dropped here; a test that needs it calls
    // CreateMwebOutput itself.
    Output OutputTo(const StealthAddress& address, uint64_t value, const SecretKey& sender_key = mw::RandomSecret())
    {
        BlindingFactor raw_blind;
        return CreateMwebOutput(&raw_blind, sender_key, address, value);
    }

    // Compares both sides with one row: the fields the sender wrote into the output and the values
    // the receiver recovered into the coin. It works for locked keychains too, because it does not
    // look at the spend key.
    void ExpectRow(const Output& output, const mw::Coin& coin, const OutputRow& row)
    {
        const OutputMessage& message = output.GetOutputMessage();
        EXPECT_EQ(message.GetKeyExchangePubKey().ToHex(), row.Ke);
        EXPECT_EQ(output.GetReceiverPubKey().ToHex(), row.Ko);
        EXPECT_EQ(message.GetViewTag(), row.view_tag);
        EXPECT_EQ(message.GetMaskedValue(), row.masked_value);
        EXPECT_EQ(message.GetMaskedNonce().ToHex(), row.masked_nonce);
        // Checks the row against its own sender key, as the output carries the nonce only in
        // masked form.
        EXPECT_EQ(TaggedHash(EHashTag::NONCE, row.sender_key.vec()).ToHex().substr(0, 32), row.nonce);
        EXPECT_EQ(coin.amount, static_cast<CAmount>(row.value));
        // Guards the dereferences below. A failed ASSERT leaves this helper only, and the calling
        // test carries on.
        ASSERT_TRUE(coin.shared_secret && coin.blind);
        EXPECT_EQ(coin.shared_secret->Get().GetBigInt().ToHex(), row.t);
        EXPECT_EQ(coin.blind->Get().ToHex(), row.blind);
        EXPECT_EQ(coin.output_id, output.GetOutputID());
    }
};

TEST_F(KeychainTest, DerivesKnownSpendKeysAndAddresses)
{
    EXPECT_EQ(keychain.GetScanSecret(), mwtest::ScanSecret());
    for (const IndexRow& row : INDEX_ROWS) {
        SCOPED_TRACE(row.index);
        const SecretKey spend_key = keychain.GetSpendKey(row.index);
        EXPECT_EQ(spend_key, HexKey(row.spend_key));
        // Ties the two columns together: adding the offset to the spend secret must give the same
        // key as the table, so a mistake in either one shows up.
        EXPECT_EQ(spend_key, SecretKeyBuilder::From(mwtest::SpendSecret()).Add(HexKey(row.offset)).Total());
        EXPECT_EQ(keychain.GetStealthAddress(row.index), StealthAddress(Pub(row.A), Pub(row.B)));
    }
    EXPECT_NE(keychain.GetStealthAddress(mw::INDEX_CHANGE), keychain.GetStealthAddress(mw::INDEX_PEGIN));
}

// Every payment with change asks for the change address: it is made once per
// keychain, and a locked keychain still refuses it.
TEST_F(KeychainTest, TheChangeAddressIsMadeOnce)
{
    // A keychain of its own, since the expected address is made by the fixture's keychain and
    // fresh must not have made it yet when counting starts.
    mw::Keychain fresh{owner, mwtest::ScanSecret(), mwtest::SpendSecret()};
    const StealthAddress expected = keychain.GetStealthAddress(mw::INDEX_CHANGE);
    // The counter keeps running, so the test takes a reading and compares against it. A later
    // reading that is higher means a key was multiplied, and an equal one means the address came
    // from the stored copy.
    uint64_t multiplications = zkp_calls::KeyMultiplications();
    EXPECT_EQ(fresh.GetStealthAddress(mw::INDEX_CHANGE), expected);
    EXPECT_GT(zkp_calls::KeyMultiplications(), multiplications);
    multiplications = zkp_calls::KeyMultiplications();
    EXPECT_EQ(fresh.GetStealthAddress(mw::INDEX_CHANGE), expected);
    EXPECT_EQ(zkp_calls::KeyMultiplications(), multiplications);
    // Other indexes are made each time.
    EXPECT_NE(fresh.GetStealthAddress(mw::INDEX_PEGIN), expected);
    // Still measured against the reading taken before the second change-address call, which added
    // nothing, so the increase comes from the peg-in address.
    EXPECT_GT(zkp_calls::KeyMultiplications(), multiplications);
    fresh.WipeSpendSecret();
    // The change address has been made by now, so this shows that the locked check comes before
    // the stored copy is handed out.
    EXPECT_THROW(fresh.GetStealthAddress(mw::INDEX_CHANGE), NonFatalCheckError);
}

// Sends to three of the wallet's own indexes and checks that the coin matches what the sender
// knew. Value 0 is included as the lowest amount, and index 7 uses the fixed sender key so that
// its output can also be held against the known row.
TEST_F(KeychainTest, OutputsToOwnIndexesRewindExactly)
{
    struct Case {
        uint32_t index;
        uint64_t value;
    };
    for (const Case& c : {Case{mw::INDEX_CHANGE, 0}, Case{mw::INDEX_PEGIN, 5000}, Case{7, INDEX7_OUTPUT.value}}) {
        SCOPED_TRACE(c.index);
        // RewindOutput finds the index through the owner, so the address has to be registered
        // first.
        owner.Know(keychain, c.index);
        const StealthAddress address = keychain.GetStealthAddress(c.index);
        const SecretKey sender_key = c.index == 7 ? INDEX7_OUTPUT.sender_key : mw::RandomSecret();
        BlindingFactor raw_blind;
        const Output output = CreateMwebOutput(&raw_blind, sender_key, address, c.value);

        mw::Coin coin;
        coin.sender_key = sender_key; // what the sending wallet recorded; kept
        ASSERT_TRUE(keychain.RewindOutput(output, coin));
        EXPECT_EQ(coin.address_index, c.index);
        EXPECT_EQ(coin.amount, static_cast<CAmount>(c.value));
        ASSERT_TRUE(coin.blind && coin.shared_secret && coin.address && coin.spend_key && coin.sender_key);
        // The sender's blind from CreateMwebOutput and the one the receiver derives from the
        // shared secret must be the same, or the coin could not be balanced in a later
        // transaction.
        EXPECT_EQ(*coin.blind, raw_blind);
        EXPECT_EQ(*coin.blind, BlindingFactor(TaggedHash(EHashTag::BLIND, coin.shared_secret->Get().vec())));
        EXPECT_EQ(*coin.address, address);
        EXPECT_EQ(*coin.sender_key, sender_key);
        EXPECT_EQ(coin.output_id, output.GetOutputID());
        // The recovered key must be the private key of the output's receiver key, which is what
        // makes the coin spendable.
        EXPECT_EQ(PublicKeyOps::Calculate(*coin.spend_key), output.GetReceiverPubKey());
        // The recovered blind and amount must open the commitment, which ties the coin to the
        // value really committed to.
        EXPECT_EQ(CommitSwitched(*coin.blind, c.value), output.GetCommitment());
        if (c.index == 7) {
            ExpectRow(output, coin, INDEX7_OUTPUT);
            EXPECT_EQ(coin.spend_key->Get().GetBigInt().ToHex(), INDEX7_OUTPUT.coin_spend_key);
        }
    }
}

// Without the spend secret a rewind still finds amount, blind, address and index; only spend_key
// stays empty. The shared secret kept in the coin is enough to derive that key later, without the
// output.
TEST_F(KeychainTest, LockedKeychainRewindsWithoutSpendKey)
{
    owner.Know(keychain, 7);
    const Output output = OutputTo(keychain.GetStealthAddress(7), INDEX7_OUTPUT.value, INDEX7_OUTPUT.sender_key);

    mw::Coin full;
    ASSERT_TRUE(keychain.RewindOutput(output, full));
    mw::Coin watched;
    ASSERT_TRUE(watch_only.RewindOutput(output, watched));
    EXPECT_FALSE(watched.spend_key);
    EXPECT_FALSE(watch_only.SpendKeyOfCoin(watched));
    ExpectRow(output, watched, INDEX7_OUTPUT);
    EXPECT_EQ(watched.address, full.address);
    EXPECT_EQ(watched.address_index, 7u);

    // After unlocking, the same coin yields its key.
    const std::optional<SecretKey> key = keychain.SpendKeyOfCoin(watched);
    // The coin was rewound by the locked keychain and only the key comes from the unlocked one, so
    // a wallet can store such coins and complete them after unlocking.
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetBigInt().ToHex(), INDEX7_OUTPUT.coin_spend_key);
    EXPECT_EQ(key, full.spend_key);

    // Locking in place.
    mw::Keychain locking{owner, mwtest::ScanSecret(), mwtest::SpendSecret()};
    // The same rules must hold for a keychain that had the secret and lost it as for one built
    // without it: rewinding works, while deriving a spend key throws.
    ASSERT_TRUE(locking.HasSpendSecret());
    locking.WipeSpendSecret();
    EXPECT_FALSE(locking.HasSpendSecret());
    mw::Coin after_lock;
    ASSERT_TRUE(locking.RewindOutput(output, after_lock));
    EXPECT_FALSE(after_lock.spend_key);
    EXPECT_THROW(locking.GetSpendKey(0), NonFatalCheckError);
    EXPECT_THROW(watch_only.GetStealthAddress(0), NonFatalCheckError);
}

// Builds an output for the keychain's scan secret field by field, so that
// exactly one of its checks can be made to fail.
struct Forge {
    // With the fields below left at their defaults, Build gives an output that rewinds. A case
    // changes one field and leaves the others consistent, so a refusal can be traced to a single
    // check.
    explicit Forge(StealthAddress address) : to(std::move(address)) {}

    StealthAddress to;
    uint64_t value{777};
    uint8_t features{static_cast<uint8_t>(OutputFeature::StandardFields)};
    // Added to the true tag and cut to one byte, so 0xff plus 1 wraps to 0 and still differs from
    // the right tag.
    uint8_t view_tag_delta{0};
    // Shifts only the committed value. With 1 the commitment is to 778 while the masked value
    // still unmasks to 777.
    uint64_t commit_value_delta{0};
    // Used before the shared point is computed, so tag, receiver key and masks all agree with the
    // replacement and only the comparison with s*B can fail.
    std::optional<PublicKey> ke;       // replaces s*B
    std::optional<PublicKey> ko_bytes; // replaces the receiver key after everything is derived

    // Derives the fields from the receiver's side, with the scan secret in place of the sender's
    // path. The sender key, range proof and signature are borrowed from carrier and do not belong
    // to the new output, so Build suits only tests of RewindOutput, which accepts the well formed
    // case regardless.
    Output Build(const Output& carrier) const
    {
        const SecretKey a = mwtest::ScanSecret();
        const BigInt<16> nonce(std::vector<uint8_t>(16, 0x5a));
        std::vector<uint8_t> s_data = to.A().vec();
        s_data.insert(s_data.end(), to.B().vec().begin(), to.B().vec().end());
        for (int i = 0; i < 8; ++i) s_data.push_back(static_cast<uint8_t>(value >> (8 * i)));
        s_data.insert(s_data.end(), nonce.begin(), nonce.end());
        // s commits to A, B, the value as eight little-endian bytes (777 gives 09 03 and six
        // zeros) and the nonce. The receiver can rebuild it from what it unmasks and so check Ke.
        const SecretKey s(TaggedHash(EHashTag::SEND_KEY, s_data));
        const PublicKey Ke = ke.value_or(PublicKeyOps::MultiplyKey(to.B(), s));

        // a*Ke equals s*A for an address with A = a*B, which is why sender and receiver reach the
        // same point.
        const PublicKey shared = PublicKeyOps::MultiplyKey(Ke, a);
        const mw::Hash t = TaggedHash(EHashTag::DERIVE, shared.vec());
        const PublicKey Ko = ko_bytes.value_or(PublicKeyOps::MultiplyKey(to.B(), SecretKey(TaggedHash(EHashTag::OUT_KEY, t.vec()))));
        const uint8_t view_tag = static_cast<uint8_t>(TaggedHash(EHashTag::TAG, shared.vec())[0] + view_tag_delta);
        const OutputMask mask = DeriveOutputMask(t);
        BigInt<16> masked_nonce;
        // XOR masks and unmasks alike, so the receiver applies the same mask to get the nonce
        // back.
        for (size_t i = 0; i < 16; ++i) masked_nonce[i] = nonce[i] ^ mask.nonce_mask[i];
        const Commitment commitment = CommitSwitched(mask.blind, value + commit_value_delta);
        return Output(commitment, carrier.GetSenderPubKey(), Ko,
                      OutputMessage(features, Ke, view_tag, value ^ mask.value_mask, masked_nonce, {}),
                      carrier.GetRangeProof(), carrier.GetSignature());
    }
};

// The look-up count shows how far a rewind got. Features and view tag are checked before the owner
// is asked, which keeps foreign outputs cheap; commitment and Ke are checked after the address is
// known.
TEST_F(KeychainTest, RewindChecksEachStepInOrder)
{
    owner.Know(keychain, 2);
    const StealthAddress mine = keychain.GetStealthAddress(2);
    const PublicKey foreign_B = PublicKeyOps::Calculate(Scalar(200));
    // A is built with the wallet's scan secret, so the shared point and view tag come out right
    // although B is not the wallet's. Only the owner's look-up can refuse this output.
    const StealthAddress foreign(PublicKeyOps::MultiplyKey(foreign_B, mwtest::ScanSecret()), foreign_B);
    const Output carrier = OutputTo(mine, 1);

    struct Case {
        std::string name;
        Forge forge;
        bool rewound;
        int lookups; // key-manager look-ups reached
    };
    // For example, Ke = 99*G passes the tag check and leads back to the wallet's address (one
    // look-up), then fails because s*B is another point. A view tag off by one stops before the
    // look-up, so its count is 0.
    const std::vector<Case> cases{
        {"well formed", Forge{mine}, true, 1},
        {"no standard fields", [&] { Forge f{mine}; f.features = 0; return f; }(), false, 0},
        {"extra data only", [&] { Forge f{mine}; f.features = static_cast<uint8_t>(OutputFeature::ExtraData); return f; }(), false, 0},
        {"view tag off by one", [&] { Forge f{mine}; f.view_tag_delta = 1; return f; }(), false, 0},
        {"foreign address, matching view tag", Forge{foreign}, false, 1},
        {"commitment to another value", [&] { Forge f{mine}; f.commit_value_delta = 1; return f; }(), false, 1},
        {"Ke is not s*B", [&] { Forge f{mine}; f.ke = PublicKeyOps::Calculate(Scalar(99)); return f; }(), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.address_lookups = 0;
        mw::Coin coin = SentinelCoin();
        EXPECT_EQ(keychain.RewindOutput(c.forge.Build(carrier), coin), c.rewound);
        EXPECT_EQ(owner.address_lookups, c.lookups);
        if (c.rewound) {
            EXPECT_EQ(coin.address_index, 2u);
            EXPECT_EQ(coin.amount, 777);
        } else {
            // A refused output must not leave half-filled data in the caller's coin.
            EXPECT_EQ(coin.Serialized(), SentinelCoin().Serialized());
        }
    }
}

// Keys in an output come from outside the wallet, so a malformed one must make RewindOutput return
// false, neither throwing nor reaching the owner.
TEST_F(KeychainTest, InvalidKeysAreNotTheWallets)
{
    owner.Know(keychain, 2);
    const StealthAddress mine = keychain.GetStealthAddress(2);
    const Output carrier = OutputTo(mine, 1);
    // x = 5 has no point on the curve; 0x07 is no compressed-key prefix.
    const PublicKey off_curve = Pub("020000000000000000000000000000000000000000000000000000000000000005");
    const PublicKey bad_prefix = Pub("070000000000000000000000000000000000000000000000000000000000000001");

    // A well-formed output to the wallet with its key-exchange key replaced.
    const auto with_ke = [&](const PublicKey& ke) {
        // The key is swapped after Build, not through Forge::ke, because Build would multiply the
        // malformed key by the scan secret.
        const Output good = Forge{mine}.Build(carrier);
        const OutputMessage& m = good.GetOutputMessage();
        return Output(good.GetCommitment(), good.GetSenderPubKey(), good.GetReceiverPubKey(),
                      OutputMessage(m.GetFeatures(), ke, m.GetViewTag(), m.GetMaskedValue(), m.GetMaskedNonce(), {}),
                      good.GetRangeProof(), good.GetSignature());
    };
    struct Case {
        std::string name;
        Output output;
    };
    const std::vector<Case> cases{
        {"Ke off the curve", with_ke(off_curve)},
        {"Ke with a bad prefix", with_ke(bad_prefix)},
        {"Ko off the curve", [&] { Forge f{mine}; f.ko_bytes = off_curve; return f.Build(carrier); }()},
        {"Ko with a bad prefix", [&] { Forge f{mine}; f.ko_bytes = bad_prefix; return f.Build(carrier); }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.address_lookups = 0;
        mw::Coin coin = SentinelCoin();
        // Starts as true, so that a throw, which skips the assignment, also fails the check below.
        bool rewound = true;
        EXPECT_NO_THROW(rewound = keychain.RewindOutput(c.output, coin));
        EXPECT_FALSE(rewound);
        EXPECT_EQ(owner.address_lookups, 0);
        EXPECT_EQ(coin.Serialized(), SentinelCoin().Serialized());
    }
}

// Follows a key that belongs to no index. The owner knows its address without an MWEB index, so
// the keychain has to fetch the private key from the owner, and the coin is accepted even when
// that key is not there.
TEST_F(KeychainTest, CustomKeySpendsThroughTheOwnersKeyStore)
{
    const StealthAddress custom(Pub(CUSTOM_A), Pub(CUSTOM_B));
    // Confirms that the constants fit together, A being the public key of the private one times
    // the scan secret, before the test builds on them.
    ASSERT_EQ(custom.A(), PublicKeyOps::MultiplyKey(PublicKeyOps::Calculate(HexKey(CUSTOM_PRIVATE_KEY)), mwtest::ScanSecret()));
    owner.addresses[custom] = std::nullopt; // metadata without an MWEB index
    const Output output = OutputTo(custom, CUSTOM_OUTPUT.value, CUSTOM_OUTPUT.sender_key);

    // Not in the key store: still the wallet's, without a spend key.
    mw::Coin coin;
    ASSERT_TRUE(keychain.RewindOutput(output, coin));
    EXPECT_EQ(coin.address_index, mw::INDEX_CUSTOM_KEY);
    EXPECT_FALSE(coin.spend_key);
    // The fake records the id before it searches, so it can be checked although the look-up
    // failed.
    EXPECT_EQ(owner.last_key_id, BigInt<20>::FromHex(CUSTOM_KEY_ID));
    ExpectRow(output, coin, CUSTOM_OUTPUT);

    owner.keys[BigInt<20>::FromHex(CUSTOM_KEY_ID)] = HexKey(CUSTOM_PRIVATE_KEY);
    mw::Coin with_key;
    ASSERT_TRUE(keychain.RewindOutput(output, with_key));
    ASSERT_TRUE(with_key.spend_key);
    EXPECT_EQ(with_key.spend_key->Get().GetBigInt().ToHex(), CUSTOM_OUTPUT.coin_spend_key);
    EXPECT_EQ(PublicKeyOps::Calculate(*with_key.spend_key), output.GetReceiverPubKey());

    // A locked keychain asks the key store for nothing.
    owner.key_lookups = 0;
    mw::Coin locked;
    ASSERT_TRUE(watch_only.RewindOutput(output, locked));
    EXPECT_FALSE(locked.spend_key);
    EXPECT_EQ(owner.key_lookups, 0);
}

// Changes one base coin per case and compares the key, or its absence, with the expected one.
TEST_F(KeychainTest, SpendKeyOfCoinRules)
{
    owner.keys[BigInt<20>::FromHex(CUSTOM_KEY_ID)] = HexKey(CUSTOM_PRIVATE_KEY);
    // Index 7 is paired with the custom key's address on purpose: the ordinary case must derive
    // from the index and ignore the address, and the custom cases then need to change less.
    mw::Coin base;
    base.address_index = 7;
    base.shared_secret = HexKey(INDEX7_OUTPUT.t);
    base.address = StealthAddress(Pub(CUSTOM_A), Pub(CUSTOM_B));

    struct Case {
        std::string name;
        std::function<void(mw::Coin&)> change;
        bool locked;
        std::optional<std::string> key;
    };
    // A key already in the coin is returned even by the locked keychain. Otherwise the spend
    // secret, the shared secret and a usable index are needed, and a custom key also needs the
    // address to be looked up by; if one is missing the result is empty.
    const std::vector<Case> cases{
        {"ordinary index", [](mw::Coin&) {}, false, std::string(INDEX7_OUTPUT.coin_spend_key)},
        {"key already held", [](mw::Coin& c) { c.spend_key = Scalar(3); }, true, Scalar(3).GetBigInt().ToHex()},
        {"locked", [](mw::Coin&) {}, true, std::nullopt},
        {"no shared secret", [](mw::Coin& c) { c.shared_secret.reset(); }, false, std::nullopt},
        {"unknown index", [](mw::Coin& c) { c.address_index = mw::INDEX_UNKNOWN; }, false, std::nullopt},
        {"custom key without address", [](mw::Coin& c) { c.address_index = mw::INDEX_CUSTOM_KEY; c.address.reset(); }, false, std::nullopt},
        {"custom key", [](mw::Coin& c) { c.address_index = mw::INDEX_CUSTOM_KEY; c.shared_secret = HexKey(CUSTOM_OUTPUT.t); }, false, std::string(CUSTOM_OUTPUT.coin_spend_key)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mw::Coin coin = base;
        c.change(coin);
        const std::optional<SecretKey> key = (c.locked ? watch_only : keychain).SpendKeyOfCoin(coin);
        ASSERT_EQ(key.has_value(), c.key.has_value());
        if (key) {
            EXPECT_EQ(key->GetBigInt().ToHex(), *c.key);
        }
    }
    // The static function gives the same key from the index's spend key and t alone, with no
    // keychain or owner involved.
    EXPECT_EQ(mw::Keychain::DeriveCoinSpendKey(HexKey(INDEX_ROWS[3].spend_key), HexKey(INDEX7_OUTPUT.t)).GetBigInt().ToHex(),
              INDEX7_OUTPUT.coin_spend_key);
}

// A missing scan secret throws, whereas false would read as "not the wallet's output" and hide the
// mistake from the caller.
TEST_F(KeychainTest, RewindWithoutScanSecretIsACallerError)
{
    owner.Know(keychain, 2);
    const Output output = OutputTo(keychain.GetStealthAddress(2), 1);
    const mw::Keychain empty{owner, SecretKey(), SecretKey()};
    mw::Coin coin;
    EXPECT_THROW(empty.RewindOutput(output, coin), NonFatalCheckError);
}

} // namespace
