// The descriptor key manager over a real SQLite wallet file: the default
// descriptors, the derivation window, reloading from the stored cache, key
// encryption and signing; a failing database double for unwritten records.
#include <chainparams.h>
#include <coins.h>
#include <hash.h>
#include <key_io.h>
#include <mw/crypto/PublicKeys.h>
#include <psbt.h>
#include <script/sign.h>
#include <sync.h>
#include <test/util/wallet_db.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace wallet {

/** Reads the members the tests check. */
class DescriptorSpkmTestAccess
{
public:
    // Keeps a reference, so the manager has to outlive this object.
    explicit DescriptorSpkmTestAccess(DescriptorScriptPubKeyMan& spkm) : m(spkm) {}
    // Like the other readers here, this takes the manager's mutex and returns a copy. The caller
    // gets a snapshot that later derivation does not alter.
    int32_t MaxCachedIndex() const { LOCK(m.m_desc_mutex); return m.m_max_cached_index; }
    WalletDescriptor Descriptor() const { LOCK(m.m_desc_mutex); return m.m_wallet_descriptor; }
    size_t PlainKeys() const { LOCK(m.m_desc_mutex); return m.m_plain_keys.size(); }
    size_t SealedKeys() const { LOCK(m.m_desc_mutex); return m.m_sealed_keys.size(); }
    std::map<DestinationAddr, int32_t> ScriptIndex() const { LOCK(m.m_desc_mutex); return m.m_script_index; }
    // The manager maps scripts to indexes, so the way back is a linear search through a copy of
    // that map. An index outside the window throws, so a test cannot go on with an empty address.
    DestinationAddr ScriptAt(int32_t index) const
    {
        for (const auto& [script, i] : ScriptIndex()) {
            if (i == index) return script;
        }
        throw std::runtime_error("no script at index");
    }
    DescriptorScriptPubKeyMan::PlainKeyMap Collect() const { LOCK(m.m_desc_mutex); return m.CollectKeys(); }
    bool AddKeyWithDB(const CKey& key)
    {
        LOCK(m.m_desc_mutex);
        // The batch is opened on the storage's database, so the key is written as well as added in
        // memory.
        WalletBatch batch(m.m_storage.WalletDatabaseRef());
        return m.AddDescriptorKeyWithDB(batch, key, key.GetPubKey()).has_value();
    }

private:
    DescriptorScriptPubKeyMan& m;
};

} // namespace wallet

using namespace wallet;
using namespace wallet_test;

namespace {

/** The wallet side a key manager needs, over a database the test owns. */
class TestStorage final : public WalletStorage
{
public:
    // Both arguments are kept by reference. A later change to the options, as SetKeypool makes, is
    // therefore seen by managers already built on this storage.
    TestStorage(WalletDatabase& db, const WalletOptions& options) : m_db(db), m_options(options) {}

    std::string DisplayName() const override { return "[test wallet]"; }
    WalletDatabase& WalletDatabaseRef() const override { return m_db; }
    bool IsWalletFlagSet(uint64_t flag) const override { return (m_flags & flag) != 0; }
    void ClearBlankFlag(WalletBatch& batch) override
    {
        // The constant is widened to 64 bits before it is inverted, so the mask clears this one
        // flag and keeps the rest, including those in the upper half.
        m_flags &= ~uint64_t{WALLET_FLAG_BLANK_WALLET};
        // As the wallet does: a failed flag write is an error.
        if (!batch.StoreWalletFlags(m_flags)) throw std::runtime_error("ClearBlankFlag: writing wallet flags failed");
    }
    bool CanSupportFeature(int feature) const override { return m_version >= feature; }
    // Taking the maximum means that a request for an older version never lowers the current one.
    void RaiseMinVersion(int version, WalletBatch* /*batch*/) override { m_version = std::max(m_version, version); }
    const CKeyingMaterial& MasterKeyMaterial() const override { return m_master_key; }
    bool HasMasterKeys() const override { return m_encrypted; }
    // The tests lock and unlock by setting the two public fields: m_encrypted with an empty key is
    // locked, m_encrypted with a key is unlocked, and without m_encrypted the wallet is never
    // locked.
    bool IsWalletLocked() const override { return m_encrypted && m_master_key.empty(); }
    const WalletOptions& Options() const override { return m_options; }

    // A new storage starts as a blank wallet, which lets a test see that setting up a descriptor
    // clears that flag.
    uint64_t m_flags{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET};
    int m_version{169900};
    bool m_encrypted{false};
    CKeyingMaterial m_master_key;

private:
    WalletDatabase& m_db;
    const WalletOptions& m_options;
};

CExtKey MasterExtKey(unsigned char fill = 0x42)
{
    // The seed is one byte repeated 32 times. The same fill gives the same master key, so a test
    // can derive the expected keys again on its own.
    const std::vector<unsigned char> seed(32, fill);
    CExtKey key;
    key.FromSeed(seed.data(), seed.size());
    return key;
}

// The parentheses matter: they make 32 bytes of value fill, where braces would make a list of two
// bytes.
CKeyingMaterial MasterKey(unsigned char fill = 0x5a) { return CKeyingMaterial(32, fill); }

// Without a '#' find returns npos, and substr then returns the whole text.
std::string WithoutChecksum(const std::string& text) { return text.substr(0, text.find('#')); }

std::string DescriptorText(DescriptorScriptPubKeyMan& spkm)
{
    // The lock covers both fetching the descriptor and turning it into text.
    LOCK(spkm.m_desc_mutex);
    return spkm.GetWalletDescriptor().descriptor->ToDescriptorString();
}

// The storage refers to the database and to the options, so it is declared last and destroyed
// first. Managers refer to the storage and must be gone before it is replaced.
class SpkmDescriptor : public WalletDbFixture
{
protected:
    SpkmDescriptor()
    {
        m_db = CreateDatabase(DatabaseKind::SQLite, Dir() / "wallet");
        m_storage = std::make_unique<TestStorage>(*m_db, m_options);
    }

    /** The key pool size of this test's wallet; the default window of 1000 is only needed where it is the subject. */
    void SetKeypool(int size) { m_options.keypool_size = size; }

    // Set-up derives the first window at once, so SetKeypool has to come before this call if the
    // first window is to be small.
    std::unique_ptr<DescriptorScriptPubKeyMan> NewManager(OutputType type, bool internal = false, unsigned char seed = 0x42)
    {
        auto spkm = std::make_unique<DescriptorScriptPubKeyMan>(*m_storage, internal);
        // An ASSERT is not possible in a function that returns a value; a failure is recorded and
        // the test goes on.
        EXPECT_TRUE(spkm->SetupDescriptorGeneration(MasterExtKey(seed), type));
        return spkm;
    }

    /** Closes and reopens the wallet file, with a new storage over it. */
    void Reopen()
    {
        // The order follows the references: first the storage that points at the database, then
        // the store, then the database object, so that the file is closed when LoadDatabase opens
        // it again.
        m_storage.reset();
        m_db->CloseStore();
        m_db.reset();
        DatabaseOpenStatus status;
        bilingual_str error;
        m_db = LoadDatabase(Dir() / "wallet", status, error);
        // This leaves Reopen alone and not the test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(m_db) << error.original;
        // The new storage has its default fields again: not encrypted and without a master key. A
        // test of a locked wallet has to set m_encrypted once more.
        m_storage = std::make_unique<TestStorage>(*m_db, m_options);
    }

