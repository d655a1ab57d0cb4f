// Record-level access to a wallet database: one store, drop or load
// operation per record kind, each building the record's key and value.
#ifndef VORN_WALLET_WALLETDB_H
#define VORN_WALLET_WALLETDB_H

#include <key.h>
#include <pubkey.h>
#include <script/script.h>
#include <uint256.h>
#include <util/result.h>
#include <wallet/db.h>
#include <wallet/records.h>
#include <wallet/transaction.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct CBlockLocator;
struct CExtPubKey;

namespace mw {
struct Coin;
}

namespace wallet {

class CWallet;

/** The result of reading a wallet's records. */
enum class DBErrors : int {
    Loaded = 0,
    //! A vital record ("key", "mkey", "ckey", "defaultkey") failed, the walk failed, or an error escaped.
    Corrupted = 1,
    //! The vital records read, at least one other record failed.
    PartlyReadable = 2,
    NeedsNewerVersion = 3,
    GeneralFailure = 4,
    //! An encrypted wallet last written by client version 40000 or 50000: rewrite without the pool records.
    NeedsRewrite = 5,
};

/** Record names: the first field of every key. */
namespace DBKeys {
extern const std::string ACENTRY;
extern const std::string ACTIVEEXTERNALSPK;
extern const std::string ACTIVEINTERNALSPK;
extern const std::string BESTBLOCK;
extern const std::string BESTBLOCK_NOMERKLE;
extern const std::string CRYPTED_KEY;
extern const std::string CSCRIPT;
extern const std::string DEFAULTKEY;
extern const std::string DESTDATA;
extern const std::string FLAGS;
extern const std::string HDCHAIN;
extern const std::string KEY;
extern const std::string KEYMETA;
extern const std::string MASTER_KEY;
extern const std::string MINVERSION;
extern const std::string MWEB_COIN;
extern const std::string NAME;
extern const std::string OLD_KEY;
extern const std::string ORDERPOSNEXT;
extern const std::string POOL;
extern const std::string PURPOSE;
extern const std::string SETTINGS;
extern const std::string TX;
extern const std::string VERSION;
extern const std::string WALLETDESCRIPTOR;
extern const std::string WALLETDESCRIPTORCACHE;
extern const std::string WALLETDESCRIPTORCKEY;
extern const std::string WALLETDESCRIPTORKEY;
extern const std::string WATCHMETA;
extern const std::string WATCHS;
} // namespace DBKeys

/**
 * The message a caller reports when the records of a wallet change could not
 * be written, and every later change of that wallet is refused with: it says
 * how the refusal ends.
 */
inline constexpr const char* WALLET_WRITE_FAILED =
    "Error: writing to the wallet file failed. The wallet takes no further changes until it is loaded again "
    "(unloadwallet, then loadwallet)";

/** The failure of a wallet write (or of a write refused after one), as every caller reports it. */
inline util::Error WalletWriteFailure() { return util::Error{TranslateText(WALLET_WRITE_FAILED)}; }

/** Whether a failure's message is that of a wallet write. */
inline bool IsWalletWriteFailure(const bilingual_str& message) { return message.original == WALLET_WRITE_FAILED; }

/** Thrown where a wallet record could not be written; what() names the operation. */
class WalletWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** The int32 written under "version" (and by the loader when the stored one is older). */
static constexpr int32_t WALLET_CLIENT_VERSION = STORED_FORMAT_VERSION;

/** A "walletdescriptorcache" value must hold exactly this many bytes (a BIP32 extended public key). */
static constexpr size_t DESCRIPTOR_CACHE_VALUE_SIZE = BIP32_EXTKEY_SIZE;

/** Reads a "walletdescriptorcache" value; false unless it is a byte vector of exactly 74 bytes holding a valid public key. */
bool ReadDescriptorCacheValue(CDataStream& value, CExtPubKey& xpub);

/** Reads a "key" or "walletdescriptorkey" value: the private key, then the checksum when bytes remain. */
void ReadPrivateKeyValue(CDataStream& value, CPrivKey& priv_key, uint256& checksum);

class WalletBatch
{
public:
    explicit WalletBatch(WalletDatabase& wallet_database, bool flush_on_close = true)
        : batch(wallet_database.NewBatch(flush_on_close)), database(wallet_database) {}
    WalletBatch(const WalletBatch&) = delete;
    WalletBatch& operator=(const WalletBatch&) = delete;

    util::Result<void> StoreName(const std::string& address, const std::string& label);
    util::Result<void> DropName(const std::string& address);
    util::Result<void> StorePurpose(const std::string& address, const std::string& purpose);
    util::Result<void> DropPurpose(const std::string& address);
    util::Result<void> StoreDestData(const std::string& address, const std::string& key, const std::string& value);
    util::Result<void> DropDestData(const std::string& address, const std::string& key);

    util::Result<void> StoreTx(const CWalletTx& wtx);
    util::Result<void> EraseTx(const uint256& hash);

