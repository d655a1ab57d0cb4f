// Wallet flags and key-manager registry, the address book's destination data,
// and reading a wallet's records back into it.
#include <wallet/wallet.h>

#include <hash.h>
#include <key_io.h>
#include <mw/models/wallet/Coin.h>
#include <streams.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/mweb_wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

namespace {
// Loops over managers walk this list once for each side, external and internal. A fresh descriptor
// wallet therefore gets 4 x 2 = 8 managers, while a legacy wallet files one manager under all
// eight slots. A type left out here would get no manager and would never be asked for addresses.
constexpr OutputType ALL_OUTPUT_TYPES[]{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::MWEB};
} // namespace

// Takes the whole flag word as read from the file and changes memory only. A word that is refused
// leaves m_flags as it was, and ReadFlagsRecord turns the refusal into a failed record, which the
// load reports as needing a newer version.
bool CWallet::RestoreWalletFlags(uint64_t flags)
{
    LOCK(m_wallet_mutex);
    if (!AreWalletFlagsTolerable(flags)) return false;
    m_flags = flags;
    return true;
}

namespace {
/** The flag word stored through batch; a failed write throws with the operation's name. */
void StoreFlagsOrThrow(WalletBatch& batch, uint64_t flags, const char* operation)
{
    if (!batch.StoreWalletFlags(flags)) throw WalletWriteError(std::string{operation} + ": writing wallet flags failed");
}

KeyPurpose PurposeFor(OutputType type, bool internal)
{
    // MWEB has one purpose on both sides, so internal matters only for the other types.
    if (type == OutputType::MWEB) return KeyPurpose::MWEB;
    return internal ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL;
}
} // namespace

// Adds the given bits to those already set, then stores the whole resulting word, since the file
// keeps one word and not single flags. Throws WalletWriteError when the write fails.
void CWallet::SetWalletFlag(uint64_t flags)
{
    LOCK(m_wallet_mutex);
    m_flags |= flags;
    WalletBatch batch(*m_database);
    StoreFlagsOrThrow(batch, m_flags, "SetWalletFlag");
}

// Clears bits through the caller's batch, so the write can join others the caller makes there.
// With 0b0110 set, clearing 0b0010 stores 0b0100; bits that were not set are no error.
void CWallet::UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flags)
{
    LOCK(m_wallet_mutex);
    m_flags &= ~flags;
    StoreFlagsOrThrow(batch, m_flags, "UnsetWalletFlagWithDB");
}

void CWallet::ClearWalletFlag(uint64_t flags)
{
    WalletBatch batch(*m_database);
    UnsetWalletFlagWithDB(batch, flags);
}

// Replaces the whole flag word with flags, unlike SetWalletFlag, which keeps the bits already set.
// The word is stored before m_flags changes, so a write that throws leaves memory as it was.
bool CWallet::AddWalletFlags(uint64_t flags)
{
    LOCK(m_wallet_mutex);
    // The upper 32 bits must all be known flags, while the lower ones may be unknown. An unknown
    // bit 40 is masked out on the left but stays on the right, so the sides differ; an unknown bit
    // 5 is shifted out of both and passes.
    Assert(((flags & KNOWN_WALLET_FLAGS) >> 32) == (flags >> 32));
    WalletBatch batch(*m_database);
    StoreFlagsOrThrow(batch, flags, "AddWalletFlags");
    m_flags = flags;
    return true;
}

// The set removes repeats: a legacy manager filed under every type and side comes back once.
// Callers that top up, count or connect signals rely on this to treat each manager a single time.
std::set<ScriptPubKeyMan*> CWallet::ActiveScriptPubKeyMans() const
{
    std::set<ScriptPubKeyMan*> managers;
    for (const bool internal : {false, true}) {
        for (const OutputType type : ALL_OUTPUT_TYPES) {
            if (ScriptPubKeyMan* manager = ActiveScriptPubKeyMan(type, internal)) managers.insert(manager);
        }
    }
    return managers;
}

// Records the choice in the file first and activates the manager in memory after that, so a failed
// write throws with the active manager unchanged. The manager must already be in m_key_managers,
// because the activation looks it up by id.
void CWallet::AddActiveScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
{
    {
        WalletBatch batch(*m_database);
        if (!batch.StoreActiveScriptPubKeyMan(static_cast<uint8_t>(type), id, internal)) {
            throw WalletWriteError(std::string{"AddActiveScriptPubKeyMan"} + ": writing active ScriptPubKeyMan id failed");
        }
    }
    ActivateScriptPubKeyMan(id, type, internal);
}

// Compares by descriptor and not by id, asking each descriptor manager in turn. Managers of
// another kind fail the cast and are passed over; null means that no manager holds desc.
DescriptorScriptPubKeyMan* CWallet::FindDescriptorScriptPubKeyMan(const WalletDescriptor& desc) const
{
    for (const auto& [id, manager] : m_key_managers) {
        auto* descriptor_manager = dynamic_cast<DescriptorScriptPubKeyMan*>(manager.get());
        if (descriptor_manager && descriptor_manager->HoldsWalletDescriptor(desc)) return descriptor_manager;
    }
    return nullptr;
}

// Makes one fresh seed and derives all managers from the single master key built on it, one for
// each output type on each side. In an encrypted wallet the caller must have unlocked it first, or
// this throws before any manager is registered.
void CWallet::SetupDescriptorScriptPubKeyMans()
{
    AssertLockHeld(m_wallet_mutex);
    CKey seed_key;
    seed_key.GenerateFresh(true);
    const CPubKey seed = seed_key.GetPubKey();
    Assert(seed_key.VerifyPubKey(seed));
    CExtKey master_key;
    master_key.FromSeed(seed_key.begin(), seed_key.size());
    for (const bool internal : {false, true}) {
        for (const OutputType type : ALL_OUTPUT_TYPES) {
            auto manager = std::make_unique<DescriptorScriptPubKeyMan>(*this, internal);
            // An encrypted wallet gives the new manager its encryption key before
            // SetupDescriptorGeneration hands it the master key. m_master_key can serve here only
            // while the wallet is unlocked, hence the lock test first.
            if (HasMasterKeys()) {
                if (IsWalletLocked()) {
                    throw std::runtime_error(std::string{"SetupDescriptorScriptPubKeyMans"} + ": Wallet is locked, cannot setup new descriptors");
                }
                // EncryptKeys runs only when CheckDecryptionKey has refused the key; the setup
                // fails when both do.
                if (!manager->CheckDecryptionKey(m_master_key, false) && !manager->EncryptKeys(m_master_key, nullptr)) {
                    throw std::runtime_error(std::string{"SetupDescriptorScriptPubKeyMans"} + ": Could not encrypt new descriptors");
                }
            }
            manager->SetupDescriptorGeneration(master_key, type);
            const uint256 id = manager->ManagerId();
            // Ownership moves into the registry before AddActiveScriptPubKeyMan runs, since
            // activation fetches the manager from there with at(), which throws for an id not yet
            // filed. The id is taken beforehand because manager is null after the move.
            m_key_managers[id] = std::move(manager);
            AddActiveScriptPubKeyMan(id, type, internal);
        }
    }
}

// Forwards the signals of the managers to the wallet's own. Only managers active at the time of
// the call are connected, so this belongs after the active managers are in place; repeating the
// call would connect the same managers again.
void CWallet::WireKeyManagerSignals()
{
    for (ScriptPubKeyMan* manager : ActiveScriptPubKeyMans()) {
        manager->NotifyWatchonlyChanged.connect(NotifyWatchonlyChanged);
        manager->NotifyCanGetAddressesChanged.connect(NotifyCanGetAddressesChanged);
    }
}