    /** Reads the stored descriptor of manager id and its cache back as the wallet loader does. */
    std::optional<WalletDescriptor> ReadStored(const uint256& id, DescriptorCache& cache)
    {
        std::optional<WalletDescriptor> stored;
        // A key is read in steps: the record name, the manager id and, for a cache record, one or
        // two indexes. Each read uses up its bytes, so the order of the reads is the record
        // format.
        for (const auto& [key_bytes, value_bytes] : ReadAllRecords(*m_db)) {
            CDataStream key(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
            key.write(key_bytes.data(), key_bytes.size());
            CDataStream value(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
            value.write(value_bytes.data(), value_bytes.size());
            std::string name;
            key >> name;
            if (name != DBKeys::WALLETDESCRIPTOR && name != DBKeys::WALLETDESCRIPTORCACHE) continue;
            uint256 record_id;
            key >> record_id;
            // One file can hold the records of several managers, as in the reload test, which sets
            // up three in turn.
            if (record_id != id) continue;
            if (name == DBKeys::WALLETDESCRIPTOR) {
                // The stream reads into an existing object, so the optional has to be filled
                // first.
                stored.emplace();
                value >> *stored;
                continue;
            }
            uint32_t key_index;
            key >> key_index;
            CExtPubKey xpub;
            EXPECT_TRUE(ReadDescriptorCacheValue(value, xpub));
            // Whether bytes are left in the key tells the two kinds of cache record apart. With
            // nothing after the key index the value is a parent key; otherwise a derivation index
            // follows and the value belongs to that index.
            if (key.empty()) {
                cache.StoreParentXpub(key_index, xpub);
            } else {
                uint32_t der_index;
                key >> der_index;
                cache.StoreDerivedXpub(key_index, der_index, xpub);
            }
        }
        // Empty when no descriptor record with this id was found.
        return stored;
    }

    WalletOptions m_options;
    std::unique_ptr<WalletDatabase> m_db;
    std::unique_ptr<TestStorage> m_storage;
};

CTxDestination NewDestination(DescriptorScriptPubKeyMan& spkm, OutputType type)
{
    CTxDestination dest;
    std::string error;
    // On failure the error text is printed and the destination is returned as it was default-made,
    // so the caller's own comparison fails too.
    EXPECT_TRUE(spkm.GetNewDestination(type, dest, error)) << error;
    return dest;
}

// The BIP32 bit for a hardened step: 100 | H is the step written 100'.
constexpr uint32_t H = 0x80000000;

CExtKey DeriveAlong(const CExtKey& master, const std::vector<uint32_t>& path)
{
    // Each step derives from the key of the step before, so an empty path returns the master key
    // itself.
    CExtKey key = master;
    for (const uint32_t step : path) {
        CExtKey child;
        EXPECT_TRUE(key.DeriveChild(child, step));
        key = child;
    }
    return key;
}

/** The MWEB scan secret of a regtest wallet over master, derived here step by step. */
SecretKey ScanSecretOf(const CExtKey& master)
{
    // The path is m/100'/1'/0'/2' with all four steps hardened. The last step lies beside 0 and 1,
    // the receiving and change sides used for spend keys, and it is the same for both.
    const CKey key = DeriveAlong(master, {100 | H, 1 | H, 0 | H, 2 | H}).key;
    return SecretKey(std::vector<uint8_t>(key.begin(), key.end()));
}

/** Index i of a regtest wallet's default MWEB descriptor: (a*B, B) with B the key at m/100'/1'/0'/side/i. */
StealthAddress ExpectedStealth(const CExtKey& master, bool change, uint32_t i)
{
    // Three hardened steps are followed by two plain ones. The second receiving address, for
    // example, is m/100'/1'/0'/0/1.
    const CPubKey spend = DeriveAlong(master, {100 | H, 1 | H, 0 | H, change ? 1u : 0u, i}).key.GetPubKey();
    const PublicKey spend_key(std::vector<uint8_t>(spend.begin(), spend.end()));
    // The scan key comes first: the spend public key multiplied by the scan secret. It is
    // different for every index although the secret is not.
    return StealthAddress(PublicKeyTimesScalar(spend_key, ScanSecretOf(master)), spend_key);
}

StealthAddress NewStealth(DescriptorScriptPubKeyMan& spkm)
{
    const CTxDestination dest = NewDestination(spkm, OutputType::MWEB);
    EXPECT_TRUE(std::holds_alternative<StealthAddress>(dest));
    // Another type of destination is reported above and answered with an empty address, which
    // avoids the exception std::get would throw.
    return std::holds_alternative<StealthAddress>(dest) ? std::get<StealthAddress>(dest) : StealthAddress();
}

} // namespace

TEST(SpkmInterface, DefaultsOfAManagerThatOverridesNothing)
{
    // That this type compiles shows that the base class leaves no pure virtual method; what is
    // checked below are the base class's own answers.
    struct Bare final : ScriptPubKeyMan {
        using ScriptPubKeyMan::ScriptPubKeyMan;
    };
    // A minimal storage whose database access throws, so a default that tried to read or write
    // records would fail the test.
    class NoStorage final : public WalletStorage
    {
    public:
        std::string DisplayName() const override { return "[bare]"; }
        WalletDatabase& WalletDatabaseRef() const override { throw std::logic_error("no database"); }
        bool IsWalletFlagSet(uint64_t) const override { return false; }
        void ClearBlankFlag(WalletBatch&) override {}
        bool CanSupportFeature(int) const override { return false; }
        void RaiseMinVersion(int, WalletBatch*) override {}
        const CKeyingMaterial& MasterKeyMaterial() const override { return m_key; }
        bool HasMasterKeys() const override { return false; }
        bool IsWalletLocked() const override { return false; }
        const WalletOptions& Options() const override { return m_options; }
        CKeyingMaterial m_key;
        WalletOptions m_options;
    } storage;
    // The time is fixed because the default for the oldest pool key is the current time, which
    // could not be compared otherwise.
    MockTimeGuard mock(1700000000);

    Bare spkm(storage);
    CTxDestination dest;
    std::string error;
    EXPECT_FALSE(spkm.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(spkm.IsMine(DestinationAddr(CScript() << OP_TRUE)), OWN_NONE);
    EXPECT_FALSE(spkm.CheckDecryptionKey(MasterKey(), true));
    EXPECT_FALSE(spkm.EncryptKeys(MasterKey(), nullptr));
    int64_t index = 5;
    CKeyPool pool;
    EXPECT_FALSE(spkm.ReserveNewDestination(OutputType::BECH32, false, dest, index, pool));
    EXPECT_FALSE(spkm.TopUp());
    EXPECT_FALSE(spkm.SetupKeyGeneration(true));
    EXPECT_FALSE(spkm.HasHDSeed());
    EXPECT_FALSE(spkm.CanHandOutAddresses(KeyPurpose::EXTERNAL));
    bilingual_str upgrade_error;
    EXPECT_FALSE(spkm.Upgrade(10500, 169900, upgrade_error));
    EXPECT_FALSE(spkm.HoldsPrivateKeys());
    // Without a pool the answer is the present time, while EarliestKeyTime below answers 0.
    EXPECT_EQ(spkm.OldestPoolKeyTime(), 1700000000);
    EXPECT_EQ(spkm.CountExternalPoolKeys(), 0u);
    EXPECT_EQ(spkm.KeyPoolEntryCount(), 0u);
    EXPECT_EQ(spkm.EarliestKeyTime(), 0);
    EXPECT_EQ(spkm.FindKeyMetadata(dest), nullptr);
    EXPECT_EQ(spkm.MakeSolvingProvider(DestinationAddr(CScript() << OP_TRUE)), nullptr);
    std::string sig;
    EXPECT_EQ(spkm.SignMessageForDestination("m", PKHash(), sig), SigningResult::SIGN_FAILED);
    PartiallySignedTransaction psbt;
    EXPECT_EQ(spkm.FillPartialTransaction(psbt), TransactionError::INVALID_PSBT);
    EXPECT_TRUE(spkm.ManagerId().IsNull());
    EXPECT_EQ(spkm.MWEBKeychain(), nullptr);
}

TEST_F(SpkmDescriptor, DefaultDescriptorTexts)
{
    // Sixteen managers are set up in the loops below, so each gets a window of two.
    SetKeypool(2);
    const CExtKey master = MasterExtKey();
    struct Case {
        OutputType type;
        bool internal;
        const char* prefix;
        const char* purpose;
        const char* tail;
    };
    const Case cases[] = {
        {OutputType::LEGACY, false, "pkh(", "/44'", "/0/*)"},
        {OutputType::LEGACY, true, "pkh(", "/44'", "/1/*)"},
        {OutputType::P2SH_SEGWIT, false, "sh(wpkh(", "/49'", "/0/*))"},
        {OutputType::P2SH_SEGWIT, true, "sh(wpkh(", "/49'", "/1/*))"},
        {OutputType::BECH32, false, "wpkh(", "/84'", "/0/*)"},
        {OutputType::BECH32, true, "wpkh(", "/84'", "/1/*)"},
        {OutputType::MWEB, false, "mweb(", "/100'", "/0/*)"},
        {OutputType::MWEB, true, "mweb(", "/100'", "/1/*)"},
    };
    // A manager made without a descriptor can neither derive nor hand out anything until its
    // set-up has run.
    DescriptorScriptPubKeyMan before_setup(*m_storage, false);
    EXPECT_FALSE(before_setup.TopUp());
    EXPECT_FALSE(before_setup.CanHandOutAddresses(KeyPurpose::EXTERNAL));

    for (const auto& [chain, coin_type] : {std::pair<std::string, std::string>{"main", "/2'"}, {"regtest", "/1'"}}) {
        // The guard has to be in place before the key is turned into text, since the chain decides
        // between "xpub" and "tpub" as well as the coin type.
        ChainParamsGuard guard(chain);
        const std::string xpub = ExtPubKeyToString(master.ToPublic());
        ASSERT_EQ(xpub.substr(0, 4), chain == "main" ? "xpub" : "tpub");
        for (const Case& c : cases) {
            DescriptorScriptPubKeyMan spkm(*m_storage, c.internal);
            ASSERT_TRUE(spkm.SetupDescriptorGeneration(master, c.type));
            const std::string expected = std::string(c.prefix) + xpub + c.purpose + coin_type + "/0'" + c.tail;
            EXPECT_EQ(WithoutChecksum(DescriptorText(spkm)), expected) << chain;
            EXPECT_TRUE(spkm.HasHDSeed());
            // The question is put with EXTERNAL to the change managers too, and the answer is
            // still yes; what differs for them is the count of external pool keys, which is 0.
            EXPECT_TRUE(spkm.CanHandOutAddresses(KeyPurpose::EXTERNAL));
            EXPECT_EQ(spkm.CountExternalPoolKeys(), c.internal ? 0u : 2u);

            // A second set-up changes nothing.
            const size_t records = ReadAllRecords(*m_db).size();
            // A different seed is used on purpose: if the second call were accepted, both the text
            // and the number of records would change.
            EXPECT_FALSE(spkm.SetupDescriptorGeneration(MasterExtKey(0x01), c.type));
            EXPECT_EQ(WithoutChecksum(DescriptorText(spkm)), expected);
            EXPECT_EQ(ReadAllRecords(*m_db).size(), records);
        }
    }
    // The flag was set when the storage was made, and the set-ups above cleared it.
    EXPECT_FALSE(m_storage->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
}

TEST_F(SpkmDescriptor, ManagerIdIsSha256OfText)
{
    // Text and digest from: printf '%s' TEXT | python3 -c 'import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())'
    const std::string text = "pkh(02d0de0aaeaefad02b8bdc8a01a1b8b11c696bd3d66a2c5f10780d95b7df42645c)#rgc2aspz";
    // Filled by the parser with any private keys it meets; this descriptor contains a public key
    // alone.
    FlatSigningProvider keys;
    std::string error;
    std::shared_ptr<Descriptor> desc = ParseDescriptorString(WithoutChecksum(text), keys, error, false);
    ASSERT_TRUE(desc) << error;
    // The two managers differ in creation time, window end and next index. Equal ids therefore
    // show that the id depends on the descriptor and not on the state around it.
    DescriptorScriptPubKeyMan a(*m_storage, WalletDescriptor(desc, 100, 0, 0, 0));
    DescriptorScriptPubKeyMan b(*m_storage, WalletDescriptor(desc, 200, 0, 5, 3));
    const uint256 id = a.ManagerId();
    EXPECT_EQ(id, b.ManagerId());
    EXPECT_EQ(desc->ToDescriptorString(), text);
    // The bytes are written in memory order, first byte first. The hex method of uint256 itself
    // would print them reversed and would not match the usual form of a SHA-256 digest.
    EXPECT_EQ(BytesToHex(Span<const unsigned char>(id.begin(), 32)), "6561caffeb21ee827248753bd763a9a42850d34d72d2e64c1e46dcd687eca614");
}

TEST_F(SpkmDescriptor, WindowOfDefaultSize)
{
    auto spkm = NewManager(OutputType::BECH32);
    DescriptorSpkmTestAccess access(*spkm);
    // The end of the range is exclusive: a window of 1000 ends at 1000, and its last cached index
    // is 999.
    EXPECT_EQ(access.Descriptor().range_end, 1000);
    EXPECT_EQ(access.MaxCachedIndex(), 999);
    EXPECT_EQ(spkm->KeyPoolEntryCount(), 1000u);
    EXPECT_EQ(access.ScriptIndex().size(), 1000u);

    // A hand-out first fills the window up to next_index plus the pool size and then takes the
    // next index. Here that is 0 + 1000, so the range does not grow yet.
    const CTxDestination first = NewDestination(*spkm, OutputType::BECH32);
    EXPECT_EQ(DestinationAddr(first), access.ScriptAt(0));
    EXPECT_EQ(access.Descriptor().next_index, 1);
    EXPECT_EQ(access.Descriptor().range_end, 1000);

    // Now next_index is 1 before the call, so the window is filled to 1 + 1000 = 1001 and index 1
    // is taken.
    const CTxDestination second = NewDestination(*spkm, OutputType::BECH32);
    EXPECT_EQ(DestinationAddr(second), access.ScriptAt(1));
    EXPECT_EQ(access.Descriptor().range_end, 1001);
    EXPECT_EQ(access.MaxCachedIndex(), 1000);
    EXPECT_EQ(spkm->IsMine(DestinationAddr(second)), OWN_SPENDABLE);

    CTxDestination dest;
    std::string error;
    // Asking for another type than the descriptor's is a caller's mistake and throws, where an
    // ordinary failure returns false with an error text.
    EXPECT_THROW(spkm->GetNewDestination(OutputType::LEGACY, dest, error), std::runtime_error);
}

TEST_F(SpkmDescriptor, ReloadedCacheGivesSameScripts)
{
    SetKeypool(20);
    std::map<DestinationAddr, int32_t> scripts;
    uint256 id;
    std::vector<CTxDestination> handed_out;
    // The three managers share one file. Their ids differ because their descriptor texts do, and
    // ReadStored picks the records by id.
    for (OutputType type : {OutputType::P2SH_SEGWIT, OutputType::LEGACY, OutputType::MWEB}) {
        SCOPED_TRACE(int(type));
        {
            // The manager lives in this inner block because it refers to the storage that Reopen
            // destroys.
            auto spkm = NewManager(type);
            // Elements of a braced list are evaluated from left to right, so these are indexes 0
            // and 1 in that order.
            handed_out = {NewDestination(*spkm, type), NewDestination(*spkm, type)};
            scripts = DescriptorSpkmTestAccess(*spkm).ScriptIndex();
            id = spkm->ManagerId();
        }
        ASSERT_NO_FATAL_FAILURE(Reopen());
        DescriptorCache cache;
        const std::optional<WalletDescriptor> stored = ReadStored(id, cache);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->next_index, 2);
        // The second hand-out filled the window to 1 + 20 before it took its index.
        EXPECT_EQ(stored->range_end, 21);

        DescriptorScriptPubKeyMan reloaded(*m_storage, *stored);
        // The constructor brings the range and the next index back, and loading the cache rebuilds
        // the script map for that range. Without this step the manager would recognise none of its
        // scripts.
        reloaded.LoadCache(cache);
        EXPECT_EQ(reloaded.ManagerId(), id);
        EXPECT_EQ(DescriptorSpkmTestAccess(reloaded).ScriptIndex(), scripts);
        for (const CTxDestination& dest : handed_out) EXPECT_EQ(reloaded.IsMine(DestinationAddr(dest)), OWN_SPENDABLE);
        // The reloaded window extends from the cache alone, without private keys.
        EXPECT_FALSE(reloaded.HoldsPrivateKeys());
        // The argument is the pool size for this call and counts from the next index, so the
        // window reaches 2 + 30 = 32. It works without private keys because the last derivation
        // step is not hardened.
        EXPECT_TRUE(reloaded.TopUp(30));
        EXPECT_EQ(DescriptorSpkmTestAccess(reloaded).Descriptor().range_end, 32);
        // The next hand-out is index 2, never a destination given before the restart.
        const DestinationAddr next(NewDestination(reloaded, type));
        // This hand-out aims at 2 + 20 = 22, which is below 32; the window is not cut back, so
        // index 31 can still be looked up below.
        EXPECT_EQ(next, DescriptorSpkmTestAccess(reloaded).ScriptAt(2));
        if (type == OutputType::MWEB) {
            // The scan secret came back with the record.
            ASSERT_TRUE(stored->mweb_scan_secret.has_value());
            // Compared with a secret derived from the master key step by step, not with the one
            // the first manager held.
            EXPECT_TRUE(*stored->mweb_scan_secret == ScanSecretOf(MasterExtKey()));
            EXPECT_EQ(next, DestinationAddr(ExpectedStealth(MasterExtKey(), false, 2)));
            // Index 31 is the last of the extended window, so it was derived after the reload from
            // cached public data and the scan secret.
            EXPECT_EQ(DescriptorSpkmTestAccess(reloaded).ScriptAt(31), DestinationAddr(ExpectedStealth(MasterExtKey(), false, 31)));
        }
    }
}

TEST_F(SpkmDescriptor, ReserveAndRelease)
{
    SetKeypool(5);
    auto spkm = NewManager(OutputType::LEGACY);
    DescriptorSpkmTestAccess access(*spkm);
    CTxDestination dest;
    int64_t index = -1;
    CKeyPool pool;
    // A reservation moves next_index forward just as a plain hand-out does, and reports the index
    // so that it can be given back.
    ASSERT_TRUE(spkm->ReserveNewDestination(OutputType::LEGACY, false, dest, index, pool));
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(spkm->ReserveNewDestination(OutputType::LEGACY, false, dest, index, pool));
    EXPECT_EQ(index, 1);

    int notified = 0;
    spkm->NotifyCanGetAddressesChanged.connect([&] { ++notified; });
    // Index 1 has been given out after index 0, so stepping back here would lead to index 1 being
    // handed out twice.
    spkm->ReleaseDestination(0, KeyPurpose::EXTERNAL, dest); // not the last: stays
    EXPECT_EQ(access.Descriptor().next_index, 2);
    // Index 1 equals next_index - 1, so it can be taken back: next_index goes from 2 to 1 and the
    // following caller gets index 1 again.
    spkm->ReleaseDestination(1, KeyPurpose::EXTERNAL, dest);
    EXPECT_EQ(access.Descriptor().next_index, 1);
    // The count covers both releases, although the first one did not move next_index.
    EXPECT_EQ(notified, 2);
}

TEST_F(SpkmDescriptor, MarkUnusedAddresses)
{
    SetKeypool(10);
    auto spkm = NewManager(OutputType::BECH32);
    DescriptorSpkmTestAccess access(*spkm);
    for (int i = 0; i < 3; ++i) NewDestination(*spkm, OutputType::BECH32);
    ASSERT_EQ(access.Descriptor().next_index, 3);

    // Index 2 is below next_index 3, so nothing is skipped, but the window is still refilled: the
    // third hand-out had left it at 2 + 10 = 12, and now it reaches 3 + 10 = 13.
    spkm->MarkUnusedAddresses(access.ScriptAt(2));
    EXPECT_EQ(access.Descriptor().next_index, 3);
    EXPECT_EQ(access.Descriptor().range_end, 13);

    // Index 7 has not been handed out yet. Its use means that 3 to 7 may be in use too, so
    // next_index jumps to 8 and the window to 8 + 10 = 18.
    spkm->MarkUnusedAddresses(access.ScriptAt(7));
    EXPECT_EQ(access.Descriptor().next_index, 8);
    EXPECT_EQ(access.Descriptor().range_end, 18);
    EXPECT_TRUE(m_log.Contains("[test wallet] MarkUnusedAddresses: Detected a used keypool item at index 7, mark all keypool items up to this item as used\n"));

    // A script outside the map belongs to someone else and must leave the state untouched.
    spkm->MarkUnusedAddresses(DestinationAddr(CScript() << OP_TRUE));
    EXPECT_EQ(access.Descriptor().next_index, 8);
    EXPECT_EQ(access.Descriptor().range_end, 18);
}

TEST_F(SpkmDescriptor, NonRangedDescriptor)
{
    CKey key;
    key.GenerateFresh(true);
    FlatSigningProvider keys;
    std::string error;
    // The span points into a temporary public key. That is valid because the temporary lives until
    // the end of the whole statement, and the hex text is made before then.
    std::shared_ptr<Descriptor> desc = ParseDescriptorString("wpkh(" + BytesToHex(Span<const unsigned char>(key.GetPubKey().begin(), 33)) + ")", keys, error, false);
    ASSERT_TRUE(desc) << error;
    DescriptorScriptPubKeyMan spkm(*m_storage, WalletDescriptor(desc, 1, 0, 0, 0));
    // The requested size does not count for a descriptor without a wildcard: it has one script, so
    // the range becomes 0 to 1 whatever the argument.
    ASSERT_TRUE(spkm.TopUp(50));
    DescriptorSpkmTestAccess access(spkm);
    EXPECT_EQ(access.Descriptor().range_begin, 0);
    EXPECT_EQ(access.Descriptor().range_end, 1);
    EXPECT_EQ(spkm.ListScripts().size(), 1u);
    EXPECT_FALSE(spkm.HasHDSeed());
    // There is no second address to move on to, so such a manager recognises and spends its script
    // but does not hand it out as new.
    EXPECT_FALSE(spkm.CanHandOutAddresses(KeyPurpose::EXTERNAL));
    CTxDestination dest;
    EXPECT_FALSE(spkm.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error, "No addresses available");
}

TEST_F(SpkmDescriptor, LoadCacheRejectsIncompleteOrRepeatedWindows)
{
    const CExtKey master = MasterExtKey();
    FlatSigningProvider keys;
    std::string error;
    std::shared_ptr<Descriptor> ranged = ParseDescriptorString("pkh(" + ExtPubKeyToString(master.ToPublic()) + "/0/*)", keys, error, false);
    ASSERT_TRUE(ranged) << error;
    DescriptorScriptPubKeyMan missing(*m_storage, WalletDescriptor(ranged, 1, 0, 5, 0));
    // The stored range promises five scripts. Expanding them from an extended key needs the cached
    // parent key, which an empty cache does not have.
    try {
        missing.LoadCache(DescriptorCache());
        // Reached when nothing was thrown. The try block is used in place of EXPECT_THROW because
        // the message is checked as well.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Unable to expand wallet descriptor from cache");
    }

    std::shared_ptr<Descriptor> fixed = ParseDescriptorString("pkh(" + BytesToHex(Span<const unsigned char>(master.key.GetPubKey().begin(), 33)) + ")", keys, error, false);
    ASSERT_TRUE(fixed) << error;
    // A fixed key needs no cache, so expansion succeeds, but both indexes of the range 0 to 2 give
    // the same script. The map can hold one index per script, so the repetition is refused.
    DescriptorScriptPubKeyMan repeated(*m_storage, WalletDescriptor(fixed, 1, 0, 2, 0));
    try {
        repeated.LoadCache(DescriptorCache());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Already loaded script at index 1 as being at index 0");
    }
}

TEST_F(SpkmDescriptor, EncryptAndCheckKeys)
{
    SetKeypool(3);
    auto spkm = NewManager(OutputType::BECH32);
    CKey imported;
    imported.GenerateFresh(true);
    // Makes a second key beside the master key from set-up, so that encryption has to deal with
    // more than one record.
    spkm->AddDescriptorKey(imported, imported.GetPubKey());
    DescriptorSpkmTestAccess access(*spkm);
    ASSERT_EQ(access.PlainKeys(), 2u);
    // There is no sealed key yet that could prove the master key right, so the answer is no.
    EXPECT_FALSE(spkm->CheckDecryptionKey(MasterKey()));

    {
        // The batch is closed at the end of this block, before the records are read back.
        WalletBatch batch(*m_db);
        ASSERT_TRUE(spkm->EncryptKeys(MasterKey(), &batch));
        EXPECT_FALSE(spkm->EncryptKeys(MasterKey(), &batch)); // already sealed
    }
    EXPECT_EQ(access.PlainKeys(), 0u);
    EXPECT_EQ(access.SealedKeys(), 2u);
    EXPECT_TRUE(spkm->HoldsPrivateKeys());

    size_t plain_records = 0;
    size_t sealed_records = 0;
    for (const auto& [key, value] : ReadAllRecords(*m_db)) {
        // Searching backwards from position 0 tests for a prefix. The serialised name starts with
        // its length, so the name of a plain record is not a prefix of a sealed one.
        if (key.rfind(Ser(DBKeys::WALLETDESCRIPTORKEY), 0) == 0) ++plain_records;
        if (key.rfind(Ser(DBKeys::WALLETDESCRIPTORCKEY), 0) == 0) ++sealed_records;
    }
    // Encryption also erases the plain records; if they stayed, the keys could be read from the
    // file without the passphrase.
    EXPECT_EQ(plain_records, 0u);
    EXPECT_EQ(sealed_records, 2u);

    EXPECT_FALSE(spkm->CheckDecryptionKey(MasterKey(0x11)));
    EXPECT_TRUE(spkm->CheckDecryptionKey(MasterKey()));

    // Locked: no keys to collect, none to add, no new index that needs them.
    m_storage->m_encrypted = true;
    // Sealed keys are left out while there is no master key, so the caller gets an empty map and
    // no exception.
    EXPECT_TRUE(access.Collect().empty());
    CKey another;
    another.GenerateFresh(true);
    // A new key cannot be sealed without the master key. It is refused and not stored in the
    // clear, and the count below does not change.
    EXPECT_FALSE(access.AddKeyWithDB(another));
    EXPECT_EQ(access.SealedKeys(), 2u);

    // Setting the key material is all that unlocking takes here; the next calls see an unlocked
    // wallet.
    m_storage->m_master_key = MasterKey();
    const auto collected = access.Collect();
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_TRUE(collected.at(imported.GetPubKey().GetID()) == imported);
    // In an unlocked encrypted wallet a new key goes straight to the sealed ones and does not pass
    // through the plain map.
    EXPECT_TRUE(access.AddKeyWithDB(another));
    EXPECT_EQ(access.SealedKeys(), 3u);
}

TEST_F(SpkmDescriptor, SomeKeysDecryptButNotAll)
{
    // Two sealed keys as the loader hands them over; one record is corrupt.
    std::vector<CKey> keys(2);
    for (CKey& k : keys) k.GenerateFresh(true);
    // Sorted by key id so that position 0 is the key the check examines first. The two rounds
    // below depend on this order.
    std::sort(keys.begin(), keys.end(), [](const CKey& a, const CKey& b) { return a.GetPubKey().GetID() < b.GetPubKey().GetID(); });
    std::vector<std::vector<unsigned char>> sealed(2);
    for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(EncryptPrivateKey(MasterKey(), keys[i], keys[i].GetPubKey(), sealed[i]));

    FlatSigningProvider provider;
    std::string error;
    // The descriptor is there because a manager needs one; the test is about the two sealed keys
    // loaded next to it.
    std::shared_ptr<Descriptor> desc = ParseDescriptorString("wpkh(" + BytesToHex(Span<const unsigned char>(keys[0].GetPubKey().begin(), 33)) + ")", provider, error, false);
    ASSERT_TRUE(desc) << error;

    for (size_t corrupt : {0u, 1u}) {
        SCOPED_TRACE(corrupt);
        DescriptorScriptPubKeyMan spkm(*m_storage, WalletDescriptor(desc, 1, 0, 0, 0));
        for (size_t i = 0; i < 2; ++i) {
            // A copy is altered, so the other round starts again from two intact values.
            std::vector<unsigned char> value = sealed[i];
            if (i == corrupt) value[40] ^= 0x01;
            ASSERT_TRUE(spkm.LoadSealedKey(keys[i].GetPubKey().GetID(), keys[i].GetPubKey(), value));
        }
        // The number of log lines is taken before the check, to show that a plain wrong key adds
        // none.
        const size_t lines = m_log.Lines().size();
        if (corrupt == 0) {
            // The first key examined fails: a wrong key, quietly.
            EXPECT_FALSE(spkm.CheckDecryptionKey(MasterKey()));
            EXPECT_EQ(m_log.Lines().size(), lines);
        } else {
            // The first key decrypts, so the master key must be right. A failure on the second can
            // then only mean damaged data, and that is raised as an error instead of being
            // answered with false.
            try {
                spkm.CheckDecryptionKey(MasterKey());
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
            }
            EXPECT_TRUE(m_log.Contains("[test wallet] The wallet is probably corrupted: Some keys decrypt but not all.\n"));
        }
    }
}

TEST_F(SpkmDescriptor, FailedSealedKeyWriteFailsEncryption)
{
    auto failing = std::make_unique<FailingWalletDatabase>(std::move(m_db));
    // Kept so that failures can be switched on later; after the next line the object is reachable
    // otherwise only through its base class pointer.
    FailingWalletDatabase& db = *failing;
    m_db = std::move(failing);
    // The storage from the constructor still refers to the inner database and would write past the
    // wrapper, so a new one is made.
    m_storage = std::make_unique<TestStorage>(*m_db, m_options);
    SetKeypool(3);
    auto spkm = NewManager(OutputType::BECH32);
    CKey imported;
    imported.GenerateFresh(true);
    spkm->AddDescriptorKey(imported, imported.GetPubKey());
    DescriptorSpkmTestAccess access(*spkm);

    {
        // As the wallet encrypts: one transaction, aborted when a manager fails.
        WalletBatch batch(*m_db);
        ASSERT_TRUE(batch.BeginAtomicWrite());
        // Two keys have to be sealed, and the second write is the one made to fail. The
        // transaction is needed so that work already done for the first key can be undone.
        db.FailCall(FailingWalletDatabase::Op::WRITE, 2);
        EXPECT_FALSE(spkm->EncryptKeys(MasterKey(), &batch));
        ASSERT_TRUE(batch.AbortAtomicWrite());
    }
    // Memory has to agree with the aborted transaction: no key counts as sealed and both are still
    // plain, which is what lets the later attempt start over.
    EXPECT_EQ(access.SealedKeys(), 0u);
    EXPECT_EQ(access.PlainKeys(), 2u);

    // Once the database works again the same manager encrypts.
    db.Heal();
    // A new batch is opened because the one with the aborted transaction ended with its block.
    WalletBatch batch(*m_db);
    EXPECT_TRUE(spkm->EncryptKeys(MasterKey(), &batch));
    EXPECT_EQ(access.SealedKeys(), 2u);
    EXPECT_TRUE(spkm->CheckDecryptionKey(MasterKey()));
}

TEST_F(SpkmDescriptor, FailedDescriptorWriteIsReported)
{
    auto failing = std::make_unique<FailingWalletDatabase>(std::move(m_db));
    FailingWalletDatabase& db = *failing;
    m_db = std::move(failing);
    m_storage = std::make_unique<TestStorage>(*m_db, m_options);
    SetKeypool(4);
    auto spkm = NewManager(OutputType::BECH32);
    DescriptorSpkmTestAccess access(*spkm);

    // Switched on after set-up, so the manager has a complete first window of four and just the
    // later writes fail.
    db.FailAll(FailingWalletDatabase::Op::WRITE);
    CTxDestination dest;
    std::string error;
    EXPECT_FALSE(spkm->GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error, WALLET_WRITE_FAILED);
    // The index is not used up when the write fails. Otherwise memory would be ahead of the file,
    // and an address never reported to the caller would be skipped.
    EXPECT_EQ(access.Descriptor().next_index, 0);
    EXPECT_FALSE(spkm->TopUp());

    // This method returns nothing, so a failed refill shows up in the log alone. Index 2 is still
    // marked as used in memory, which moves next_index to 3.
    spkm->MarkUnusedAddresses(access.ScriptAt(2));
    EXPECT_TRUE(m_log.Contains("[test wallet] MarkUnusedAddresses: Topping up keypool failed (locked wallet)\n"));

    db.Heal();
    EXPECT_TRUE(spkm->TopUp());
    // Index 3 confirms both points: the failed hand-out took no index, and the marking of 0 to 2
    // was kept.
    EXPECT_EQ(DestinationAddr(NewDestination(*spkm, OutputType::BECH32)), access.ScriptAt(3));
}

TEST_F(SpkmDescriptor, SolvingProviderHoldsNoPrivateKey)
{
    SetKeypool(3);
    auto spkm = NewManager(OutputType::BECH32);
    const DestinationAddr own(NewDestination(*spkm, OutputType::BECH32));
    const std::unique_ptr<SigningProvider> solving = spkm->MakeSolvingProvider(own);
    ASSERT_TRUE(solving);
    // The base class gives no access to the stored maps, so the concrete type is needed to count
    // what the provider carries.
    auto* flat = dynamic_cast<FlatSigningProvider*>(solving.get());
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->pubkeys.size(), 1u);
    EXPECT_EQ(flat->origins.size(), 1u);
    // The manager does own the private key at this moment; it is left out because this provider is
    // meant for building an input, not for signing it.
    EXPECT_TRUE(flat->keys.empty());
    SignatureData sigdata;
    // Public key and origin are enough to count as able to solve the script.
    EXPECT_TRUE(spkm->CanSolveScript(own, sigdata));

    EXPECT_EQ(spkm->MakeSolvingProvider(DestinationAddr(CScript() << OP_TRUE)), nullptr);
    CKey scan;
    scan.GenerateFresh(true);
    const CPubKey scan_pub = scan.GetPubKey();
    const PublicKey pub(std::vector<uint8_t>(scan_pub.begin(), scan_pub.end()));
    // A well-formed MWEB address with a foreign key gets no provider either.
    EXPECT_EQ(spkm->MakeSolvingProvider(DestinationAddr(StealthAddress(pub, pub))), nullptr);
}

TEST_F(SpkmDescriptor, KeyMetadataOfOwnDestination)
{
    // Fixed before set-up, because the creation time checked below is the one the descriptor
    // receives then.
    MockTimeGuard mock(1650000000);
    SetKeypool(3);
    auto spkm = NewManager(OutputType::LEGACY);
    NewDestination(*spkm, OutputType::LEGACY);
    const CTxDestination second = NewDestination(*spkm, OutputType::LEGACY);

    const std::unique_ptr<CKeyMetadata> meta = spkm->FindKeyMetadata(second);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->nVersion, 14);
    EXPECT_EQ(meta->nCreated, 1650000000);
    EXPECT_TRUE(meta->fHasOrigin);
    // The path is 44'/1'/0'/0/1: three hardened steps, the receiving side, and index 1 because
    // this is the second address.
    const std::vector<uint32_t> path{44 | 0x80000000u, 1 | 0x80000000u, 0x80000000u, 0, 1};
    EXPECT_EQ(meta->origin.path, path);
    const CKeyID master_id = MasterExtKey().key.GetPubKey().GetID();
    // A BIP32 fingerprint is the first four bytes of the hash of the master public key.
    EXPECT_EQ(std::memcmp(meta->origin.fingerprint, master_id.begin(), 4), 0);
    EXPECT_TRUE(meta->hdKeypath.empty());

