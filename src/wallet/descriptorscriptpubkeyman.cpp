/*
 * Keeps one output descriptor, the window of indexes derived from it and its private keys, and
 * answers the wallet's questions about ownership, new destinations and signing. Set-up or
 * LoadCache fills the script and pubkey indexes, TopUp extends them, and the signing methods go
 * from a script or pubkey to its index, then expand that index into keys. The descriptor record,
 * the xpub cache and the keys are written through a WalletBatch, so that a later load can rebuild
 * the window without private keys. Public methods take m_desc_mutex and call one another while
 * holding it, so it has to stay recursive. IdOf, StoreDescriptorRecord, AddDescriptorKeyWithDB and
 * CollectKeys expect the caller to hold it already.
 */
#include <wallet/descriptorscriptpubkeyman.h>

#include <chainparams.h>
#include <crypto/sha256.h>
#include <coins.h>
#include <hash.h>
#include <key_io.h>
#include <logging.h>
#include <psbt.h>
#include <script/sign.h>
#include <util/check.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

namespace wallet {

namespace {
// The top bit of a BIP32 child number marks a hardened step, so 44' is 44 | 0x80000000. Such a
// step can be derived from a private key only, not from an xpub.
constexpr uint32_t HARDENED = 0x80000000;

/** The coin-type step of the default descriptors: 1 on the test chains, 2 on main. */
uint32_t CoinType() { return Params().IsTestChain() ? 1 : 2; }
} // namespace

// Derives the scan secret from the master key alone, so the same master key gives the same secret
// again. Changing a step of the path would yield another secret for the same wallet.
SecretKey DefaultMWEBScanSecret(const CExtKey& master_key)
{
    // m/100'/coin'/0'/2': hardened, beside the receiving (0) and change (1)
    // branches of the MWEB account, so no default descriptor hands it out.
    const uint32_t path[] = {100 | HARDENED, CoinType() | HARDENED, 0 | HARDENED, 2 | HARDENED};
    CExtKey key = master_key;
    // Walks one level at a time; on main the path is m/100'/2'/0'/2'. A failed step throws,
    // because going on would return the secret of a different path.
    for (const uint32_t step : path) {
        CExtKey child;
        if (!key.DeriveChild(child, step)) throw std::runtime_error(std::string(__func__) + ": key derivation failed");
        key = child;
    }
    return SecretKey(BigInt<SecretKey::SIZE>(key.key.data()));
}

// --- descriptor text, identity and records --------------------------------

uint256 DescriptorScriptPubKeyMan::IdOf() const
{
    // The id is the SHA-256 of the descriptor's text and nothing else, so moving next_index or
    // growing the range keeps it. Key and cache records are filed under this id, so a change in
    // how the text is printed would cut them off from their descriptor. The descriptor must be
    // set.
    AssertLockHeld(m_desc_mutex);
    const std::string text = m_wallet_descriptor.descriptor->ToDescriptorString();
    uint256 id;
    CDigestSHA256().Write(reinterpret_cast<const unsigned char*>(text.data()), text.size()).Finish(id.begin());
    return id;
}

uint256 DescriptorScriptPubKeyMan::ManagerId() const
{
    LOCK(m_desc_mutex);
    return IdOf();
}

// Writes the whole record, including range and next_index, under the current id. The result has to
// be looked at by the caller, since memory may already be ahead of the file.
util::Result<void> DescriptorScriptPubKeyMan::StoreDescriptorRecord()
{
    AssertLockHeld(m_desc_mutex);
    WalletBatch batch(m_storage.WalletDatabaseRef());
    return batch.StoreDescriptor(IdOf(), m_wallet_descriptor);
}

void DescriptorScriptPubKeyMan::WriteDescriptor()
{
    LOCK(m_desc_mutex);
    if (!StoreDescriptorRecord()) {
        throw WalletWriteError(std::string(__func__) + ": writing descriptor failed");
    }
}

// Equality is by descriptor text: creation time, range and next index do not count. A missing
// descriptor on either side gives false, even when both are missing.
bool DescriptorScriptPubKeyMan::HoldsWalletDescriptor(const WalletDescriptor& desc) const
{
    LOCK(m_desc_mutex);
    return m_wallet_descriptor.descriptor != nullptr && desc.descriptor != nullptr &&
           m_wallet_descriptor.descriptor->ToDescriptorString() == desc.descriptor->ToDescriptorString();
}

// Returns a copy of the scripts derived so far, in the order of the map and not of their index.
std::vector<DestinationAddr> DescriptorScriptPubKeyMan::ListScripts() const
{
    LOCK(m_desc_mutex);
    std::vector<DestinationAddr> scripts;
    scripts.reserve(m_script_index.size());
    for (const auto& [script, index] : m_script_index) scripts.push_back(script);
    return scripts;
}

// --- set-up and the derivation window --------------------------------------

bool DescriptorScriptPubKeyMan::SetupDescriptorGeneration(const CExtKey& master_key, OutputType type)
{
    LOCK(m_desc_mutex);
    Assert(m_storage.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    // Set-up works once only: a manager that already has a descriptor is left untouched and false
    // is returned.
    if (m_wallet_descriptor.descriptor) return false;

    const int64_t created_at = GetTime();
    // The text holds the public master key, while the private one is stored separately further
    // down. The hardened steps after the xpub cannot be derived from it, which is why the first
    // window needs that private key.
    const std::string xpub = ExtPubKeyToString(master_key.ToPublic());

    std::string desc_prefix;
    std::string desc_suffix = "/*)";
    switch (type) {
    case OutputType::LEGACY:
        desc_prefix = "pkh(" + xpub + "/44'";
        break;
    case OutputType::P2SH_SEGWIT:
        desc_prefix = "sh(wpkh(" + xpub + "/49'";
        // The nested form opens two parentheses, so it needs a second one to close.
        desc_suffix += ")";
        break;
    case OutputType::BECH32:
        desc_prefix = "wpkh(" + xpub + "/84'";
        break;
    case OutputType::MWEB:
        desc_prefix = "mweb(" + xpub + "/100'";
        break;
    }
    // An output type without a case above leaves the prefix empty and stops here, before a
    // malformed descriptor is parsed.
    Assert(!desc_prefix.empty());

    std::string desc_str = desc_prefix;
    desc_str += strprintf("/%u'", CoinType());
    desc_str += "/0'";
    desc_str += m_change_side ? "/1" : "/0";
    desc_str += desc_suffix;

    FlatSigningProvider keys;
    std::string error;
    std::unique_ptr<Descriptor> desc = ParseDescriptorString(desc_str, keys, error, false);
    Assert(desc != nullptr);
    std::optional<SecretKey> scan_secret;
    if (type == OutputType::MWEB) {
        // The text cannot carry the scan secret: the record keeps it beside the text.
        scan_secret = DefaultMWEBScanSecret(master_key);
        desc = MWEBDescriptorWithScanSecret(*desc, *scan_secret);
        Assert(desc != nullptr);
    }
    // The descriptor has to be in place before the key is stored, because AddDescriptorKeyWithDB
    // files the key under IdOf(). The range starts empty and TopUp fills it.
    m_wallet_descriptor = WalletDescriptor(std::move(desc), created_at, 0, 0, 0);
    // Expansions are cached by index alone, so entries from another descriptor would give wrong
    // keys for the same index.
    m_expanded_indexes.clear();
    m_wallet_descriptor.mweb_scan_secret = std::move(scan_secret);

    WalletBatch batch(m_storage.WalletDatabaseRef());
    // The key must be held before TopUp runs, since the hardened steps are derived from it. In an
    // encrypted wallet this fails while the wallet is locked, and set-up ends with a throw.
    if (!AddDescriptorKeyWithDB(batch, master_key.key, master_key.key.GetPubKey())) {
        throw WalletWriteError(std::string(__func__) + ": writing descriptor master private key failed");
    }
    if (!batch.StoreDescriptor(IdOf(), m_wallet_descriptor)) {
        throw WalletWriteError(std::string(__func__) + ": writing descriptor failed");
    }
    if (type == OutputType::MWEB) LoadMWEBKeychain();

    // Only a failed database write is fatal here. If TopUp fails for another reason, set-up still
    // completes and the window can be filled by a later call.
    if (!TopUp() && m_storage.WalletDatabaseRef().WriteFailed()) {
        throw WalletWriteError(std::string(__func__) + ": writing the first window failed");
    }
    m_storage.ClearBlankFlag(batch);
    return true;
}

// Extends the window so that at least size destinations lie beyond next_index; zero means the
// configured keypool size. Scripts and pubkeys enter the indexes one position at a time, new xpubs
// go to file and cache, and the record with the new range is written last.
util::Result<void> DescriptorScriptPubKeyMan::TopUp(unsigned int size)
{
    LOCK(m_desc_mutex);
    // A new default manager has nothing to derive until its set-up.
    if (!m_wallet_descriptor.descriptor) return KeypoolRanOut();
    int64_t target = size;
    if (target == 0) target = m_storage.Options().keypool_size;
    // A configured keypool size of zero or less still yields a window of one.
    target = std::max<int64_t>(target, 1);

    int32_t new_range_end;
    if (m_wallet_descriptor.descriptor->IsRanged()) {
        // With next_index 5 and target 10 the wanted end is 15. A range_end of 12 grows to 15,
        // while one of 20 stays, so the window does not shrink. The 64-bit sum is capped before it
        // is narrowed to int32_t.
        const int64_t wanted = std::min<int64_t>(int64_t{m_wallet_descriptor.next_index} + target, std::numeric_limits<int32_t>::max());
        new_range_end = std::max<int32_t>(int32_t(wanted), m_wallet_descriptor.range_end);
    } else {
        // A descriptor without a wildcard has a single position, so its window is fixed at index
        // 0, whatever size was asked for.
        new_range_end = 1;
        m_wallet_descriptor.range_begin = 0;
        m_wallet_descriptor.range_end = 1;
    }

    FlatSigningProvider provider;
    // Empty for a locked wallet. Derivation then depends on cached xpubs, which suffice as long as
    // the steps below the cached parent are unhardened.
    provider.keys = CollectKeys();

    WalletBatch batch(m_storage.WalletDatabaseRef());
    const uint256 id = IdOf();
    // Resumes after the last finished index: with m_max_cached_index 11 and a new end of 15 it
    // derives 12, 13 and 14. An early return leaves the counter at the last finished index, so the
    // next call repeats the interrupted one.
    for (int32_t i = m_max_cached_index + 1; i < new_range_end; ++i) {
        FlatSigningProvider out_keys;
        std::vector<DestinationAddr> scripts;
        DescriptorCache temp_cache;
        // Derive from the cache first; private keys only for what it lacks.
        if (!m_wallet_descriptor.descriptor->ExpandOutputsFromCache(i, m_wallet_descriptor.xpub_cache, scripts, out_keys)) {
            if (!m_wallet_descriptor.descriptor->ExpandOutputs(i, provider, scripts, out_keys, &temp_cache)) return KeypoolRanOut();
        }
        // Plain assignment lets an interrupted index be derived again without conflict.
        for (const DestinationAddr& script : scripts) m_script_index[script] = i;
        // A pubkey that appears at several indexes, such as a fixed key beside a ranged one, keeps
        // the first index it was seen at.
        for (const auto& [key_id, pubkey] : out_keys.pubkeys) m_pubkey_index.emplace(pubkey, i);

        for (const auto& [pos, xpub] : temp_cache.ParentXpubs()) {
            CExtPubKey cached;
            if (m_wallet_descriptor.xpub_cache.LookupParentXpub(pos, cached)) {
                // A different xpub at a known position would mean the same descriptor now derives
                // other addresses, so it stops rather than overwrites.
                if (cached != xpub) throw std::runtime_error(std::string(__func__) + ": New cached parent xpub does not match already cached parent xpub");
                continue;
            }
            // File first, memory second: after a failed write the xpub is still absent from the
            // cache, so a retry derives and writes it again.
            if (auto res = batch.StoreParentXpubCache(xpub, id, pos); !res) return res;
            m_wallet_descriptor.xpub_cache.StoreParentXpub(pos, xpub);
        }
        for (const auto& [pos, derived] : temp_cache.DerivedXpubs()) {
            for (const auto& [der_index, xpub] : derived) {
                CExtPubKey cached;
                if (m_wallet_descriptor.xpub_cache.LookupDerivedXpub(pos, der_index, cached)) {
                    if (cached != xpub) throw std::runtime_error(std::string(__func__) + ": New cached derived xpub does not match already cached derived xpub");
                    continue;
                }
                if (auto res = batch.StoreDerivedXpubCache(xpub, id, pos, der_index); !res) return res;
                m_wallet_descriptor.xpub_cache.StoreDerivedXpub(pos, der_index, xpub);
            }
        }
        ++m_max_cached_index;
    }
    m_wallet_descriptor.range_end = new_range_end;
    // The window in memory is valid either way; a failed write leaves the
    // stored record behind it, which the caller must learn of.
    auto written = batch.StoreDescriptor(id, m_wallet_descriptor);

    // The end is exclusive: a range_end of 1000 goes with 999 as the last cached index. Growth
    // above relies on this to continue without gaps or repeats.
    Assert(m_wallet_descriptor.range_end - 1 == m_max_cached_index);
    NotifyCanGetAddressesChanged();
    return written;
}

// Rebuilds the script and pubkey indexes of a stored window from cached xpubs alone, so it works
// while the wallet is locked. It writes nothing to the database.
void DescriptorScriptPubKeyMan::LoadCache(const DescriptorCache& cache)
{
    LOCK(m_desc_mutex);
    // The caller may pass this manager's own cache, which needs no merging.
    if (&cache != &m_wallet_descriptor.xpub_cache) {
        for (const auto& [pos, xpub] : cache.ParentXpubs()) m_wallet_descriptor.xpub_cache.StoreParentXpub(pos, xpub);
        for (const auto& [pos, derived] : cache.DerivedXpubs()) {
            for (const auto& [der_index, xpub] : derived) m_wallet_descriptor.xpub_cache.StoreDerivedXpub(pos, der_index, xpub);
        }
    }
    for (int32_t i = m_wallet_descriptor.range_begin; i < m_wallet_descriptor.range_end; ++i) {
        FlatSigningProvider out_keys;
        std::vector<DestinationAddr> scripts;
        // Each index in the stored range must be derivable from the cache. A gap means the cache
        // records do not cover the range, and loading stops rather than dropping scripts of the
        // wallet.
        if (!m_wallet_descriptor.descriptor->ExpandOutputsFromCache(i, m_wallet_descriptor.xpub_cache, scripts, out_keys)) {
            throw std::runtime_error("Error: Unable to expand wallet descriptor from cache");
        }
        for (const DestinationAddr& script : scripts) {
            // Unlike TopUp, loading treats a script that is already present as an error. This also
            // catches a second LoadCache over the same window, which would push m_max_cached_index
            // past the range.
            const auto found = m_script_index.find(script);
            if (found != m_script_index.end()) {
                throw std::runtime_error(strprintf("Error: Already loaded script at index %d as being at index %d", i, found->second));
            }
            m_script_index.emplace(script, i);
        }
        for (const auto& [key_id, pubkey] : out_keys.pubkeys) m_pubkey_index.emplace(pubkey, i);
        // Counts up in step with the loop, so that TopUp later continues right after the loaded
        // window.
        ++m_max_cached_index;
    }
}

// --- handing out destinations ----------------------------------------------

bool DescriptorScriptPubKeyMan::GetNewDestination(OutputType type, CTxDestination& dest, std::string& error)
{
    // Refills before handing out: with a keypool size of 1000 and next_index 1 the window reaches
    // 1001 before index 1 is given away.
    return HandOutDestination(type, dest, error, /*top_up=*/true);
}

bool DescriptorScriptPubKeyMan::TakeStoredDestination(OutputType type, CTxDestination& dest, std::string& error)
{
    return HandOutDestination(type, dest, error, /*top_up=*/false);
}

// Expands next_index from the cache, advances it and writes the record before the destination
// reaches the caller. dest is assigned on success only.
bool DescriptorScriptPubKeyMan::HandOutDestination(OutputType type, CTxDestination& dest, std::string& error, bool top_up)
{
    if (!CanHandOutAddresses(type == OutputType::MWEB ? KeyPurpose::MWEB : KeyPurpose::EXTERNAL)) {
        error = "No addresses available";
        return false;
    }
    LOCK(m_desc_mutex);
    // CanHandOutAddresses saw a single-type descriptor; one without an address type is refused here.
    const std::optional<OutputType> desc_addr_type = m_wallet_descriptor.descriptor->GetOutputType();
    if (!desc_addr_type) {
        error = "Error: this descriptor gives no address type";
        return false;
    }
    // A mismatch is a mistake of the calling code and not a state of the wallet, so it throws
    // instead of filling error.
    if (type != *desc_addr_type) throw std::runtime_error(std::string(__func__) + ": Types are inconsistent");

    // A window that could not grow may still hold a destination; a failed write ends here.
    if (top_up) {
        if (auto res = TopUp(); !res && IsWalletWriteFailure(res.error())) {
            error = res.error().translated;
            return false;
        }
    }
    // Without the top-up a destination already in the window goes out as is
    // (the caller refills later); an exhausted window grows first.
    if (m_wallet_descriptor.next_index >= m_wallet_descriptor.range_end) {
        if (auto res = TopUp(); !res) {
            error = IsWalletWriteFailure(res.error()) ? res.error().translated : "Error: Keypool ran out, please call keypoolrefill first";
            return false;
        }
    }

    std::vector<DestinationAddr> scripts;
    FlatSigningProvider out_keys;
    if (!m_wallet_descriptor.descriptor->ExpandOutputsFromCache(m_wallet_descriptor.next_index, m_wallet_descriptor.xpub_cache, scripts, out_keys) || scripts.empty()) {
        error = "Error: Keypool ran out, please call keypoolrefill first";
        return false;
    }
    const std::optional<OutputType> out_type = m_wallet_descriptor.descriptor->GetOutputType();
    if (!out_type || *out_type != type) {
        throw std::runtime_error(std::string(__func__) + ": Types are inconsistent. Stored type does not match type of newly generated address");
    }
    CTxDestination out;
    scripts[0].ToDestination(out);

    // Advanced before the write so the record carries the new value: after index 7 is handed out
    // it says 8, and a restart does not give 7 out again.
    ++m_wallet_descriptor.next_index;
    if (auto res = StoreDescriptorRecord(); !res) {
        // Hand out nothing that the file would not remember as handed out.
        --m_wallet_descriptor.next_index;
        error = res.error().translated;
        return false;
    }
    dest = out;
    return true;
}

size_t DescriptorScriptPubKeyMan::PoolDestinationCount(OutputType type, bool /*internal*/) const
{
    LOCK(m_desc_mutex);
    if (!m_wallet_descriptor.descriptor || m_wallet_descriptor.descriptor->GetOutputType() != type) return 0;
    // Widened to 64 bits and floored at zero, so the result cannot wrap when converted to size_t.
    return size_t(std::max<int64_t>(int64_t{m_wallet_descriptor.range_end} - m_wallet_descriptor.next_index, 0));
}

bool DescriptorScriptPubKeyMan::ReserveNewDestination(OutputType type, bool /*internal*/, CTxDestination& address, int64_t& index, CKeyPool& /*keypool*/)
{
    // Held across the whole call, so no other thread can move next_index between handing out the
    // destination and reading its index below.
    LOCK(m_desc_mutex);
    std::string error;
    // The reservation tops the window up itself when it must.
    const bool result = TakeStoredDestination(type, address, error);
    index = m_wallet_descriptor.next_index - 1;
    return result;
}

void DescriptorScriptPubKeyMan::ReleaseDestination(int64_t index, KeyPurpose /*purpose*/, const CTxDestination& /*addr*/)
{
    LOCK(m_desc_mutex);
    // Only the most recent index can go back. With 5 and 6 reserved and next_index 7, releasing 6
    // gives 6, but releasing 5 changes nothing, because stepping back over 6 would hand it out
    // twice.
    if (m_wallet_descriptor.next_index - 1 == index) --m_wallet_descriptor.next_index;
    // Only the index of a destination never used goes back: a record left ahead of it skips one index at most.
    util::IgnoreResult(StoreDescriptorRecord());
    NotifyCanGetAddressesChanged();
}

// Called with a script that has been seen in use. It moves next_index past that script, then
// refills the window so that later scripts are recognised too.
void DescriptorScriptPubKeyMan::MarkUnusedAddresses(const DestinationAddr& script)
{
    LOCK(m_desc_mutex);
    if (IsMine(script) == OWN_NONE) return;
    const int32_t index = m_script_index[script];
    if (index >= m_wallet_descriptor.next_index) {
        LogWithName("%s: Detected a used keypool item at index %d, mark all keypool items up to this item as used\n", __func__, index);
        // With next_index 3 and a script at index 8 this becomes 9, so 3 to 7 are skipped and not
        // handed out later. The TopUp below saves the new value along with the range.
        m_wallet_descriptor.next_index = index + 1;
    }
    if (!TopUp()) {
        LogWithName("%s: Topping up keypool failed (locked wallet)\n", __func__);
    }
}

// --- simple answers ---------------------------------------------------------

isminetype DescriptorScriptPubKeyMan::IsMine(const DestinationAddr& script) const
{
    LOCK(m_desc_mutex);
    // Ownership means being in the derived window; whether the private key is held plays no part.
    // A script beyond range_end is not recognised until TopUp reaches it.
    return m_script_index.count(script) > 0 ? OWN_SPENDABLE : OWN_NONE;
}

bool DescriptorScriptPubKeyMan::HasHDSeed() const
{
    LOCK(m_desc_mutex);
    // Reports a ranged descriptor; it does not check that private keys are held.
    return m_wallet_descriptor.descriptor && m_wallet_descriptor.descriptor->IsRanged();
}

bool DescriptorScriptPubKeyMan::CanHandOutAddresses(KeyPurpose /*purpose*/) const
{
    LOCK(m_desc_mutex);
    const auto& desc = m_wallet_descriptor.descriptor;
    // With private keys an exhausted window can still be extended, so their presence is enough.
    // Without them at least one derived destination must be left.
    return desc && desc->IsSingleType() && desc->IsRanged() &&
           (HoldsPrivateKeys() || m_wallet_descriptor.next_index < m_wallet_descriptor.range_end);
}

bool DescriptorScriptPubKeyMan::HoldsPrivateKeys() const
{
    LOCK(m_desc_mutex);
    return !m_plain_keys.empty() || !m_sealed_keys.empty();
}

int64_t DescriptorScriptPubKeyMan::OldestPoolKeyTime() const
{
    return 0;
}

size_t DescriptorScriptPubKeyMan::CountExternalPoolKeys() const
{
    LOCK(m_desc_mutex);
    // The change side reports zero, so its entries are not counted as receiving ones.
    return m_change_side ? 0 : KeyPoolEntryCount();
}

unsigned int DescriptorScriptPubKeyMan::KeyPoolEntryCount() const
{
    LOCK(m_desc_mutex);
    return unsigned(m_wallet_descriptor.range_end - m_wallet_descriptor.next_index);
}

int64_t DescriptorScriptPubKeyMan::EarliestKeyTime() const
{
    LOCK(m_desc_mutex);
    // One creation time covers the whole descriptor; individual keys have none of their own.
    return int64_t(m_wallet_descriptor.created_at);
}

bool DescriptorScriptPubKeyMan::CanSolveScript(const DestinationAddr& script, SignatureData& /*sigdata*/) const
{
    return IsMine(script) != OWN_NONE;
}

void DescriptorScriptPubKeyMan::SetInternalFlag(bool internal)
{
    LOCK(m_desc_mutex);
    m_change_side = internal;
}

// --- private keys -------------------------------------------------------------

bool DescriptorScriptPubKeyMan::CheckDecryptionKey(const CKeyingMaterial& master_key, bool /*accept_no_keys*/)
{
    LOCK(m_desc_mutex);
    // Plain keys mean this manager is not encrypted, so no master key can be the right one.
    if (!m_plain_keys.empty()) return false;

    bool keys_pass = false;
    bool keys_fail = false;
    for (const auto& [key_id, sealed] : m_sealed_keys) {
        const auto& [pubkey, crypted_secret] = sealed;
        CKey key;
        if (!DecryptPrivateKey(master_key, crypted_secret, pubkey, key)) {
            keys_fail = true;
            break;
        }
        keys_pass = true;
        // Once a full pass has succeeded, one decrypted key is proof enough and later unlocks skip
        // the rest.
        if (m_all_keys_checked) break;
    }
    // A wrong passphrase already fails on the first key. A failure after a success therefore
    // points to damaged data, which must not be reported as a wrong passphrase.
    if (keys_pass && keys_fail) {
        LogWithName("The wallet is probably corrupted: Some keys decrypt but not all.\n");
        throw std::runtime_error("Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }
    if (keys_fail) return false;
    m_all_keys_checked = true;
    return true;
}

// Seals each plain key and writes it through the caller's batch. It refuses when sealed keys
// exist, so keys are not encrypted a second time.
bool DescriptorScriptPubKeyMan::EncryptKeys(const CKeyingMaterial& master_key, WalletBatch* batch)
{
    LOCK(m_desc_mutex);
    if (!m_sealed_keys.empty()) return false;

    const uint256 id = IdOf();
    for (const auto& [key_id, key] : m_plain_keys) {
        const CPubKey pubkey = key.GetPubKey();
        std::vector<unsigned char> crypted_secret;
        if (!EncryptPrivateKey(master_key, key, pubkey, crypted_secret)) return false;
        m_sealed_keys[pubkey.GetID()] = {pubkey, crypted_secret};
        if (!batch->StoreDescriptorKeyRecord(id, pubkey, crypted_secret)) {
            // The caller aborts its transaction: keep the plain keys and no half-sealed set.
            m_sealed_keys.clear();
            return false;
        }
    }
    // Dropped only after each key has been sealed and its record written; before this point they
    // are the only usable copy.
    m_plain_keys.clear();
    return true;
}

util::Result<void> DescriptorScriptPubKeyMan::AddDescriptorKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey)
{
    AssertLockHeld(m_desc_mutex);
    Assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    // A key held already is stored already; its record is never rewritten.
    if (m_plain_keys.count(pubkey.GetID()) || m_sealed_keys.count(pubkey.GetID())) return {};

    if (m_storage.HasMasterKeys()) {
        // The master key material is at hand only while the wallet is unlocked, so a key cannot be
        // sealed before that.
        if (m_storage.IsWalletLocked()) return util::Error{TranslateText("Error: Please enter the wallet passphrase with walletpassphrase first.")};
        std::vector<unsigned char> crypted_secret;
        if (!EncryptPrivateKey(m_storage.MasterKeyMaterial(), key, pubkey, crypted_secret)) return util::Error{TranslateText("Error: Failed to encrypt the private key")};
        m_sealed_keys[pubkey.GetID()] = {pubkey, crypted_secret};
        return batch.StoreDescriptorKeyRecord(IdOf(), pubkey, crypted_secret);
    }
    // Never a plain key beside encrypted ones.
    if (!m_sealed_keys.empty()) return util::Error{TranslateText("Error: a plain key cannot join encrypted ones")};
    m_plain_keys[pubkey.GetID()] = key;
    return batch.StoreDescriptorKey(IdOf(), pubkey, key.GetPrivKey());
}

void DescriptorScriptPubKeyMan::AddDescriptorKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(m_desc_mutex);
    WalletBatch batch(m_storage.WalletDatabaseRef());
    if (!AddDescriptorKeyWithDB(batch, key, pubkey)) {
        throw WalletWriteError(std::string(__func__) + ": writing descriptor private key failed");
    }
}

// Copies the keys whose ids appear in keys from another manager of the same descriptor, plain or
// sealed as they are held there. The CKey values passed in are not used, and nothing is written,
// since the records exist under the shared id.
void DescriptorScriptPubKeyMan::AdoptStoredKeys(const DescriptorScriptPubKeyMan& same_descriptor, const std::map<CKeyID, CKey>& keys)
{
    PlainKeyMap plain;
    SealedKeyMap sealed;
    {
        // The other manager's lock is released before this one's is taken. Holding both could
        // deadlock if two managers adopted from each other at once.
        LOCK(same_descriptor.m_desc_mutex);
        for (const auto& [key_id, key] : keys) {
            if (const auto it = same_descriptor.m_plain_keys.find(key_id); it != same_descriptor.m_plain_keys.end()) plain.insert(*it);
            if (const auto it = same_descriptor.m_sealed_keys.find(key_id); it != same_descriptor.m_sealed_keys.end()) sealed.insert(*it);
        }
    }
    LOCK(m_desc_mutex);
    m_plain_keys.insert(plain.begin(), plain.end());
    m_sealed_keys.insert(sealed.begin(), sealed.end());
}

bool DescriptorScriptPubKeyMan::LoadPlainKey(const CKeyID& key_id, const CKey& key)
{
    LOCK(m_desc_mutex);
    m_plain_keys[key_id] = key;
    return true;
}

bool DescriptorScriptPubKeyMan::LoadSealedKey(const CKeyID& key_id, const CPubKey& pubkey, const std::vector<unsigned char>& crypted_key)
{
    LOCK(m_desc_mutex);
    // Plain and sealed keys must not be mixed, so a sealed record is refused once a plain key is
    // loaded.
    if (!m_plain_keys.empty()) return false;
    m_sealed_keys[key_id] = {pubkey, crypted_key};
    return true;
}

DescriptorScriptPubKeyMan::PlainKeyMap DescriptorScriptPubKeyMan::CollectKeys() const
{
    AssertLockHeld(m_desc_mutex);
    if (m_storage.HasMasterKeys() && !m_storage.IsWalletLocked()) {
        PlainKeyMap keys;
        for (const auto& [key_id, sealed] : m_sealed_keys) {
            const auto& [pubkey, crypted_secret] = sealed;
            CKey key;
            DecryptPrivateKey(m_storage.MasterKeyMaterial(), crypted_secret, pubkey, key);
            keys[pubkey.GetID()] = key;
        }
        return keys;
    }
    // Also reached when an encrypted wallet is locked; the map is then empty, and callers get
    // public data only.
    return m_plain_keys;
}

// --- signing ---------------------------------------------------------------------

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::ProviderForIndex(int32_t index, bool include_private) const
{
    LOCK(m_desc_mutex);
    auto out_keys = std::make_unique<FlatSigningProvider>();
    const auto expanded = m_expanded_indexes.find(index);
    if (expanded != m_expanded_indexes.end()) {
        *out_keys = expanded->second;
    } else {
        std::vector<DestinationAddr> scripts;
        if (!m_wallet_descriptor.descriptor->ExpandOutputsFromCache(index, m_wallet_descriptor.xpub_cache, scripts, *out_keys)) return nullptr;
        // Cached before private keys are added below, so the stored expansion holds no secrets
        // from CollectKeys. The caller gets its own copy.
        m_expanded_indexes.emplace(index, *out_keys);
    }

    if (include_private && HoldsPrivateKeys()) {
        FlatSigningProvider master_provider;
        master_provider.keys = CollectKeys();
        // Turns the descriptor's stored keys into the private keys of this one index. In a locked
        // wallet there is nothing to add and the provider stays public.
        m_wallet_descriptor.descriptor->ExpandPrivateKeys(index, master_provider, *out_keys);
    }
    return out_keys;
}

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::ProviderForScript(const DestinationAddr& script, bool include_private) const
{
    LOCK(m_desc_mutex);
    const auto it = m_script_index.find(script);
    // A null provider means the script is outside this manager's window, and callers use that to
    // pass over it.
    if (it == m_script_index.end()) return nullptr;
    return ProviderForIndex(it->second, include_private);
}

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::ProviderForPubKey(const CPubKey& pubkey) const
{
    LOCK(m_desc_mutex);
    const auto it = m_pubkey_index.find(pubkey);
    if (it == m_pubkey_index.end()) return nullptr;
    // Private keys are included whenever available, so a caller that must not sign has to hide
    // them itself.
    return ProviderForIndex(it->second, true);
}

std::unique_ptr<SigningProvider> DescriptorScriptPubKeyMan::MakeSolvingProvider(const DestinationAddr& script) const
{
    // MWEB outputs get no provider from here; callers have to handle null.
    if (script.IsMWEB()) return nullptr;
    return ProviderForScript(script, false);
}

bool DescriptorScriptPubKeyMan::SignInputs(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash, std::map<int, std::string>& input_errors) const
{
    FlatSigningProvider keys;
    for (const auto& [outpoint, coin] : coins) {
        const std::unique_ptr<FlatSigningProvider> coin_keys = ProviderForScript(DestinationAddr(coin.out.scriptPubKey), true);
        // Coins of other managers add no keys, yet they stay in the map given to SignAllInputs.
        if (!coin_keys) continue;
        keys = keys.MergeWith(*coin_keys);
    }
    return SignAllInputs(tx, &keys, coins, sighash, input_errors);
}

SigningResult DescriptorScriptPubKeyMan::SignMessageForDestination(const std::string& message, const PKHash& pkhash, std::string& str_sig) const
{
    // The lookup is by the P2PKH script of the hash. A key whose descriptor yields only witness
    // scripts is therefore not found, and the answer is KEY_UNAVAILABLE.
    const std::unique_ptr<FlatSigningProvider> keys = ProviderForScript(DestinationAddr(ScriptForDestination(pkhash)), true);
    if (!keys) return SigningResult::KEY_UNAVAILABLE;

    CKey key;
    // Fails as well when the script is known but its private key is not at hand, as in a locked
    // wallet.
    if (!keys->LookupKey(KeyIdFromKeyHash(pkhash), key)) return SigningResult::KEY_UNAVAILABLE;
    if (!SignTextMessage(key, message, str_sig)) return SigningResult::SIGN_FAILED;
    return SigningResult::NO_ERROR;
}

std::unique_ptr<CKeyMetadata> DescriptorScriptPubKeyMan::FindKeyMetadata(const CTxDestination& dest) const
{
    const std::unique_ptr<FlatSigningProvider> provider = ProviderForScript(DestinationAddr(ScriptForDestination(dest)), false);
    if (!provider) return nullptr;
    KeyOriginInfo origin;
    if (!provider->LookupKeyOrigin(KeyIdForDestination(*provider, dest), origin)) return nullptr;

    LOCK(m_desc_mutex);
    auto meta = std::make_unique<CKeyMetadata>();
    meta->nVersion = CKeyMetadata::VERSION_WITH_MWEB_INDEX;
    // This is the descriptor's creation time, so keys at different indexes report the same value.
    meta->nCreated = int64_t(m_wallet_descriptor.created_at);
    meta->origin = origin;
    meta->fHasOrigin = true;
    return meta;
}

// Adds what this manager knows to each unfinished input, signatures included if sign is set, then
// key data to the outputs. An error returned midway leaves the earlier inputs already filled in.
TransactionError DescriptorScriptPubKeyMan::FillPartialTransaction(PartiallySignedTransaction& psbt, int sighash_type, bool sign, bool bip32derivs, int* n_signed) const
{
    if (n_signed) *n_signed = 0;
    if (!psbt.unsigned_tx) return TransactionError::INVALID_PSBT;
    const CMutableTransaction& tx = *psbt.unsigned_tx;

    for (unsigned int i = 0; i < tx.vin.size() && i < psbt.inputs.size(); ++i) {
        const PSBTInputData& input = psbt.inputs.at(i);
        if (PSBTInputHasFinalData(input)) continue;
        // Zero means the input states no type. Otherwise it must equal the requested one: an input
        // marked 3 is refused when 1 is asked for.
        if (sign && input.sighash_type > 0 && input.sighash_type != sighash_type) return TransactionError::SIGHASH_MISMATCH;

        CScript script;
        if (!input.witness_utxo.IsNull()) {
            script = input.witness_utxo.scriptPubKey;
        } else if (input.non_witness_utxo) {
            // The previous transaction comes with the PSBT, so the output number has to be checked
            // against it before indexing.
            if (tx.vin[i].prevout.n >= input.non_witness_utxo->vout.size()) return TransactionError::MISSING_INPUTS;
            script = input.non_witness_utxo->vout[tx.vin[i].prevout.n].scriptPubKey;
        } else {
            // Without the spent output there is no script to look up; the input is left as it is
            // and not counted in n_signed.
            continue;
        }

        FlatSigningProvider keys;
        if (std::unique_ptr<FlatSigningProvider> script_keys = ProviderForScript(DestinationAddr(script), sign)) {
            keys = keys.MergeWith(*script_keys);
        } else {
            // A script outside the window can still involve one of this manager's keys, for
            // example in a multisig with others. The pubkeys listed in the input are then tried
            // one by one.
            for (const auto& [pubkey, origin] : input.bip32_paths) {
                if (std::unique_ptr<FlatSigningProvider> pk_keys = ProviderForPubKey(pubkey)) keys = keys.MergeWith(*pk_keys);
            }
        }

        // ProviderForPubKey brings private keys even when sign is false, so the wrapper has to
        // hide them in that case. It likewise hides key origins unless bip32derivs is set.
        SignPSBTInputAt(HidingSigningProvider(&keys, !sign, !bip32derivs), psbt, int(i), sighash_type);

        // When signing, only inputs that are now final count, so a partly signed multisig does
        // not. Without signing, each input that got this far counts.
        if (n_signed && (PSBTInputHasFinalData(psbt.inputs.at(i)) || !sign)) ++*n_signed;
    }

    for (unsigned int i = 0; i < tx.vout.size() && i < psbt.outputs.size(); ++i) {
        const std::unique_ptr<SigningProvider> keys = MakeSolvingProvider(DestinationAddr(tx.vout.at(i).scriptPubKey));
        if (!keys) continue;
        // Outputs need public data only, so private keys are hidden whatever sign says. Outputs
        // that are not this manager's are skipped above.
        FillPSBTOutputData(HidingSigningProvider(keys.get(), true, !bip32derivs), psbt, int(i));
    }
    return TransactionError::OK;
}

} // namespace wallet