// Tops up every active manager even after one has failed, and returns a single error. The first
// error is kept until a write failure replaces it: with "no keys" from the first manager and a
// write failure from the third, the caller gets the write failure.
util::Result<void> CWallet::RefillKeyPools(unsigned int size)
{
    LOCK(m_wallet_mutex);
    util::Result<void> result;
    for (ScriptPubKeyMan* manager : ActiveScriptPubKeyMans()) {
        auto res = manager->TopUp(size);
        // A write failure outweighs a manager that could not make keys.
        if (!res && (result || IsWalletWriteFailure(res.error()))) result = std::move(res);
    }
    return result;
}

unsigned int CWallet::KeyPoolSizeTotal() const
{
    unsigned int total = 0;
    for (ScriptPubKeyMan* manager : ActiveScriptPubKeyMans()) total += manager->KeyPoolEntryCount();
    return total;
}

// Takes the minimum over all registered managers, active or not. With no manager at all the result
// is the largest int64_t, so a caller must not read it as a real time without checking.
int64_t CWallet::OldestPoolKeyTime() const
{
    LOCK(m_wallet_mutex);
    int64_t oldest = std::numeric_limits<int64_t>::max();
    for (const auto& [id, manager] : m_key_managers) oldest = std::min(oldest, manager->OldestPoolKeyTime());
    return oldest;
}

// True as soon as one active manager of the asked side can give an address of its type. A legacy
// manager is asked under each type, with the MWEB purpose for the last one, so its ability may
// differ between the rounds.
bool CWallet::CanProvideAddresses(bool internal) const
{
    LOCK(m_wallet_mutex);
    if (m_key_managers.empty()) return false;
    for (const OutputType type : ALL_OUTPUT_TYPES) {
        const ScriptPubKeyMan* manager = ActiveScriptPubKeyMan(type, internal);
        if (manager && manager->CanHandOutAddresses(PurposeFor(type, internal))) return true;
    }
    return false;
}

// Returns a pointer the wallet keeps ownership of, or null with a log line when nothing is active
// for the type on that side. Callers that loop over all types therefore have to expect null for
// some of them.
ScriptPubKeyMan* CWallet::ActiveScriptPubKeyMan(OutputType type, bool internal) const
{
    const auto& managers = internal ? m_internal_spk_managers : m_external_spk_managers;
    const auto it = managers.find(type);
    if (it == managers.end()) {
        WalletLogPrintf("%s scriptPubKey Manager for output type %d does not exist\n", internal ? "Internal" : "External", static_cast<int>(type));
        return nullptr;
    }
    return it->second;
}

// The legacy manager sits under every type on both sides, so looking at one slot is enough. The
// flag is tested first, and the cast gives null if the slot holds another kind of manager. The
// import methods and the record readers take null to mean that legacy data has no place here.
LegacyScriptPubKeyMan* CWallet::FindLegacyScriptPubKeyMan() const
{
    if (IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) return nullptr;
    const auto it = m_internal_spk_managers.find(OutputType::LEGACY);
    if (it == m_internal_spk_managers.end()) return nullptr;
    return dynamic_cast<LegacyScriptPubKeyMan*>(it->second);
}

// Goes by the registered manager alone and does not look at the descriptor flag, unlike
// FindLegacyScriptPubKeyMan. Code that needs the manager itself must still call the latter and
// test for null.
bool CWallet::HasLegacyKeyManager() const
{
    const auto it = m_internal_spk_managers.find(OutputType::LEGACY);
    return it != m_internal_spk_managers.end() && dynamic_cast<LegacyScriptPubKeyMan*>(it->second) != nullptr;
}

// Does nothing once any manager exists or when the wallet uses descriptors, so it can be called
// before each legacy record without replacing the manager the earlier records were loaded into.
void CWallet::CreateLegacyScriptPubKeyMan()
{
    if (!m_internal_spk_managers.empty() || !m_external_spk_managers.empty() || !m_key_managers.empty() ||
        IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        return;
    }
    auto manager = std::make_unique<LegacyScriptPubKeyMan>(*this);
    for (const OutputType type : ALL_OUTPUT_TYPES) {
        // The maps hold plain pointers to the one object that m_key_managers comes to own below.
        // Moving the unique_ptr does not move the object, so these pointers stay good for as long
        // as the registry keeps it.
        m_internal_spk_managers[type] = manager.get();
        m_external_spk_managers[type] = manager.get();
    }
    const uint256 id = manager->ManagerId();
    m_key_managers[id] = std::move(manager);
}

LegacyScriptPubKeyMan* CWallet::MakeLegacyScriptPubKeyMan()
{
    CreateLegacyScriptPubKeyMan();
    return FindLegacyScriptPubKeyMan();
}

// Changes memory only; AddActiveScriptPubKeyMan is the variant that also writes the choice. An
// unknown id makes at() throw std::out_of_range, so the load checks the id with KeyManagerById
// before calling. A manager already active for the type on that side is replaced in the slot but
// stays registered.
void CWallet::ActivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
{
    WalletLogPrintf("Setting spkMan to active: id = %s, type = %d, internal = %d\n", id.ToHexText(), static_cast<int>(type), internal ? 1 : 0);
    ScriptPubKeyMan* manager = m_key_managers.at(id).get();
    manager->SetInternalFlag(internal);
    (internal ? m_internal_spk_managers : m_external_spk_managers)[type] = manager;
    NotifyCanGetAddressesChanged();
}

// Replaces, and destroys, a manager already registered under id. The load therefore files
// descriptor managers during the walk and fills the active maps, which hold plain pointers, only
// afterwards.
void CWallet::LoadDescriptorKeyManager(const uint256& id, const WalletDescriptor& desc)
{
    m_key_managers[id] = std::make_unique<DescriptorScriptPubKeyMan>(*this, desc);
}

ScriptPubKeyMan* CWallet::KeyManagerById(const uint256& id) const
{
    const auto it = m_key_managers.find(id);
    return it == m_key_managers.end() ? nullptr : it->second.get();
}

// Returns null both for an unknown destination and, unless allow_change is set, for a change
// entry. The pointer leads into m_address_book and outlives the lock taken here, so a caller that
// goes on using it should hold m_wallet_mutex itself.
const AddressBookEntry* CWallet::LookupAddressBook(const CTxDestination& dest, bool allow_change) const
{
    LOCK(m_wallet_mutex);
    const auto it = m_address_book.find(dest);
    if (it == m_address_book.end()) return nullptr;
    if (!allow_change && it->second.is_change) return nullptr;
    return &it->second;
}

// Tests for presence and, if value is given, copies the stored text out. With a null value it is a
// plain test, and value is left untouched when false is returned.
bool CWallet::FindDestData(const CTxDestination& dest, const std::string& key, std::string* value) const
{
    LOCK(m_wallet_mutex);
    const auto it = m_address_book.find(dest);
    if (it == m_address_book.end()) return false;
    const auto data = it->second.dest_data.find(key);
    if (data == it->second.dest_data.end()) return false;
    if (value) *value = data->second;
    return true;
}

// Fills memory from a record already in the file. The entry is created if its name record has not
// been read yet, so the order of the two does not matter; a key that is already present keeps its
// first value.
void CWallet::LoadDestDataRecord(const CTxDestination& dest, const std::string& key, const std::string& value)
{
    LOCK(m_wallet_mutex);
    m_address_book[dest].dest_data.emplace(key, value);
}

bool CWallet::AttachDestData(WalletBatch& batch, const CTxDestination& dest, const std::string& key, const std::string& value)
{
    if (!IsValidDestination(dest)) return false;
    // The record first: a failed write leaves memory as the file is.
    if (!batch.StoreDestData(DestinationToString(dest), key, value)) return false;
    LOCK(m_wallet_mutex);
    m_address_book[dest].dest_data.emplace(key, value);
    return true;
}

bool CWallet::DetachDestData(WalletBatch& batch, const CTxDestination& dest, const std::string& key)
{
    LOCK(m_wallet_mutex);
    auto& data = m_address_book[dest].dest_data;
    if (data.count(key) == 0) return false;
    if (!batch.DropDestData(DestinationToString(dest), key)) return false;
    data.erase(key);
    return true;
}

