// The key-manager interface through which the wallet hands out addresses,
// decides ownership, encrypts keys and signs, and the narrow view of the
// wallet (WalletStorage) that a key manager is given.
#ifndef VORN_WALLET_SCRIPTPUBKEYMAN_H
#define VORN_WALLET_SCRIPTPUBKEYMAN_H

#include <logging.h>
#include <outputtype.h>
#include <script/standard.h>
#include <uint256.h>
#include <util/error.h>
#include <util/message.h>
#include <util/result.h>
#include <wallet/crypter.h>
#include <wallet/records.h>
#include <wallet/walletoptions.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct CMutableTransaction;
class COutPoint;
class Coin;
class SigningProvider;
struct PartiallySignedTransaction;
struct SignatureData;
struct bilingual_str;

namespace mw {
class Keychain;
}

namespace wallet {

class WalletBatch;
class WalletDatabase;

/** Salted SipHash of output scripts, for the wallet's per-script caches. */
struct SaltedScriptHasher {
    uint64_t k0, k1;
    SaltedScriptHasher();
    size_t operator()(const CScript& script) const;
};

/** Which chain of keys a destination comes from. */
enum class KeyPurpose : int {
    EXTERNAL = 0,
    INTERNAL = 1,
    MWEB = 100,
};

/** What a key manager can do with a script or stealth address. */
enum isminetype : unsigned int {
    OWN_NONE = 0,
    OWN_WATCH_ONLY = 1 << 0,
    OWN_SPENDABLE = 1 << 1,
    //! Filter: watch-only or spendable.
    OWN_ALL = OWN_WATCH_ONLY | OWN_SPENDABLE,
    //! Filter bit only: also count outputs at addresses already spent from.
    OWN_USED = 1 << 2,
};

/** Feature levels the key managers test. */
enum WalletFeatureLevel : int {
    FEATURE_HD_SPLIT = 139900,
};

/** The wallet as a key manager sees it. */
class WalletStorage
{
public:
    virtual ~WalletStorage() = default;
    /** "[name]", or "[default wallet]" for the unnamed wallet; the prefix of the manager's log lines. */
    virtual std::string DisplayName() const = 0;
    virtual WalletDatabase& WalletDatabaseRef() const = 0;
    /** True when any bit of the mask is set in the wallet flags. */
    virtual bool IsWalletFlagSet(uint64_t flag) const = 0;
    /** Clears the blank-wallet flag and writes the flags through batch. */
    virtual void ClearBlankFlag(WalletBatch& batch) = 0;
    virtual bool CanSupportFeature(int feature) const = 0;
    /** Raises the wallet version (never lowers it); records it through batch, or a batch of its own. */
    virtual void RaiseMinVersion(int version, WalletBatch* batch = nullptr) = 0;
    /** The decrypted master key; empty while the wallet is locked. */
    virtual const CKeyingMaterial& MasterKeyMaterial() const = 0;
    /** True when the wallet holds master keys (it is encrypted). */
    virtual bool HasMasterKeys() const = 0;
    /** False without master keys; else true while the master key is not loaded. */
    virtual bool IsWalletLocked() const = 0;
    /** The options of the wallet the manager belongs to (its key pool size). */
    virtual const WalletOptions& Options() const = 0;
    /** True once the node is stopping: long work (a first unlock) ends early, writing nothing more. */
    virtual bool IsStopRequested() const { return false; }
};

/**
 * One source of wallet keys and addresses. Every operation has a default
 * that stands for "not supported", so an implementation overrides only
 * what it can do.
 */
/** The failure of a manager that has no destination left to hand out. */
inline util::Error KeypoolRanOut() { return util::Error{TranslateText("Error: Keypool ran out, please call keypoolrefill first")}; }

class ScriptPubKeyMan
{
protected:
    WalletStorage& m_storage;
    //! Empty until a manager loads one; replaced, never mutated, when loaded again.
    std::shared_ptr<mw::Keychain> m_mweb_keychain;

public:
    explicit ScriptPubKeyMan(WalletStorage& storage) : m_storage(storage) {}
    virtual ~ScriptPubKeyMan() = default;

    /** Hands out a fresh destination and marks it used; on failure may set error. */
    virtual bool GetNewDestination(OutputType /*type*/, CTxDestination& /*dest*/, std::string& /*error*/) { return false; }
    /** As GetNewDestination, but takes a destination stored in the pool already and tops up only an empty pool. */
    virtual bool TakeStoredDestination(OutputType type, CTxDestination& dest, std::string& error) { return GetNewDestination(type, dest, error); }
    /** Counts the changes so far that took keys or scripts away; what was solvable before stays solvable until it moves. */
    virtual uint64_t RemovalCount() const { return 0; }
    virtual isminetype IsMine(const DestinationAddr& /*script*/) const { return OWN_NONE; }

