/*
 * Turns wallet data into database records and reads some of them back. A record's key is a type
 * string from DBKeys, alone for a single record or joined with an identifier such as a public key,
 * hash or index; the Store, Drop and Erase methods build it and pass it to WriteIC or EraseIC.
 * Failures return as a util::Result, and a failure latched in the database object makes
 * CommitAtomicWrite abort instead of commit. WalkRecords goes through the records with a cursor
 * and leaves their decoding to its visitor, for which the two free Read functions handle single
 * value formats.
 */
#include <wallet/walletdb.h>

#include <chain.h>
#include <hash.h>
#include <mw/models/wallet/Coin.h>

#include <utility>

namespace wallet {

namespace DBKeys {
// These strings are part of the stored keys: changing one would leave existing records under a
// name that is no longer looked up. A string is serialized with its length first, so "key" (3,
// then the letters) is not a prefix of "keymeta" (7, then the letters).
const std::string ACENTRY{"acentry"};
const std::string ACTIVEEXTERNALSPK{"activeexternalspk"};
const std::string ACTIVEINTERNALSPK{"activeinternalspk"};
const std::string BESTBLOCK{"bestblock"};
const std::string BESTBLOCK_NOMERKLE{"bestblock_nomerkle"};
const std::string CRYPTED_KEY{"ckey"};
const std::string CSCRIPT{"cscript"};
const std::string DEFAULTKEY{"defaultkey"};
const std::string DESTDATA{"destdata"};
const std::string FLAGS{"flags"};
const std::string HDCHAIN{"hdchain"};
const std::string KEY{"key"};
const std::string KEYMETA{"keymeta"};
const std::string MASTER_KEY{"mkey"};
const std::string MINVERSION{"minversion"};
const std::string MWEB_COIN{"mweb_coin"};
const std::string NAME{"name"};
const std::string OLD_KEY{"wkey"};
const std::string ORDERPOSNEXT{"orderposnext"};
const std::string POOL{"pool"};
const std::string PURPOSE{"purpose"};
const std::string SETTINGS{"settings"};
const std::string TX{"tx"};
const std::string VERSION{"version"};
const std::string WALLETDESCRIPTOR{"walletdescriptor"};
const std::string WALLETDESCRIPTORCACHE{"walletdescriptorcache"};
const std::string WALLETDESCRIPTORCKEY{"walletdescriptorckey"};
const std::string WALLETDESCRIPTORKEY{"walletdescriptorkey"};
const std::string WATCHMETA{"watchmeta"};
const std::string WATCHS{"watchs"};
} // namespace DBKeys

namespace {

/** Double SHA-256 of the public key bytes followed by the private key bytes. */
uint256 KeyChecksum(const CPubKey& pubkey, const CPrivKey& privkey)
{
    uint256 sum;
    // Covering both halves ties them together: a private key filed under another public key gives
    // a different sum. The order of the two writes is part of the stored format.
    CHash256().Write(Span<const unsigned char>(pubkey.begin(), pubkey.size())).Write(privkey).Finalize(Span<unsigned char>(sum.begin(), sum.size()));
    return sum;
}

/** A plain key's value, (private key, checksum), without copying the key. */
struct PrivateKeyValue {
    // Only a reference, so the key must outlive this object. The callers below build it as a
    // temporary inside the WriteIC call, where that holds.
    const CPrivKey& key;
    const uint256 checksum;
    // Key first, checksum second: ReadPrivateKeyValue reads them in this order.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, key);
        ::Serialize(s, checksum);
    }
};

// The bytes are returned as a vector, so the stored value starts with their length, which
// ReadDescriptorCacheValue reads back and checks.
std::vector<unsigned char> EncodeXpub(const CExtPubKey& xpub)
{
    std::vector<unsigned char> out(BIP32_EXTKEY_SIZE);
    xpub.Encode(out.data());
    return out;
}

uint256 OutputIdKey(const mw::Hash& id)
{
    uint256 out;
    const std::vector<uint8_t> bytes = id.Serialized();
    // Copies at most 32 bytes, the size of uint256; a 40-byte input would lose its last 8 instead
    // of being written past the end of out.
    std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 32), out.begin());
    return out;
}

/** The "ckey" value's leading byte vector; the checksum after it is not needed here. */
struct CryptedKeyPrefix {
    // The vector's own length prefix marks where the secret ends, so reading can stop before the
    // checksum.
    std::vector<unsigned char> secret;
    SERIALIZE_METHODS(CryptedKeyPrefix, obj) { READWRITE(obj.secret); }
};

} // namespace