// Asks every registered manager, active or not, so an address of a manager that is no longer
// active still counts. One manager that claims it is enough.
bool CWallet::IsOwnedDestination(const CTxDestination& dest) const
{
    for (const auto& [id, manager] : m_key_managers) {
        if (manager->IsMine(DestinationAddr(dest)) != OWN_NONE) return true;
    }
    return false;
}

// Creates or updates an entry and turns a change entry into a named one. An empty purpose means
// "leave the purpose alone": neither its record nor the entry's field is written, though listeners
// are still given the empty text.
bool CWallet::SetAddressBookWithBatch(WalletBatch& batch, const CTxDestination& dest, const std::string& label, const std::string& purpose)
{
    bool updated;
    bool is_mine;
    const std::string address = DestinationToString(dest);
    {
        LOCK(m_wallet_mutex);
        // The records first: a failed write leaves the entry in memory as it was.
        if (!purpose.empty() && !batch.StorePurpose(address, purpose)) return false;
        if (!batch.StoreName(address, label)) return false;
        const auto it = m_address_book.find(dest);
        // Has to be read before the entry is fetched with operator[], which creates it if it is
        // missing. An entry that was only change counts as new to listeners, since it gets a label
        // here for the first time.
        updated = it != m_address_book.end() && !it->second.is_change;
        AddressBookEntry& entry = m_address_book[dest];
        entry.is_change = false;
        entry.label = label;
        if (!purpose.empty()) entry.purpose = purpose;
        is_mine = IsOwnedDestination(dest);
    }
    // Sent after the lock taken above is released, with values gathered under it. A caller such as
    // ImportOutputScripts holds m_wallet_mutex itself, so listeners can still run with the lock
    // held.
    NotifyAddressBookChanged(this, dest, label, is_mine, purpose, updated ? CT_UPDATED : CT_NEW);
    return true;
}

// Refuses addresses the wallet owns, because their entries also carry data such as the "used" mark
// that SetAddressUsedState depends on. Only addresses of others can be removed.
bool CWallet::DelAddressBook(const CTxDestination& dest)
{
    WalletBatch batch(*m_database);
    const std::string address = DestinationToString(dest);
    bool is_mine;
    {
        LOCK(m_wallet_mutex);
        if (IsOwnedDestination(dest)) {
            WalletLogPrintf("%s called with IsMine address, NOT SUPPORTED. Please report this bug! %s\n", "DelAddressBook", PACKAGE_BUGREPORT);
            return false;
        }
        // All records in one transaction, before memory changes: a failed write changes neither.
        const bool atomic = batch.BeginAtomicWrite();
        // The && chain stops at the first failed erasure, so nothing more is attempted after it.
        bool written = true;
        for (const auto& [key, value] : m_address_book[dest].dest_data) written = written && batch.DropDestData(address, key);
        written = written && batch.DropPurpose(address) && batch.DropName(address);
        // With a transaction open, success also needs the commit to succeed; after a failed
        // erasure the comma expression aborts and yields false. Without one, written is simply the
        // outcome of the separate erasures.
        if (atomic) written = written ? batch.CommitAtomicWrite().has_value() : (batch.AbortAtomicWrite(), false);
        if (!written) {
            WalletLogPrintf("DelAddressBook: erasing the address book records of %s failed\n", address);
            return false;
        }
        m_address_book.erase(dest);
        is_mine = IsOwnedDestination(dest);
    }
    NotifyAddressBookChanged(this, dest, "", is_mine, "", CT_DELETED);
    return true;
}

// Collects values across all destinations whose key starts with prefix. An empty prefix matches
// every key, and a key shorter than prefix never matches, because compare then sets the whole
// shorter key against it.
std::vector<std::string> CWallet::DestDataValues(const std::string& prefix) const
{
    LOCK(m_wallet_mutex);
    std::vector<std::string> values;
    for (const auto& [dest, entry] : m_address_book) {
        for (const auto& [key, value] : entry.dest_data) {
            if (key.compare(0, prefix.size(), prefix) == 0) values.push_back(value);
        }
    }
    return values;
}

// Marks, or unmarks, the address paid by output n of a transaction the wallet holds. Outputs that
// are unknown, have no address or belong to others are silently passed over, so AddToWallet can
// call it for every input of a new transaction.
void CWallet::SetAddressUsedState(WalletBatch& batch, const uint256& txid, unsigned int n, bool used,
                                  std::set<CTxDestination>& tx_destinations)
{
    // The address book methods called below lock m_wallet_mutex again while it is held here, so it
    // has to be a recursive mutex.
    AssertLockHeld(m_wallet_mutex);
    const auto it = mapWallet.find(txid);
    if (it == mapWallet.end() || !it->second.tx) return;
    // An index past the outputs names nothing the wallet could have marked.
    if (n >= it->second.tx->vout.size()) return;
    CTxDestination dest;
    if (!DestinationFromScript(it->second.tx->vout[n].scriptPubKey, dest)) return;
    if (!IsOwnedDestination(dest)) return;
    static const std::string USED{"used"};
    // Only the presence of the key is tested, never its value. A destination enters
    // tx_destinations only if it was newly marked and the mark was stored, so an address used
    // twice makes the caller refresh the transactions paying to it once.
    if (used && !FindDestData(dest, USED)) {
        if (AttachDestData(batch, dest, USED, "p")) tx_destinations.insert(dest);
    } else if (!used && FindDestData(dest, USED)) {
        DetachDestData(batch, dest, USED);
    }
}

// Gives positions to records that have none (-1) by arrival time, and moves later records up to
// make room. With times in the order A(-1), B(0), C(1), A gets 0, B moves to 1 and C to 2, and the
// next free position is 3. A failed write stops the work halfway with GeneralFailure.
DBErrors CWallet::AssignOrderPositions()
{
    LOCK(m_wallet_mutex);
    WalletBatch batch(*m_database);
    std::vector<CWalletTx*> txs;
    txs.reserve(mapWallet.size());
    for (auto& [hash, wtx] : mapWallet) txs.push_back(&wtx);
    // The stable sort keeps records with equal times in the order mapWallet gave them, so the
    // result does not depend on the sorting algorithm.
    std::stable_sort(txs.begin(), txs.end(), [](const CWalletTx* a, const CWalletTx* b) {
        return a->m_time_received < b->m_time_received;
    });
    m_next_order_pos = 0;
    std::vector<int64_t> assigned;
    for (CWalletTx* wtx : txs) {
        if (wtx->m_order_pos == -1) {
            wtx->m_order_pos = m_next_order_pos++;
            assigned.push_back(wtx->m_order_pos);
            if (!batch.StoreTx(*wtx)) return DBErrors::GeneralFailure;
        } else {
            // Counts the positions handed out so far at or below this one; each of them pushes the
            // record up by one. In the example above, C at 1 finds the assigned 0 and moves to 2,
            // and the counter is then kept above it.
            int64_t shift = 0;
            for (const int64_t pos : assigned) {
                if (pos <= wtx->m_order_pos) ++shift;
            }
            wtx->m_order_pos += shift;
            m_next_order_pos = std::max(m_next_order_pos, wtx->m_order_pos + 1);
            if (shift != 0 && !batch.StoreTx(*wtx)) return DBErrors::GeneralFailure;
        }
    }
    // Refile the order index under the new positions.
    m_ordered_txs.clear();
    // Clearing the index invalidates the iterators held in m_ordered_entry, so every record gets a
    // new one, including those whose position did not change.
    for (auto& [hash, wtx] : mapWallet) wtx.m_ordered_entry = m_ordered_txs.emplace(wtx.m_order_pos, &wtx);
    if (!batch.StoreOrderPosNext(m_next_order_pos)) return DBErrors::GeneralFailure;
    return DBErrors::Loaded;
}