    /** Whether master_key opens the manager's encrypted keys; accept_no_keys admits a manager without any. */
    virtual bool CheckDecryptionKey(const CKeyingMaterial& /*master_key*/, bool /*accept_no_keys*/ = false) { return false; }
    /** Encrypts every plain key under master_key, writing the sealed records through batch. */
    virtual bool EncryptKeys(const CKeyingMaterial& /*master_key*/, WalletBatch* /*batch*/) { return false; }

    virtual bool ReserveNewDestination(OutputType /*type*/, bool /*internal*/, CTxDestination& /*address*/, int64_t& /*index*/, CKeyPool& /*keypool*/) { return false; }
    virtual void KeepDestination(int64_t /*index*/, const OutputType& /*type*/) {}
    virtual void ReleaseDestination(int64_t /*index*/, KeyPurpose /*purpose*/, const CTxDestination& /*addr*/) {}

    /**
     * Makes size further destinations available (0: the -keypool setting). A
     * failed write is the wallet write failure; a manager that cannot make
     * keys now (locked, or without keys) says the pool ran out.
     */
    virtual util::Result<void> TopUp(unsigned int /*size*/ = 0) { return KeypoolRanOut(); }
    /** How many destinations of the type and side the pool holds stored already, to hand out without a top-up. */
    virtual size_t PoolDestinationCount(OutputType /*type*/, bool /*internal*/) const { return 0; }
    /** Marks everything up to a seen address as used, then tops up. */
    virtual void MarkUnusedAddresses(const DestinationAddr& /*script*/) {}

    virtual bool SetupKeyGeneration(bool /*force*/ = false) { return false; }
    virtual bool HasHDSeed() const { return false; }
    virtual bool CanHandOutAddresses(KeyPurpose /*purpose*/) const { return false; }
    virtual bool Upgrade(int /*prev_version*/, int /*new_version*/, bilingual_str& /*error*/) { return false; }
    virtual bool HoldsPrivateKeys() const { return false; }
    /** Drops in-memory pool state after the database was rewritten. */
    virtual void ClearAfterRewrite() {}

    virtual int64_t OldestPoolKeyTime() const;
    virtual size_t CountExternalPoolKeys() const { return 0; }
    virtual unsigned int KeyPoolEntryCount() const { return 0; }
    virtual int64_t EarliestKeyTime() const { return 0; }

    virtual std::unique_ptr<CKeyMetadata> FindKeyMetadata(const CTxDestination& /*dest*/) const { return nullptr; }
    /** A provider of scripts and public keys (never private keys) for script. */
    virtual std::unique_ptr<SigningProvider> MakeSolvingProvider(const DestinationAddr& script) const;
    virtual bool CanSolveScript(const DestinationAddr& /*script*/, SignatureData& /*sigdata*/) const { return false; }

    virtual bool SignInputs(CMutableTransaction& /*tx*/, const std::map<COutPoint, Coin>& /*coins*/, int /*sighash*/, std::map<int, std::string>& /*input_errors*/) const { return false; }
    virtual SigningResult SignMessageForDestination(const std::string& /*message*/, const PKHash& /*pkhash*/, std::string& /*str_sig*/) const { return SigningResult::SIGN_FAILED; }
    virtual TransactionError FillPartialTransaction(PartiallySignedTransaction& /*psbt*/, int /*sighash_type*/ = 1, bool /*sign*/ = true, bool /*bip32derivs*/ = false, int* /*n_signed*/ = nullptr) const { return TransactionError::INVALID_PSBT; }

    /** Identifies the manager in records and in the wallet's map of managers. */
    virtual uint256 ManagerId() const { return uint256(); }
    virtual void SetInternalFlag(bool /*internal*/) {}
    virtual void LoadMWEBKeychain() {}

    /** The manager's MWEB keychain; empty unless the manager loaded one. */
    const std::shared_ptr<mw::Keychain>& MWEBKeychain() const { return m_mweb_keychain; }

    /** Raised when watch-only entries change; the argument tells whether any remain. */
    boost::signals2::signal<void(bool have_watch_only)> NotifyWatchonlyChanged;
    /** Raised when whether new addresses can be handed out may have changed. */
    boost::signals2::signal<void()> NotifyCanGetAddressesChanged;

protected:
    /** Logs a line prefixed with the wallet's display name. */
    template <typename... Params>
    void LogWithName(const char* fmt, const Params&... params) const
    {
        LogFormatted(("%s " + std::string(fmt)).c_str(), MaskLogField(m_storage.DisplayName()), params...);
    }
};

} // namespace wallet

#endif // VORN_WALLET_SCRIPTPUBKEYMAN_H