    CKey stranger;
    stranger.GenerateFresh(true);
    // Metadata is given for the manager's own scripts alone; an unknown one gives null, not an
    // empty record.
    EXPECT_EQ(spkm->FindKeyMetadata(PKHash(stranger.GetPubKey().GetID())), nullptr);
}

TEST_F(SpkmDescriptor, SignMessage)
{
    SetKeypool(3);
    auto spkm = NewManager(OutputType::LEGACY);
    const CTxDestination dest = NewDestination(*spkm, OutputType::LEGACY);
    const PKHash* pkhash = std::get_if<PKHash>(&dest);
    ASSERT_TRUE(pkhash);

    std::string signature;
    ASSERT_EQ(spkm->SignMessageForDestination("hello", *pkhash, signature), SigningResult::NO_ERROR);
    // The signature is checked through the address alone, as a recipient would do it.
    EXPECT_EQ(VerifyTextMessage(DestinationToString(dest), signature, "hello"), MessageCheckResult::VALID);

    CKey stranger;
    stranger.GenerateFresh(true);
    EXPECT_EQ(spkm->SignMessageForDestination("hello", PKHash(stranger.GetPubKey().GetID()), signature), SigningResult::KEY_UNAVAILABLE);

    // Encrypted and locked: the provider carries no private key.
    WalletBatch batch(*m_db);
    // This seals the manager's keys, but the storage learns of it from the next line. Until both
    // are done the storage still reports a wallet without encryption.
    ASSERT_TRUE(spkm->EncryptKeys(MasterKey(), &batch));
    m_storage->m_encrypted = true;
    // A locked wallet gives the same answer as an unknown key, since in both cases no private key
    // can be found.
    EXPECT_EQ(spkm->SignMessageForDestination("hello", *pkhash, signature), SigningResult::KEY_UNAVAILABLE);
    m_storage->m_master_key = MasterKey();
    EXPECT_EQ(spkm->SignMessageForDestination("hello", *pkhash, signature), SigningResult::NO_ERROR);
}

TEST_F(SpkmDescriptor, SignInputsAndPartialTransactions)
{
    SetKeypool(3);
    auto spkm = NewManager(OutputType::BECH32);
    const CScript own = ScriptForDestination(NewDestination(*spkm, OutputType::BECH32));
    const CScript change = ScriptForDestination(NewDestination(*spkm, OutputType::BECH32));

    // Two inputs and a change output. Input 1 never gets its spent output, which makes it the one
    // that has to be passed over below.
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256::ONE, 0));
    tx.vin.emplace_back(COutPoint(uint256::ONE, 1));
    tx.vout.emplace_back(90000, change);

    {
        CMutableTransaction signed_tx = tx;
        // SignInputs is tried with a single input, whose coin is supplied, so that it can report
        // complete success.
        signed_tx.vin.pop_back();
        std::map<COutPoint, Coin> coins;
        coins[signed_tx.vin[0].prevout] = Coin(CTxOut(100000, own), 1, false);
        std::map<int, std::string> errors;
        // The 1 is SIGHASH_ALL.
        EXPECT_TRUE(spkm->SignInputs(signed_tx, coins, 1, errors));
        EXPECT_TRUE(errors.empty());
        // A witness spending a key hash consists of the signature and the public key.
        EXPECT_EQ(signed_tx.vin[0].scriptWitness.stack.size(), 2u);
    }

    // Input 0 has its spent output, input 1 nothing: only input 0 is handled and counted.
    struct Case {
        bool sign;
        int stored_sighash;
        TransactionError result;
        int counted;
    };
    // A stored type of 0 means that the input asks for none. The value 2 conflicts with the 1
    // requested below, but that matters only when a signature is to be made, so the unsigned case
    // still succeeds.
    const Case cases[] = {
        {true, 0, TransactionError::OK, 1},
        {false, 0, TransactionError::OK, 1},
        {true, 2, TransactionError::SIGHASH_MISMATCH, 0},
        {false, 2, TransactionError::OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sign) + " " + std::to_string(c.stored_sighash));
        PartiallySignedTransaction psbt(tx);
        psbt.inputs[0].witness_utxo = CTxOut(100000, own);
        psbt.inputs[0].sighash_type = c.stored_sighash;
        // Starts at a value the call cannot give, so the 0 expected after a mismatch must have
        // been written by the call.
        int counted = -1;
        EXPECT_EQ(spkm->FillPartialTransaction(psbt, 1, c.sign, true, &counted), c.result);
        EXPECT_EQ(counted, c.counted);
        // After a mismatch the contents of the transaction are not looked at.
        if (c.result != TransactionError::OK) continue;
        EXPECT_EQ(PSBTInputHasFinalData(psbt.inputs[0]), c.sign);
        EXPECT_TRUE(psbt.inputs[1].IsBlank());
        // The change output is the wallet's own, so its key path is added whether or not the
        // inputs are signed.
        EXPECT_EQ(psbt.outputs[0].bip32_paths.size(), 1u);
        // A finished input drops its key paths, so they are looked for only where nothing was
        // signed.
        if (!c.sign) {
            EXPECT_EQ(psbt.inputs[0].bip32_paths.size(), 1u);
        }
    }

    // Without key origins asked for, none are added.
    PartiallySignedTransaction psbt(tx);
    psbt.inputs[0].witness_utxo = CTxOut(100000, own);
    // The counter is optional and may be null.
    EXPECT_EQ(spkm->FillPartialTransaction(psbt, 1, false, false, nullptr), TransactionError::OK);
    EXPECT_TRUE(psbt.inputs[0].bip32_paths.empty());
    EXPECT_TRUE(psbt.outputs[0].bip32_paths.empty());
}