    util::Result<void> StoreKeyMetadata(const CKeyMetadata& meta, const CPubKey& pubkey, bool overwrite);
    util::Result<void> StoreKey(const CPubKey& pubkey, const CPrivKey& privkey, const CKeyMetadata& meta);
    util::Result<void> StoreCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret, const CKeyMetadata& meta);
    util::Result<void> StoreMasterKey(uint32_t id, const CMasterKey& master_key);

    util::Result<void> StoreScript(const uint160& script_id, const CScript& script);

    util::Result<void> StoreWatchOnly(const CScript& script, const CKeyMetadata& meta);
    util::Result<void> DropWatchOnly(const CScript& script);

    util::Result<void> StoreBestBlock(const CBlockLocator& locator);
    bool LoadBestBlock(CBlockLocator& locator);

    util::Result<void> StoreOrderPosNext(int64_t order_pos_next);

    util::Result<void> StorePoolEntry(int64_t index, const CKeyPool& keypool);
    bool LoadPoolEntry(int64_t index, CKeyPool& keypool);
    util::Result<void> ErasePoolEntry(int64_t index);

    util::Result<void> StoreMinVersion(int32_t version);
    util::Result<void> StoreWalletFlags(uint64_t flags);
    util::Result<void> StoreHDChain(const CHDChain& chain);

    util::Result<void> StoreActiveScriptPubKeyMan(uint8_t type, const uint256& id, bool internal);
    util::Result<void> StoreDescriptor(const uint256& id, const WalletDescriptor& descriptor);
    util::Result<void> StoreDescriptorKey(const uint256& desc_id, const CPubKey& pubkey, const CPrivKey& privkey);
    util::Result<void> StoreDescriptorKeyRecord(const uint256& desc_id, const CPubKey& pubkey, const std::vector<unsigned char>& secret);
    util::Result<void> StoreParentXpubCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index);
    util::Result<void> StoreDerivedXpubCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index, uint32_t der_index);

    util::Result<void> StoreMWEBCoin(const mw::Coin& coin);

    /** Reads every record into wallet, repairs what it may and reports how the load went. Takes the wallet lock. */
    DBErrors LoadWallet(CWallet& wallet);
    /**
     * Stores the wallet's transactions of rewrite again and erases the "tx" records under old_keys
     * that none of them now occupies, in one transaction. Needs the wallet lock.
     */
    util::Result<void> RewriteTxRecords(CWallet& wallet, const std::vector<uint256>& rewrite, const std::vector<uint256>& old_keys);
    /** Every stored "tx" record: its id and an unattached copy. */
    DBErrors ListStoredTxs(std::vector<uint256>& ids, std::vector<CWalletTx>& txs);
    /** Erases the stored "tx" records of the selected ids (sorted in place); deleted lists the ids found. */
    DBErrors DeleteSelectedTxs(std::vector<uint256>& selected, std::vector<uint256>& deleted);

    bool BeginAtomicWrite() { return batch->BeginAtomicWrite(); }
    /** Commits the transaction; refused (and aborted) once a write of the database failed. */
    util::Result<void> CommitAtomicWrite();
    bool AbortAtomicWrite() { return batch->AbortAtomicWrite(); }

    /** Whether an earlier write of this wallet failed, so that every write is refused until the wallet is reloaded. */
    bool WriteFailed() const { return database.WriteFailed(); }

    /** The batch underneath, for typed reads and the loader's own records. */
    DatabaseBatch& Batch() { return *batch; }

private:
    /**
     * A counted write: on success bumps the update counter and syncs on every
     * 1000th. Refused once a write of the database failed; a failure latches
     * that, except where a record kept from being overwritten is simply there.
     */
    template <typename K, typename T>
    util::Result<void> WriteIC(const K& key, const T& value, bool overwrite = true)
    {
        if (database.WriteFailed()) return WriteRefused();
        if (!batch->WriteRecord(key, value, overwrite)) {
            if (!overwrite && batch->RecordExists(key)) return WriteRefused();
            return WriteFailure("writing a record");
        }
        CountWrite();
        return {};
    }

    template <typename K>
    util::Result<void> EraseIC(const K& key)
    {
        if (database.WriteFailed()) return WriteRefused();
        if (!batch->EraseRecord(key)) return WriteFailure("erasing a record");
        CountWrite();
        return {};
    }

    /** The write error, with the database's failure latched (what names the operation, for the log). */
    util::Result<void> WriteFailure(const std::string& what);
    /** The write error, for a write that was not made. */
    static util::Result<void> WriteRefused();

    void CountWrite();

    std::unique_ptr<DatabaseBatch> batch;
    WalletDatabase& database;
};

/**
 * Hands every record of batch, in cursor order, to visit and closes the cursor
 * on every way out, a throwing visit included. When the cursor cannot be opened
 * or a record cannot be read, fail gets the error text and the walk returns false.
 */
bool WalkRecords(DatabaseBatch& batch, const std::function<void(CDataStream& key, CDataStream& value)>& visit,
                 const std::function<void(const std::string& error)>& fail);

} // namespace wallet

#endif // VORN_WALLET_WALLETDB_H