// Returns false for a value that is cut short, has the wrong length or holds an invalid key. In
// the last case xpub has already been overwritten, so it must not be used after a false result.
bool ReadDescriptorCacheValue(CDataStream& value, CExtPubKey& xpub)
{
    try {
        std::vector<unsigned char> bytes;
        value >> bytes;
        // Must come before decoding: Deserialize74 gets a bare pointer and cannot see how many
        // bytes there are.
        if (bytes.size() != DESCRIPTOR_CACHE_VALUE_SIZE) return false;
        xpub.Deserialize74(bytes.data());
        // Decoding leaves the key empty when its bytes are no point on the curve.
        return xpub.pubkey.IsValid();
    } catch (const std::exception&) {
        return false;
    }
}

// Only splits the value; comparing the checksum is up to the caller. A value that ends after the
// key gives a null checksum, which means "none stored". Unlike ReadDescriptorCacheValue, this lets
// stream exceptions through.
void ReadPrivateKeyValue(CDataStream& value, CPrivKey& priv_key, uint256& checksum)
{
    value >> priv_key;
    checksum.SetNull();
    if (!value.empty()) value >> checksum;
}

// For a failure seen for the first time: latches it in the database, then returns the same error
// as WriteRefused.
util::Result<void> WalletBatch::WriteFailure(const std::string& what)
{
    database.LatchWriteFailure(what);
    return WriteRefused();
}

// Only builds the error and leaves the latch alone, for failures already latched and for refusals
// that are not write failures.
util::Result<void> WalletBatch::WriteRefused()
{
    return WalletWriteFailure();
}

util::Result<void> WalletBatch::CommitAtomicWrite()
{
    // Checked before committing because a caller may have ignored the result of an earlier write.
    // Aborting drops the whole transaction rather than keeping part of it.
    if (database.WriteFailed()) {
        batch->AbortAtomicWrite();
        return WriteRefused();
    }
    if (!batch->CommitAtomicWrite()) return WriteFailure("committing a transaction");
    return {};
}

void WalletBatch::CountWrite()
{
    database.BumpUpdateCounter();
    // Syncs when the counter reaches a multiple of 1000: at 1000 and 2000, but not at 1999.
    if (database.update_counter.load() % 1000 == 0) batch->SyncToDisk();
}

// Name and purpose are separate records for one address, so dropping one leaves the other.
util::Result<void> WalletBatch::StoreName(const std::string& address, const std::string& label)
{
    return WriteIC(std::make_pair(DBKeys::NAME, address), label);
}

util::Result<void> WalletBatch::DropName(const std::string& address)
{
    return EraseIC(std::make_pair(DBKeys::NAME, address));
}

util::Result<void> WalletBatch::StorePurpose(const std::string& address, const std::string& purpose)
{
    return WriteIC(std::make_pair(DBKeys::PURPOSE, address), purpose);
}

util::Result<void> WalletBatch::DropPurpose(const std::string& address)
{
    return EraseIC(std::make_pair(DBKeys::PURPOSE, address));
}

// The key holds both address and key, so one address can have several entries, each dropped on its
// own.
util::Result<void> WalletBatch::StoreDestData(const std::string& address, const std::string& key, const std::string& value)
{
    return WriteIC(std::make_pair(DBKeys::DESTDATA, std::make_pair(address, key)), value);
}

util::Result<void> WalletBatch::DropDestData(const std::string& address, const std::string& key)
{
    return EraseIC(std::make_pair(DBKeys::DESTDATA, std::make_pair(address, key)));
}

util::Result<void> WalletBatch::StoreTx(const CWalletTx& wtx)
{
    return WriteIC(std::make_pair(DBKeys::TX, wtx.GetHash()), wtx);
}

util::Result<void> WalletBatch::EraseTx(const uint256& hash)
{
    return EraseIC(std::make_pair(DBKeys::TX, hash));
}

// StoreKey passes false for overwrite, as a new key has no metadata yet. StoreCryptedKey passes
// true, since a key being encrypted may already have some.
util::Result<void> WalletBatch::StoreKeyMetadata(const CKeyMetadata& meta, const CPubKey& pubkey, bool overwrite)
{
    return WriteIC(std::make_pair(DBKeys::KEYMETA, pubkey), meta, overwrite);
}