TEST_F(SpkmDescriptor, LockedWalletExtendsOnlyFromCache)
{
    SetKeypool(2);
    const CExtKey master = MasterExtKey();
    // The storage is encrypted and unlocked from the start, so the keys added below are sealed at
    // once and can still be used to derive.
    m_storage->m_encrypted = true;
    m_storage->m_master_key = MasterKey();

    // Unhardened steps below a cached parent: the window grows while locked.
    auto spkm = NewManager(OutputType::BECH32);
    // Hardened last step: every index needs the private key.
    FlatSigningProvider keys;
    std::string error;
    // The final "*h" makes the index step itself hardened, and such a step cannot be derived from
    // a public key.
    std::shared_ptr<Descriptor> hardened = ParseDescriptorString("wpkh(" + ExtPrivKeyToString(master) + "/0h/*h)", keys, error, false);
    ASSERT_TRUE(hardened) << error;
    DescriptorScriptPubKeyMan import(*m_storage, WalletDescriptor(hardened, 1, 0, 0, 0));
    import.AddDescriptorKey(master.key, master.key.GetPubKey());
    // Done while unlocked: with a pool size of 2 this derives indexes 0 and 1, which is all that
    // is available after locking.
    ASSERT_TRUE(import.TopUp());

    m_storage->m_master_key.clear();
    for (int i = 0; i < 3; ++i) NewDestination(*spkm, OutputType::BECH32);
    // The third hand-out filled the window to 2 + 2 = 4 from the cached parent key, although the
    // wallet was locked.
    EXPECT_EQ(DescriptorSpkmTestAccess(*spkm).Descriptor().range_end, 4);

    EXPECT_FALSE(import.TopUp(5));
    // A failed refill leaves the range as it was, so it never covers indexes without a script.
    EXPECT_EQ(DescriptorSpkmTestAccess(import).Descriptor().range_end, 2);
    // The window already derived is handed out while locked.
    for (int i = 0; i < 2; ++i) NewDestination(import, OutputType::BECH32);
    CTxDestination dest;
    // Now next_index equals the end of the range, 2, and the refill fails again, so there is
    // nothing left to give.
    EXPECT_FALSE(import.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error, "Error: Keypool ran out, please call keypoolrefill first");

    m_storage->m_master_key = MasterKey();
    // Counted from next_index 2, the window reaches 2 + 5 = 7.
    EXPECT_TRUE(import.TopUp(5));
    EXPECT_EQ(DescriptorSpkmTestAccess(import).Descriptor().range_end, 7);
}