// Runs the load of the records and then decides whether this is a new wallet. The result is
// returned even when first_run is set, so a caller needs to look at both.
DBErrors CWallet::LoadWallet(bool& first_run)
{
    LOCK(m_wallet_mutex);
    first_run = false;
    DBErrors result;
    {
        // The inner scope closes the batch before a possible rewrite of the same database below.
        WalletBatch batch(*m_database);
        result = batch.LoadWallet(*this);
    }
    if (result == DBErrors::NeedsRewrite) {
        // Each database key starts with its serialized kind: a byte with the length, then the
        // text. The prefix is built in the same form so that it matches the key pool records; the
        // managers drop their pool in memory only if the rewrite succeeded.
        const std::string pool_prefix = std::string(1, char(DBKeys::POOL.size())) + DBKeys::POOL;
        if (m_database->Rewrite(pool_prefix.c_str())) {
            for (const auto& [id, manager] : m_key_managers) manager->ClearAfterRewrite();
        }
    }
    // A wallet with no manager is new, unless its flags say that it is meant to have none: private
    // keys disabled or created blank. Managers appear as records are read, so an empty file leaves
    // the registry empty.
    first_run = m_key_managers.empty() && !IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET);
    if (first_run) {
        // The active maps hold pointers into m_key_managers, so with an empty registry any entry
        // in them would point at nothing.
        Assert(m_external_spk_managers.empty());
        Assert(m_internal_spk_managers.empty());
    }
    return result;
}

// Memory only: the coin came from its own record.
void CWallet::LoadMWEBCoin(const mw::Coin& coin) { m_mweb_wallet->LoadCoin(coin); }

namespace {

/** What the walk collects that can only be applied after every record was read. */
struct CWalletScanState {
    // The key counts go to the log and, with the watch scripts, are compared with key_meta_count
    // to find keys whose metadata is missing.
    uint32_t plain_key_count{0};
    uint32_t crypted_key_count{0};
    uint32_t watch_key_count{0};
    uint32_t key_meta_count{0};
    uint32_t unknown_record_count{0};
    bool is_encrypted{false};
    bool has_unordered_tx{false};
    //! Two "tx" records held one transaction.
    bool duplicate_tx{false};
    //! Every plain private key read with the public key it is stored under, proven after the walk.
    std::vector<std::pair<CKey, CPubKey>> keys_to_prove;
    // Ids of records to store again, either repaired or filed under a wrong key; tx_keys_to_erase
    // holds the wrong keys. Both wait until the walk ends, so the database is not changed while it
    // is being read.
    std::vector<uint256> txs_to_rewrite;
    std::vector<uint256> tx_keys_to_erase;
    // Only ids are noted here, because the record naming an active manager may be read before the
    // one that creates it.
    std::map<OutputType, uint256> active_external_managers;
    std::map<OutputType, uint256> active_internal_managers;
    std::map<uint256, DescriptorCache> descriptor_caches;
    // Keyed by the descriptor's id and the key's id, so one key used by two descriptors is kept
    // for each of them. The keys wait here because their manager may not have been read yet.
    std::map<std::pair<uint256, CKeyID>, CKey> descriptor_keys;
    std::map<std::pair<uint256, CKeyID>, std::pair<CPubKey, std::vector<unsigned char>>> descriptor_crypted_keys;
    // Chains rebuilt from key metadata, one for each seed. After the walk those of seeds other
    // than the active one are given to the legacy manager as inactive chains.
    std::map<CKeyID, CHDChain> hd_chains;
};

const std::string ERR_PREFIX{"Error reading wallet database: "};

/** A public key whose first byte announces a valid length. */
bool PubKeyLooksValid(const CPubKey& pubkey)
{
    return pubkey.IsValid();
}

/** Loads a private key, checking it against the public key unless a stored checksum vouches for it. */
bool ReadPlainKey(CDataStream& value, const CPubKey& pubkey, CKey& key, std::string& err, bool checksum_required)
{
    CPrivKey priv;
    uint256 checksum;
    // Descriptor keys must carry a checksum, so a value that ends early makes the stream throw.
    // For legacy keys the checksum may be absent and then stays null, which leads to the check
    // against the public key further down.
    if (checksum_required) {
        value >> priv >> checksum;
    } else {
        ReadPrivateKeyValue(value, priv, checksum);
    }
    bool skip_check = checksum_required;
    if (!checksum.IsNull()) {
        uint256 sum;
        // The sum covers the public key followed by the private one, so a change in either is
        // noticed. When it agrees, LoadDer may skip deriving the public key; ProveKeys later tests
        // all the pairs together, at a lower cost than one derivation for each key.
        CHash256().Write(Span<const unsigned char>(pubkey.begin(), pubkey.size())).Write(priv).Finalize(Span<unsigned char>(sum.begin(), sum.size()));
        if (sum != checksum) {
            err = ERR_PREFIX + "CPubKey/CPrivKey corrupt";
            return false;
        }
        skip_check = true;
    }
    if (!key.LoadDer(priv, pubkey, skip_check)) {
        err = ERR_PREFIX + "CPrivKey corrupt";
        return false;
    }
    return true;
}

/** The legacy manager a legacy record needs; none (and the record failed) in a descriptor wallet. */
LegacyScriptPubKeyMan* LegacyFor(CWallet& wallet, const std::string& kind, std::string& err)
{
    // The first legacy record brings the manager into being and later ones get the same object.
    // Null comes back for a descriptor wallet, and the caller must then return false with the
    // error set here.
    LegacyScriptPubKeyMan* manager = wallet.MakeLegacyScriptPubKeyMan();
    if (!manager) err = ERR_PREFIX + "'" + kind + "' record in a descriptor wallet";
    return manager;
}

/** Raises the HD chain counters a key's metadata shows in use. */
bool NoteHDChain(const CKeyMetadata& meta, CWalletScanState& state, std::string& err)
{
    // Metadata without HD data, a seed or a path says nothing about a chain and is accepted as it
    // is.
    if (meta.nVersion < CKeyMetadata::VERSION_WITH_HDDATA || meta.seed_id.IsNull() || meta.hdKeypath.empty()) return true;
    bool internal = false;
    uint32_t index = 0;
    // The paths "s" and "m" have no index, and an MWEB key carries its own, so for these only the
    // seed's chain is noted. Other paths must have three hardened elements: 0x80000000,
    // 0x80000001, 0x80000005 means an internal key with index 5.
    if (meta.hdKeypath != "s" && meta.hdKeypath != "m" && !meta.mweb_index) {
        std::vector<uint32_t> path;
        if (meta.fHasOrigin) {
            path = meta.origin.path;
        } else if (!ParseDerivationPath(meta.hdKeypath, path)) {
            err = ERR_PREFIX + "keymeta with invalid HD keypath";
            return false;
        }
        if (path.size() != 3) {
            err = ERR_PREFIX + "keymeta found with unexpected path";
            return false;
        }
        if (path[0] != 0x80000000) {
            err = strprintf("Unexpected path index of 0x%08x (expected 0x80000000) for the element at index 0", path[0]);
            return false;
        }
        if (path[1] != 0x80000000 && path[1] != 0x80000001 && path[1] != 0x80000064) {
            err = strprintf("Unexpected path index of 0x%08x (expected 0x80000000 or 0x80000001) for the element at index 1", path[1]);
            return false;
        }
        if ((path[2] & 0x80000000) == 0) {
            err = strprintf("Unexpected path index of 0x%08x (expected to be greater than or equal to 0x80000000)", path[2]);
            return false;
        }
        internal = path[1] == 0x80000001;
        index = path[2] & ~0x80000000U;
    }
    // Metadata of many keys names the same seed, so the first one creates the chain and the rest
    // only raise it. Taking the maximum makes the outcome independent of the order in which the
    // keys are read.
    auto [it, inserted] = state.hd_chains.try_emplace(meta.seed_id);
    CHDChain& chain = it->second;
    if (inserted) {
        chain.nVersion = CHDChain::VERSION_HD_BASE;
        chain.seed_id = meta.seed_id;
    }
    if (meta.mweb_index) {
        chain.nVersion = std::max(chain.nVersion, CHDChain::VERSION_HD_MWEB_SCAN_SECRET);
        chain.nMwebCounter = std::max(chain.nMwebCounter, *meta.mweb_index);
    } else if (internal) {
        chain.nVersion = std::max(chain.nVersion, CHDChain::VERSION_HD_CHAIN_SPLIT);
        chain.nInternalCounter = std::max(chain.nInternalCounter, index);
    } else {
        chain.nExternalCounter = std::max(chain.nExternalCounter, index);
    }
    return true;
}

/** One record being read: its kind, key and value streams, the wallet it loads into and the walk's state. */
struct RecordRead {
    // All members but the method are references to the walk's objects, so a RecordRead must not
    // outlive the record it was made for. A reader may set err and still return true; the text is
    // then logged without failing the record.
    CWallet& wallet;
    const std::string& kind;
    CDataStream& key;
    CDataStream& value;
    CWalletScanState& state;
    std::string& err;