// Metadata goes first, and a failure there returns before the key is written. Neither record
// replaces an existing one.
util::Result<void> WalletBatch::StoreKey(const CPubKey& pubkey, const CPrivKey& privkey, const CKeyMetadata& meta)
{
    if (auto res = StoreKeyMetadata(meta, pubkey, false); !res) return res;
    return WriteIC(std::make_pair(DBKeys::KEY, pubkey), PrivateKeyValue{privkey, KeyChecksum(pubkey, privkey)}, false);
}

// The plain record is erased only after the encrypted one is in place, so the key is not left
// without a record in between.
util::Result<void> WalletBatch::StoreCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret, const CKeyMetadata& meta)
{
    if (auto res = StoreKeyMetadata(meta, pubkey, true); !res) return res;

    const auto key = std::make_pair(DBKeys::CRYPTED_KEY, pubkey);
    // Taken over the encrypted bytes alone, unlike KeyChecksum, so it can be checked without
    // decrypting.
    const uint256 checksum = Hash(crypted_secret);
    if (!WriteIC(key, std::make_pair(crypted_secret, checksum), false)) {
        // Without overwriting, a refusal can mean a failed database or a record already there. The
        // latch tells them apart, and only the second case goes on.
        if (WriteFailed()) return WriteRefused();
        // The record exists: keep its encrypted bytes and store the new checksum with them.
        CryptedKeyPrefix stored;
        if (!batch->ReadRecord(key, stored)) return WriteRefused();
        if (auto res = WriteIC(key, std::make_pair(stored.secret, checksum), true); !res) return res;
    }
    // The encrypted record holds; the erasure of the plain one does not decide the result.
    util::IgnoreResult(EraseIC(std::make_pair(DBKeys::KEY, pubkey)));
    return {};
}

// Overwrites on purpose, so a master key can be stored again under the same id.
util::Result<void> WalletBatch::StoreMasterKey(uint32_t id, const CMasterKey& master_key)
{
    return WriteIC(std::make_pair(DBKeys::MASTER_KEY, id), master_key, true);
}

util::Result<void> WalletBatch::StoreScript(const uint160& script_id, const CScript& script)
{
    return WriteIC(std::make_pair(DBKeys::CSCRIPT, script_id), script, false);
}

util::Result<void> WalletBatch::StoreWatchOnly(const CScript& script, const CKeyMetadata& meta)
{
    if (auto res = WriteIC(std::make_pair(DBKeys::WATCHMETA, script), meta); !res) return res;
    // The script is in the key, so the record's presence is what counts. The value is the
    // character '1', byte 49, not the number 1.
    return WriteIC(std::make_pair(DBKeys::WATCHS, script), uint8_t{'1'});
}

util::Result<void> WalletBatch::DropWatchOnly(const CScript& script)
{
    if (auto res = EraseIC(std::make_pair(DBKeys::WATCHMETA, script)); !res) return res;
    return EraseIC(std::make_pair(DBKeys::WATCHS, script));
}

util::Result<void> WalletBatch::StoreBestBlock(const CBlockLocator& locator)
{
    // Empty, so that older readers relying on it find no position; only the second record decides.
    util::IgnoreResult(WriteIC(DBKeys::BESTBLOCK, CBlockLocator()));
    return WriteIC(DBKeys::BESTBLOCK_NOMERKLE, locator);
}

bool WalletBatch::LoadBestBlock(CBlockLocator& locator)
{
    // StoreBestBlock leaves this record empty, so a locator it stored is found by the second read.
    // A non-empty one here takes precedence.
    if (batch->ReadRecord(DBKeys::BESTBLOCK, locator) && !locator.vHave.empty()) return true;
    return batch->ReadRecord(DBKeys::BESTBLOCK_NOMERKLE, locator);
}

util::Result<void> WalletBatch::StoreOrderPosNext(int64_t order_pos_next)
{
    return WriteIC(DBKeys::ORDERPOSNEXT, order_pos_next);
}

util::Result<void> WalletBatch::StorePoolEntry(int64_t index, const CKeyPool& keypool)
{
    return WriteIC(std::make_pair(DBKeys::POOL, index), keypool);
}

bool WalletBatch::LoadPoolEntry(int64_t index, CKeyPool& keypool)
{
    return batch->ReadRecord(std::make_pair(DBKeys::POOL, index), keypool);
}