TEST_F(SpkmDescriptor, MwebManagerHandsOutStealthAddresses)
{
    SetKeypool(3);
    const CExtKey master = MasterExtKey();
    auto spkm = NewManager(OutputType::MWEB);
    auto change = NewManager(OutputType::MWEB, true);
    DescriptorSpkmTestAccess access(*spkm);

    // One scan secret for both sides, kept with each descriptor.
    const SecretKey scan = ScanSecretOf(master);
    // Compares the wallet's own derivation with the one written out in this test.
    EXPECT_TRUE(DefaultMWEBScanSecret(master) == scan);
    for (DescriptorScriptPubKeyMan* side : {spkm.get(), change.get()}) {
        const WalletDescriptor desc = DescriptorSpkmTestAccess(*side).Descriptor();
        ASSERT_TRUE(desc.mweb_scan_secret.has_value());
        EXPECT_TRUE(*desc.mweb_scan_secret == scan);
    }

    const auto window = access.ScriptIndex();
    ASSERT_EQ(window.size(), 3u);
    // at() throws if an expected address is missing, so this checks the addresses as well as their
    // indexes.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(window.at(DestinationAddr(ExpectedStealth(master, false, i))), int32_t(i));
    // The change side uses the same scan secret with spend keys from side 1.
    EXPECT_EQ(DescriptorSpkmTestAccess(*change).ScriptAt(0), DestinationAddr(ExpectedStealth(master, true, 0)));

    // In index order, each new, past the first window's end.
    std::set<DestinationAddr> seen;
    // Five hand-outs from a window of three need two refills beyond the first window.
    for (uint32_t i = 0; i < 5; ++i) {
        const DestinationAddr addr(NewStealth(*spkm));
        EXPECT_EQ(addr, DestinationAddr(ExpectedStealth(master, false, i))) << i;
        EXPECT_TRUE(seen.insert(addr).second) << i;
        EXPECT_EQ(spkm->IsMine(addr), OWN_SPENDABLE);
        // The two sides share the scan secret, so recognition has to rest on the complete address
        // and not on the scan part.
        EXPECT_EQ(change->IsMine(addr), OWN_NONE);
        // MWEB addresses have no script to solve, so even an address of its own gets no provider.
        EXPECT_EQ(spkm->MakeSolvingProvider(addr), nullptr);
    }
    EXPECT_EQ(access.Descriptor().next_index, 5);
    // The fifth hand-out started at next_index 4 and filled the window to 4 + 3 = 7.
    EXPECT_EQ(access.Descriptor().range_end, 7);

    // The spend key with another scan key is not the wallet's.
    const StealthAddress own = ExpectedStealth(master, false, 0);
    // The spend key is the wallet's own, but the pair as a whole is not in the map, so the address
    // is not recognised.
    EXPECT_EQ(spkm->IsMine(DestinationAddr(StealthAddress(own.GetSpendPubKey(), own.GetSpendPubKey()))), OWN_NONE);
}