    /** Fails the record with message. */
    bool Fail(std::string message)
    {
        err = std::move(message);
        return false;
    }
};

/** Reads a public key and checks that it looks valid. */
bool ReadCheckedPubKey(CDataStream& stream, CPubKey& pubkey, std::string& err)
{
    stream >> pubkey;
    if (PubKeyLooksValid(pubkey)) return true;
    err = ERR_PREFIX + "CPubKey corrupt";
    return false;
}

bool ReadAddressBookRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    std::string address, text;
    r.key >> address;
    r.value >> text;
    // Name and purpose are separate records for one address. Fetching with operator[] lets either
    // arrive first, and each fills only its own fields; only a name clears is_change.
    AddressBookEntry& entry = r.wallet.m_address_book[StringToDestination(address)];
    if (r.kind == DBKeys::NAME) {
        entry.is_change = false;
        entry.label = text;
    } else {
        entry.purpose = text;
    }
    return true;
}

// LoadToWallet calls the lambda to fill the record. A false return fails it, which makes the load
// partly readable at best and requests a rescan, since the transaction may be found again in the
// chain.
bool ReadTxRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    uint256 hash;
    r.key >> hash;
    return r.wallet.LoadToWallet(hash, [&](CWalletTx& wtx, bool new_tx) {
        Assert(new_tx);
        AssertLockHeld(r.wallet.m_wallet_mutex);
        r.value >> wtx;
        // The id is computed from the contents and compared with the key the record was stored
        // under. The duplicate test below needs the record not to be in mapWallet yet at this
        // point, or every ordinary transaction would count as its own duplicate.
        const uint256 proper = wtx.GetHash();
        // A second record of a transaction with transparent parts: the loader cannot tell which is right.
        const bool mweb_only = wtx.tx && wtx.tx->vin.empty() && wtx.tx->vout.empty();
        if (!mweb_only && r.wallet.mapWallet.count(proper) != 0) {
            r.state.duplicate_tx = true;
            r.err = ERR_PREFIX + "second record of transaction " + proper.ToHexText();
            return false;
        }
        if (proper != hash) {
            // A wrong key is accepted only for a record with MWEB information. For any other the
            // contents and the key disagree about which transaction this is, and the record fails.
            if (!wtx.m_mweb_info) return false;
            // Filed under another id: store again under the proper one.
            r.state.tx_keys_to_erase.push_back(hash);
            r.state.txs_to_rewrite.push_back(proper);
        }
        // The text in err is a notice here and not a failure, as the lambda still returns true. If
        // the record was also filed under another id, hash is no longer in mapWallet and
        // RewriteTxRecords leaves it out.
        if (wtx.m_legacy_version != 0) {
            r.err = wtx.m_time_received_is_tx_time == 0 && r.value.empty()
                        ? strprintf("LoadWallet() repairing tx ver=%d %s", wtx.m_legacy_version, hash.ToHexText())
                        : strprintf("LoadWallet() upgrading tx ver=%d %d %s", wtx.m_legacy_version, wtx.m_time_received_is_tx_time, hash.ToHexText());
            r.state.txs_to_rewrite.push_back(hash);
        }
        if (wtx.m_order_pos == -1) r.state.has_unordered_tx = true;
        return true;
    });
}

bool ReadMwebCoinRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    mw::Coin coin;
    r.value >> coin;
    r.wallet.LoadMWEBCoin(coin);
    return true;
}

bool ReadWatchScriptRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    CScript script;
    uint8_t flag;
    r.key >> script;
    r.value >> flag;
    // Counted whatever the flag is, since its metadata record is counted as well and the two
    // totals are compared after the walk.
    ++r.state.watch_key_count;
    LegacyScriptPubKeyMan* legacy = LegacyFor(r.wallet, r.kind, r.err);
    if (!legacy) return false;
    if (flag == '1') legacy->LoadWatchScript(script);
    return true;
}

bool ReadKeyRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    CPubKey pubkey;
    if (!ReadCheckedPubKey(r.key, pubkey, r.err)) return false;
    ++r.state.plain_key_count;
    CKey plain;
    if (!ReadPlainKey(r.value, pubkey, plain, r.err, false)) return false;
    // Queued before the manager takes the key, so that ProveKeys also covers keys whose loading
    // fails below.
    r.state.keys_to_prove.emplace_back(plain, pubkey);
    LegacyScriptPubKeyMan* legacy = LegacyFor(r.wallet, r.kind, r.err);
    if (!legacy) return false;
    if (!legacy->LoadKey(plain, pubkey)) return r.Fail(ERR_PREFIX + "LegacyScriptPubKeyMan::LoadKey failed");
    return true;
}

bool ReadMasterKeyRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    uint32_t id;
    r.key >> id;
    CMasterKey master;
    r.value >> master;
    // Two master keys under one id cannot both be kept, and choosing one could leave keys that no
    // passphrase opens, so the record fails and the load ends as corrupted.
    if (r.wallet.m_master_keys.count(id) != 0) return r.Fail(strprintf(ERR_PREFIX + "duplicate CMasterKey id %u", id));
    r.wallet.m_master_keys[id] = master;
    r.wallet.m_master_key_max_id = std::max(r.wallet.m_master_key_max_id, id);
    return true;
}

bool ReadCryptedKeyRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    CPubKey pubkey;
    if (!ReadCheckedPubKey(r.key, pubkey, r.err)) return false;
    std::vector<unsigned char> secret;
    r.value >> secret;
    // A checksum is present only if bytes remain after the secret; a record that ends there is
    // accepted without one. The sum covers the encrypted bytes, so it can be tested while the
    // wallet is locked.
    if (!r.value.empty()) {
        uint256 checksum;
        r.value >> checksum;
        if (Hash(secret) != checksum) return r.Fail(ERR_PREFIX + "Crypted key corrupt");
    }
    ++r.state.crypted_key_count;
    LegacyScriptPubKeyMan* legacy = LegacyFor(r.wallet, r.kind, r.err);
    if (!legacy) return false;
    if (!legacy->LoadCryptedKey(pubkey, secret, false)) return r.Fail(ERR_PREFIX + "LegacyScriptPubKeyMan::LoadCryptedKey failed");
    r.state.is_encrypted = true;
    return true;
}

bool ReadKeyMetaRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    CPubKey pubkey;
    if (!ReadCheckedPubKey(r.key, pubkey, r.err)) return false;
    CKeyMetadata meta;
    r.value >> meta;
    ++r.state.key_meta_count;
    LegacyScriptPubKeyMan* legacy = LegacyFor(r.wallet, r.kind, r.err);
    if (!legacy) return false;
    // The manager gets the metadata before the HD path is examined, so a bad path fails the record
    // but does not take the key's metadata away. Such a failure leaves the wallet partly readable,
    // not corrupted.
    legacy->LoadKeyMeta(pubkey.GetID(), meta);
    return NoteHDChain(meta, r.state, r.err);
}