util::Result<void> WalletBatch::ErasePoolEntry(int64_t index)
{
    return EraseIC(std::make_pair(DBKeys::POOL, index));
}

util::Result<void> WalletBatch::StoreMinVersion(int32_t version)
{
    return WriteIC(DBKeys::MINVERSION, version);
}

util::Result<void> WalletBatch::StoreWalletFlags(uint64_t flags)
{
    return WriteIC(DBKeys::FLAGS, flags);
}

util::Result<void> WalletBatch::StoreHDChain(const CHDChain& chain)
{
    return WriteIC(DBKeys::HDCHAIN, chain);
}

// Internal and external use different names, so one type can have an active id in each. Storing
// another id for the same pair addresses the same record.
util::Result<void> WalletBatch::StoreActiveScriptPubKeyMan(uint8_t type, const uint256& id, bool internal)
{
    const std::string& name = internal ? DBKeys::ACTIVEINTERNALSPK : DBKeys::ACTIVEEXTERNALSPK;
    return WriteIC(std::make_pair(name, type), id);
}

util::Result<void> WalletBatch::StoreDescriptor(const uint256& id, const WalletDescriptor& descriptor)
{
    return WriteIC(std::make_pair(DBKeys::WALLETDESCRIPTOR, id), descriptor);
}

util::Result<void> WalletBatch::StoreDescriptorKey(const uint256& desc_id, const CPubKey& pubkey, const CPrivKey& privkey)
{
    return WriteIC(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(desc_id, pubkey)),
                   PrivateKeyValue{privkey, KeyChecksum(pubkey, privkey)}, false);
}

// Stores the secret without a checksum, unlike StoreCryptedKey. If a record already exists, that
// is returned as an error and the plain record stays.
util::Result<void> WalletBatch::StoreDescriptorKeyRecord(const uint256& desc_id, const CPubKey& pubkey, const std::vector<unsigned char>& secret)
{
    if (auto res = WriteIC(std::make_pair(DBKeys::WALLETDESCRIPTORCKEY, std::make_pair(desc_id, pubkey)), secret, false); !res) {
        return res;
    }
    // The encrypted record holds; the erasure of the plain one does not decide the result.
    util::IgnoreResult(EraseIC(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(desc_id, pubkey))));
    return {};
}

util::Result<void> WalletBatch::StoreParentXpubCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index)
{
    return WriteIC(std::make_pair(std::make_pair(DBKeys::WALLETDESCRIPTORCACHE, desc_id), key_exp_index), EncodeXpub(xpub));
}

// Shares its name with the parent cache; the key's length tells them apart. After the descriptor
// id, a parent key has one 4-byte index and this one has two: key_exp_index 0 and der_index 5 give
// 8 bytes.
util::Result<void> WalletBatch::StoreDerivedXpubCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index, uint32_t der_index)
{
    return WriteIC(std::make_pair(std::make_pair(DBKeys::WALLETDESCRIPTORCACHE, desc_id), std::make_pair(key_exp_index, der_index)),
                   EncodeXpub(xpub));
}

util::Result<void> WalletBatch::StoreMWEBCoin(const mw::Coin& coin)
{
    return WriteIC(std::make_pair(DBKeys::MWEB_COIN, OutputIdKey(coin.output_id)), coin);
}

// Calls visit for each record until the end or a read error. Records visited before an error are
// not undone, so on false the visitor's results may be partial.
bool WalkRecords(DatabaseBatch& batch, const std::function<void(CDataStream& key, CDataStream& value)>& visit,
                 const std::function<void(const std::string& error)>& fail)
{
    if (!batch.StartCursor()) {
        fail("Error getting wallet database cursor");
        return false;
    }
    bool read_failed = false;
    try {
        while (true) {
            // New streams for each record, so bytes a visitor leaves unread cannot run into the
            // next one.
            CDataStream key(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
            CDataStream value(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
            bool complete = false;
            const bool ok = batch.ReadAtCursor(key, value, complete);
            // Tested before ok, so that reaching the end is not taken for a read error.
            if (complete) break;
            if (!ok) {
                read_failed = true;
                break;
            }
            visit(key, value);
        }
    } catch (...) {
        // An exception, for instance from visit, must not leave the cursor open; it is closed and
        // the exception passed on.
        batch.EndCursor();
        throw;
    }
    batch.EndCursor();
    if (read_failed) {
        fail("Error reading next record from wallet database");
        return false;
    }
    return true;
}

} // namespace wallet