TEST_F(SpkmDescriptor, LockedEncryptedWalletTopsUpMwebFromCache)
{
    SetKeypool(2);
    const CExtKey master = MasterExtKey();
    uint256 id;
    {
        // The block ends the manager's life before the file is closed, and it also closes the
        // batch.
        auto spkm = NewManager(OutputType::MWEB);
        EXPECT_TRUE(NewStealth(*spkm) == ExpectedStealth(master, false, 0));
        WalletBatch batch(*m_db);
        ASSERT_TRUE(spkm->EncryptKeys(MasterKey(), &batch));
        id = spkm->ManagerId();

        // Locked before the restart: the window still grows, with the same addresses.
        m_storage->m_encrypted = true;
        ASSERT_TRUE(m_storage->IsWalletLocked());
        // Each hand-out refills the window first. The spend keys come from the cached parent key
        // and the scan secret from the descriptor, so the sealed private key is not needed.
        for (uint32_t i = 1; i < 4; ++i) EXPECT_TRUE(NewStealth(*spkm) == ExpectedStealth(master, false, i)) << i;
    }

    // The scan secret is a viewing key: the record keeps it readable for a locked wallet.
    const std::string record_key = Ser(std::make_pair(DBKeys::WALLETDESCRIPTOR, id));
    const Records records = ReadAllRecords(*m_db);
    ASSERT_EQ(records.count(record_key), 1u);
    const SecretKey scan = ScanSecretOf(master);
    const std::string value = records.at(record_key);
    // The secret ends the record: one byte 01 for "present" and then its 32 bytes, 33 in all.
    EXPECT_EQ(HexOf(value.substr(value.size() - 33)), "01" + BytesToHex(scan.vec()));

    ASSERT_NO_FATAL_FAILURE(Reopen());
    // Reopening made a storage that counts as not encrypted, so the locked state has to be set
    // again.
    m_storage->m_encrypted = true;
    DescriptorCache cache;
    const std::optional<WalletDescriptor> stored = ReadStored(id, cache);
    ASSERT_TRUE(stored);
    DescriptorScriptPubKeyMan reloaded(*m_storage, *stored);
    reloaded.LoadCache(cache);
    // Indexes 0 to 3 went out before the restart, so the sequence continues at 4 with no repeat
    // and no gap.
    for (uint32_t i = 4; i < 8; ++i) EXPECT_TRUE(NewStealth(reloaded) == ExpectedStealth(master, false, i)) << i;
    // The last hand-out began at next_index 7, and 7 + 2 = 9.
    EXPECT_EQ(DescriptorSpkmTestAccess(reloaded).Descriptor().range_end, 9);
}