bool ReadWatchMetaRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    CScript script;
    CKeyMetadata meta;
    r.key >> script;
    r.value >> meta;
    ++r.state.key_meta_count;
    LegacyScriptPubKeyMan* legacy = LegacyFor(r.wallet, r.kind, r.err);
    if (!legacy) return false;
    legacy->LoadScriptMeta(ScriptId(script), meta);
    return true;
}

// The key is checked and then dropped. The check still matters: a failure in this kind of record
// makes the whole load corrupted.
bool ReadDefaultKeyRecord(RecordRead& r)
{
    CPubKey pubkey;
    r.value >> pubkey;
    if (!pubkey.IsValid()) return r.Fail(ERR_PREFIX + "Default Key corrupt");
    return true;
}

bool ReadPoolRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    int64_t index;
    CKeyPool pool;
    r.key >> index;
    r.value >> pool;
    if (!PubKeyLooksValid(pool.vchPubKey)) return r.Fail(ERR_PREFIX + "keypool entry corrupt");
    LegacyScriptPubKeyMan* legacy = LegacyFor(r.wallet, r.kind, r.err);
    if (!legacy) return false;
    legacy->RestorePoolEntry(index, pool);
    return true;
}

bool ReadScriptRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    uint160 unused;
    CScript script;
    // The stored hash has to be read to step over it, but the manager is given the script alone.
    r.key >> unused;
    r.value >> script;
    LegacyScriptPubKeyMan* legacy = LegacyFor(r.wallet, r.kind, r.err);
    if (!legacy) return false;
    if (!legacy->LoadCScript(script)) return r.Fail(ERR_PREFIX + "LegacyScriptPubKeyMan::LoadCScript failed");
    return true;
}

bool ReadOrderPosNextRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    // Replaced after the walk if any transaction lacks a position, because AssignOrderPositions
    // starts counting from 0 again.
    r.value >> r.wallet.m_next_order_pos;
    return true;
}

bool ReadDestDataRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    std::string address, data_key, data_value;
    r.key >> address >> data_key;
    r.value >> data_value;
    r.wallet.LoadDestDataRecord(StringToDestination(address), data_key, data_value);
    return true;
}

bool ReadHDChainRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    CHDChain chain;
    r.value >> chain;
    LegacyScriptPubKeyMan* legacy = LegacyFor(r.wallet, r.kind, r.err);
    if (!legacy) return false;
    legacy->RestoreHDChain(chain);
    return true;
}

bool ReadFlagsRecord(RecordRead& r)
{
    uint64_t flags;
    r.value >> flags;
    if (!r.wallet.RestoreWalletFlags(flags)) return r.Fail(ERR_PREFIX + "Unknown non-tolerable wallet flags found");
    return true;
}

bool RefuseOldKeyRecord(RecordRead& r) { return r.Fail("Found unsupported 'wkey' record, try loading with version 0.18"); }

bool ReadActiveManagerRecord(RecordRead& r)
{
    uint8_t type;
    uint256 id;
    r.key >> type;
    r.value >> id;
    auto& active = r.kind == DBKeys::ACTIVEINTERNALSPK ? r.state.active_internal_managers : r.state.active_external_managers;
    // The range is tested before the cast, so a type byte above MWEB never becomes an OutputType.
    if (type > static_cast<uint8_t>(OutputType::MWEB)) return r.Fail(strprintf(ERR_PREFIX + "unknown output type %d", type));
    // emplace does not overwrite, so a second manager for the same type and side is seen as a
    // conflict and the first one read stays active.
    if (!active.emplace(static_cast<OutputType>(type), id).second) return r.Fail("Multiple ScriptPubKeyMans specified for a single type");
    return true;
}

bool ReadDescriptorRecord(RecordRead& r) EXCLUSIVE_LOCKS_REQUIRED(r.wallet.m_wallet_mutex)
{
    uint256 id;
    WalletDescriptor desc;
    r.key >> id;
    r.value >> desc;
    // Leaves a cache alone that was gathered from records read earlier, and otherwise adds an
    // empty one. LoadCache is thus called for every descriptor manager after the walk, even for
    // one without any cache record.
    r.state.descriptor_caches.try_emplace(id);
    r.wallet.LoadDescriptorKeyManager(id, desc);
    return true;
}

bool ReadDescriptorCacheRecord(RecordRead& r)
{
    uint256 id;
    uint32_t key_exp_index;
    r.key >> id >> key_exp_index;
    CExtPubKey xpub;
    if (!ReadDescriptorCacheValue(r.value, xpub)) return r.Fail(ERR_PREFIX + "descriptor cache entry corrupt");
    DescriptorCache& cache = r.state.descriptor_caches[id];
    // A second index in the key marks an extended key derived at der_index; without it the value
    // is the parent key of the expression. What is left in the key stream is the only sign that
    // tells the two apart.
    if (!r.key.empty()) {
        uint32_t der_index;
        r.key >> der_index;
        cache.StoreDerivedXpub(key_exp_index, der_index, xpub);
    } else {
        cache.StoreParentXpub(key_exp_index, xpub);
    }
    return true;
}

bool ReadDescriptorKeyRecord(RecordRead& r)
{
    uint256 id;
    CPubKey pubkey;
    r.key >> id;
    if (!ReadCheckedPubKey(r.key, pubkey, r.err)) return false;
    ++r.state.plain_key_count;
    CKey plain;
    // The checksum is mandatory for descriptor keys, unlike in ReadKeyRecord.
    if (!ReadPlainKey(r.value, pubkey, plain, r.err, true)) return false;
    r.state.keys_to_prove.emplace_back(plain, pubkey);
    r.state.descriptor_keys.emplace(std::make_pair(id, pubkey.GetID()), plain);
    return true;
}

bool ReadDescriptorCryptedKeyRecord(RecordRead& r)
{
    uint256 id;
    CPubKey pubkey;
    r.key >> id;
    if (!ReadCheckedPubKey(r.key, pubkey, r.err)) return false;
    std::vector<unsigned char> secret;
    r.value >> secret;
    ++r.state.crypted_key_count;
    r.state.descriptor_crypted_keys.emplace(std::make_pair(id, pubkey.GetID()), std::make_pair(pubkey, secret));
    // Set by either kind of encrypted key. The load looks at it together with the file version
    // when deciding whether to ask for a rewrite.
    r.state.is_encrypted = true;
    return true;
}

/**
 * Whether every private key belongs to the public key it is stored with: one combined check over
 * all, then, only when it fails, a check per key that logs each mismatch.
 */
bool ProveKeys(const std::vector<std::pair<CKey, CPubKey>>& keys, const std::function<void(const std::string&)>& log)
{
    std::vector<std::pair<const CKey*, const CPubKey*>> pairs;
    pairs.reserve(keys.size());
    // Pointers into keys avoid further copies of the private keys in memory; keys must stay
    // unchanged until the combined check is done.
    for (const auto& [key, pubkey] : keys) pairs.emplace_back(&key, &pubkey);
    if (KeysMatchSecrets(pairs)) return true;
    bool found = false;
    for (const auto& [key, pubkey] : keys) {
        if (key.VerifyPubKey(pubkey)) continue;
        log(ERR_PREFIX + "private key does not match its public key " + BytesToHex(Span<const uint8_t>(pubkey.begin(), pubkey.size())));
        found = true;
    }
    // A combined check that failed with every key passing alone fails the load all the same.
    if (!found) log(ERR_PREFIX + "the private keys do not match their public keys");
    return false;
}

/** False for a descriptor manager whose descriptor gives no single address type, or another than type. */
bool GivesAddressesOf(ScriptPubKeyMan* manager, OutputType type)
{
    auto* descriptor_manager = dynamic_cast<DescriptorScriptPubKeyMan*>(manager);
    // A manager that is not based on a descriptor passes for any type, as the legacy manager
    // serves all of them.
    if (!descriptor_manager) return true;
    // desc is a reference into the manager, so its lock is held until the comparison is done.
    LOCK(descriptor_manager->m_desc_mutex);
    const WalletDescriptor& desc = descriptor_manager->GetWalletDescriptor();
    return desc.descriptor && desc.descriptor->IsSingleType() && desc.descriptor->GetOutputType() == type;
}

/** Known records read elsewhere or no longer used. */
bool SkipRecord(RecordRead&) { return true; }

using RecordReader = bool (*)(RecordRead&);

/** The reader of each known record kind. */
const std::map<std::string, RecordReader>& RecordReaders()
{
    // Built on the first call and not at program start, so it does not depend on the DBKeys
    // strings being initialized before this object. A kind that is known but needs no reading must
    // be listed with SkipRecord, or it would be counted as unknown.
    static const std::map<std::string, RecordReader> readers{
        {DBKeys::NAME, ReadAddressBookRecord},
        {DBKeys::PURPOSE, ReadAddressBookRecord},
        {DBKeys::TX, ReadTxRecord},
        {DBKeys::MWEB_COIN, ReadMwebCoinRecord},
        {DBKeys::WATCHS, ReadWatchScriptRecord},
        {DBKeys::KEY, ReadKeyRecord},
        {DBKeys::MASTER_KEY, ReadMasterKeyRecord},
        {DBKeys::CRYPTED_KEY, ReadCryptedKeyRecord},
        {DBKeys::KEYMETA, ReadKeyMetaRecord},
        {DBKeys::WATCHMETA, ReadWatchMetaRecord},
        {DBKeys::DEFAULTKEY, ReadDefaultKeyRecord},
        {DBKeys::POOL, ReadPoolRecord},
        {DBKeys::CSCRIPT, ReadScriptRecord},
        {DBKeys::ORDERPOSNEXT, ReadOrderPosNextRecord},
        {DBKeys::DESTDATA, ReadDestDataRecord},
        {DBKeys::HDCHAIN, ReadHDChainRecord},
        {DBKeys::FLAGS, ReadFlagsRecord},
        {DBKeys::OLD_KEY, RefuseOldKeyRecord},
        {DBKeys::ACTIVEEXTERNALSPK, ReadActiveManagerRecord},
        {DBKeys::ACTIVEINTERNALSPK, ReadActiveManagerRecord},
        {DBKeys::WALLETDESCRIPTOR, ReadDescriptorRecord},
        {DBKeys::WALLETDESCRIPTORCACHE, ReadDescriptorCacheRecord},
        {DBKeys::WALLETDESCRIPTORKEY, ReadDescriptorKeyRecord},
        {DBKeys::WALLETDESCRIPTORCKEY, ReadDescriptorCryptedKeyRecord},
        {DBKeys::BESTBLOCK, SkipRecord},
        {DBKeys::BESTBLOCK_NOMERKLE, SkipRecord},
        {DBKeys::MINVERSION, SkipRecord},
        {DBKeys::ACENTRY, SkipRecord},
        {DBKeys::VERSION, SkipRecord},
        {DBKeys::SETTINGS, SkipRecord},
    };
    return readers;
}

/** Reads one record through the reader of its kind; a record of unknown kind is only counted. */
bool ReadKeyValueInner(CWallet& wallet, CDataStream& key, CDataStream& value, CWalletScanState& state,
                       std::string& kind, std::string& err) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // Takes the kind off the front of the key, leaving the stream at the part its reader expects.
    // kind belongs to the caller, who needs it after a failure to judge how serious that is.
    key >> kind;
    const auto& readers = RecordReaders();
    const auto it = readers.find(kind);
    if (it == readers.end()) {
        ++state.unknown_record_count;
        return true;
    }
    RecordRead record{wallet, kind, key, value, state, err};
    return it->second(record);
}

bool ReadKeyValue(CWallet& wallet, CDataStream& key, CDataStream& value, CWalletScanState& state,
                  std::string& kind, std::string& err) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // Streams throw when a record ends too early, so exceptions are an ordinary way for a record
    // to fail. Catching them here lets the walk go on with the next record, and a more exact
    // message already set by the reader is kept.
    try {
        return ReadKeyValueInner(wallet, key, value, state, kind, err);
    } catch (const std::exception& e) {
        if (err.empty()) err = e.what();
    } catch (...) {
        if (err.empty()) err = "Caught unknown exception in ReadKeyValue";
    }
    return false;
}

} // namespace

// Stores repaired records and removes the keys they were wrongly filed under. A record found under
// A that belongs under B has B in rewrite and A in old_keys, so B is stored and then A erased.
util::Result<void> WalletBatch::RewriteTxRecords(CWallet& wallet, const std::vector<uint256>& rewrite, const std::vector<uint256>& old_keys)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    if (rewrite.empty() && old_keys.empty()) return {};
    // An id both re-keyed and repaired is no longer filed under the old key: nothing to write.
    std::set<uint256> written;
    // Keeps only ids the wallet really holds, and each of them once, so at() below cannot throw.
    for (const uint256& id : rewrite) {
        if (wallet.mapWallet.count(id) != 0) written.insert(id);
    }
    const bool atomic = batch->BeginAtomicWrite();
    util::Result<void> res;
    // All stores come before the erasures, and after the first failure the rest are skipped. Even
    // without a transaction, an old record is thus not erased until the new ones have been stored.
    for (const uint256& id : written) {
        if (res) res = StoreTx(wallet.mapWallet.at(id));
    }
    // An old key that a rewritten record now occupies holds that record: it stays.
    for (const uint256& key : old_keys) {
        if (res && written.count(key) == 0) res = EraseTx(key);
    }
    if (!atomic) return res;
    if (!res) {
        batch->AbortAtomicWrite();
        return res;
    }
    return CommitAtomicWrite();
}

namespace {

bool AbsorbLoadedStandIns(CWallet& wallet, WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    // A file written before a transaction took over the records made for it from blocks may hold both.
    std::vector<uint256> holders;
    for (const auto& [id, wtx] : wallet.mapWallet) {
        if (wtx.tx && wtx.tx->HasMWEBTransaction()) holders.push_back(id);
    }
    // The ids were copied first because AbsorbStandIns removes records from mapWallet, which must
    // not happen while iterating over it. Each id is looked up again for the same reason.
    for (const uint256& id : holders) {
        const auto it = wallet.mapWallet.find(id);
        if (it == wallet.mapWallet.end()) continue;
        if (wallet.AbsorbStandIns(it->second, batch) && !wallet.m_mweb_wallet->StoreTxRecord(batch, it->second)) return false;
    }
    return true;
}

} // namespace

// Works in three stages: reads all records, then applies what had to wait for the whole file, and
// writes repairs last. A bad record does not stop the walk, so the log names every one of them;
// the most important records raise the result to an error, the others only set partly_readable.
DBErrors WalletBatch::LoadWallet(CWallet& wallet)
{
    LOCK(wallet.m_wallet_mutex);
    CWalletScanState state;
    DBErrors result = DBErrors::Loaded;
    bool partly_readable = false;

    int32_t min_version = 0;
    // Tested before the walk, so a wallet that needs a newer program is turned away before any of
    // its records are loaded.
    if (batch->ReadRecord(DBKeys::MINVERSION, min_version)) {
        if (min_version > KnownFeatureLevels.front()) return DBErrors::NeedsNewerVersion;
        wallet.m_wallet_version = min_version;
    }

    const auto log = [&wallet](const std::string& error) { wallet.WalletLogPrintf("%s\n", error); };
    try {
        const bool walked = WalkRecords(*batch, [&](CDataStream& key, CDataStream& value) {
            AssertLockHeld(wallet.m_wallet_mutex);
            std::string kind, err;
            if (!ReadKeyValue(wallet, key, value, state, kind, err)) {
                // Losing one of these could mean losing access to funds, so the load fails.
                // Unknown flags could change the meaning of everything else and ask for a newer
                // version; other failures still let the wallet open as partly readable.
                if (kind == DBKeys::KEY || kind == DBKeys::MASTER_KEY || kind == DBKeys::CRYPTED_KEY || kind == DBKeys::DEFAULTKEY) {
                    result = DBErrors::Corrupted;
                } else if (kind == DBKeys::FLAGS) {
                    result = DBErrors::NeedsNewerVersion;
                } else {
                    partly_readable = true;
                    if (kind == DBKeys::TX) {
                        // Unless -rescan was given, this wallet and those loaded after it rescan from the start.
                        if (!wallet.m_options.rescan) wallet.m_options.rescan = true;
                        g_option_manager.SetBoolOptionIfUnset("-rescan", true);
                    }
                }
            }
            // Logged for successful records too, because ReadTxRecord reports repairs in the same
            // text.
            if (!err.empty()) wallet.WalletLogPrintf("%s\n", err);
        }, log);
        // False means the walk itself could not be finished, so what was collected is incomplete
        // and is not applied.
        if (!walked) return DBErrors::Corrupted;
    } catch (...) {
        result = DBErrors::Corrupted;
    }

    // Records that name a manager no "walletdescriptor" record created fail here, as records.
    const auto descriptor_manager = [&](const uint256& id) -> DescriptorScriptPubKeyMan* {
        auto* manager = dynamic_cast<DescriptorScriptPubKeyMan*>(wallet.KeyManagerById(id));
        if (!manager) {
            wallet.WalletLogPrintf("%s\n", ERR_PREFIX + "no descriptor ScriptPubKeyMan with id " + id.ToHexText());
            partly_readable = true;
        }
        return manager;
    };
    // All managers the file describes exist by now, so an id that is still not found has no record
    // behind it. It is reported and passed over, since activating it would throw.
    for (const bool internal : {false, true}) {
        for (const auto& [type, id] : internal ? state.active_internal_managers : state.active_external_managers) {
            if (!wallet.KeyManagerById(id)) {
                wallet.WalletLogPrintf("%s\n", ERR_PREFIX + "no ScriptPubKeyMan with id " + id.ToHexText());
                partly_readable = true;
                continue;
            }
            if (!GivesAddressesOf(wallet.KeyManagerById(id), type)) {
                // Asked for an address, it could hand out none of the type it is active for.
                wallet.WalletLogPrintf("%s\n", strprintf(ERR_PREFIX + "active ScriptPubKeyMan %s gives no address of output type %d",
                                                          id.ToHexText(), static_cast<int>(type)));
                result = DBErrors::Corrupted;
                continue;
            }
            wallet.ActivateScriptPubKeyMan(id, type, internal);
        }
    }
    for (const auto& [id, cache] : state.descriptor_caches) {
        auto* manager = descriptor_manager(id);
        if (!manager) continue;
        try {
            manager->LoadCache(cache);
        } catch (const std::exception& e) {
            // A cache that cannot expand its descriptor leaves the manager without its scripts.
            wallet.WalletLogPrintf("%s\n", e.what());
            result = DBErrors::Corrupted;
        }
    }
    for (const auto& [ids, plain] : state.descriptor_keys) {
        auto* manager = descriptor_manager(ids.first);
        // A plain key the manager does not accept costs only that key, so the wallet counts as
        // partly readable, as with a descriptor id that has no manager.
        if (manager && !manager->LoadPlainKey(ids.second, plain)) partly_readable = true;
    }
    for (const auto& [ids, sealed] : state.descriptor_crypted_keys) {
        auto* manager = descriptor_manager(ids.first);
        if (manager && !manager->LoadSealedKey(ids.second, sealed.first, sealed.second)) partly_readable = true;
    }

    // The second record had already failed as an ordinary "tx" record, which alone would give a
    // partly readable wallet; a duplicate is raised to an error here.
    if (state.duplicate_tx) result = DBErrors::Corrupted;
    // A checksum catches accidents only: a public key stored beside another's private key is found here.
    if (!ProveKeys(state.keys_to_prove, log)) result = DBErrors::Corrupted;
    // Encrypted keys are of no use without a master key, and a wallet that
    // looks unencrypted would write plain keys beside them.
    if (state.crypted_key_count > 0 && wallet.m_master_keys.empty() && result == DBErrors::Loaded) {
        wallet.WalletLogPrintf("%s\n", ERR_PREFIX + "encrypted keys but no master key");
        result = DBErrors::Corrupted;
    }

    // The repairs and upgrades below write to the file, so they are reached only when every record
    // was read without a failure. An error takes precedence over a partly readable wallet.
    if (result != DBErrors::Loaded) return result;
    if (partly_readable) return DBErrors::PartlyReadable;

    int32_t last_client = STORED_FORMAT_VERSION;
    batch->ReadRecord(DBKeys::VERSION, last_client);
    wallet.WalletLogPrintf("Wallet File Version = %d\n", wallet.m_wallet_version > 0 ? wallet.m_wallet_version : last_client);
    wallet.WalletLogPrintf("Keys: %u plaintext, %u encrypted, %u w/ metadata, %u total. Unknown wallet records: %u\n",
                           state.plain_key_count, state.crypted_key_count, state.key_meta_count,
                           state.plain_key_count + state.crypted_key_count, state.unknown_record_count);

    // With 10 keys and 9 metadata records, at least one key has no known creation time. The
    // earliest key time is then set to 1, practically the beginning, so that no block is passed
    // over as older than the keys.
    if (wallet.HasLegacyKeyManager() &&
        state.plain_key_count + state.crypted_key_count + state.watch_key_count != state.key_meta_count) {
        if (LegacyScriptPubKeyMan* legacy = wallet.FindLegacyScriptPubKeyMan()) legacy->UpdateEarliestKeyTime(1);
    }

    if (ScriptPubKeyMan* mweb = wallet.ActiveScriptPubKeyMan(OutputType::MWEB, false)) mweb->LoadMWEBKeychain();

    if (!RewriteTxRecords(wallet, state.txs_to_rewrite, state.tx_keys_to_erase)) return DBErrors::GeneralFailure;
    if (!AbsorbLoadedStandIns(wallet, *this)) return DBErrors::GeneralFailure;

    // Returns before the version record is raised, so the file still bears its old version when
    // CWallet::LoadWallet rewrites it.
    if (state.is_encrypted && (last_client == 40000 || last_client == 50000)) return DBErrors::NeedsRewrite;
    // Only ever raises the stored version; a file with a higher one keeps its number.
    if (last_client < STORED_FORMAT_VERSION && !WriteIC(DBKeys::VERSION, STORED_FORMAT_VERSION)) return DBErrors::GeneralFailure;

    if (state.has_unordered_tx) result = wallet.AssignOrderPositions();

    try {
        wallet.UpgradeKeyOrigins();
    } catch (...) {
        result = DBErrors::Corrupted;
    }

    // Done after the walk because the record of the active chain may come later than the metadata
    // naming its seed. Chains of other seeds are added as inactive; chains without a legacy
    // manager to hold them contradict the rest of the file.
    if (!state.hd_chains.empty()) {
        LegacyScriptPubKeyMan* legacy = wallet.FindLegacyScriptPubKeyMan();
        if (!legacy) {
            wallet.WalletLogPrintf("Inactive HD Chains found but no Legacy ScriptPubKeyMan\n");
            return DBErrors::Corrupted;
        }
        const CKeyID active_seed = legacy->GetHDChain().seed_id;
        for (const auto& [seed, chain] : state.hd_chains) {
            if (seed != active_seed) legacy->AddInactiveHDChain(chain);
        }
    }
    return result;
}

} // namespace wallet
