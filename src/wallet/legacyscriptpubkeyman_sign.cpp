// The legacy key manager: ownership of scripts and signing.
#include <wallet/legacyscriptpubkeyman.h>

#include <crypto/common.h>
#include <crypto/ripemd160.h>
#include <hash.h>
#include <key_io.h>
#include <logging.h>
#include <mw/crypto/PublicKeys.h>
#include <psbt.h>
#include <random.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <support/cleanse.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>

#include <secp256k1.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace wallet {

// ---------------------------------------------------------------------------
// Ownership and signing

OwnershipResult ClassifyOwnership(const LegacyScriptPubKeyMan& keystore, const CScript& scriptPubKey, NestingLevel level, bool recurse)
{
    std::vector<std::vector<unsigned char>> solutions;
    const TxoutType type = ClassifyScript(scriptPubKey, solutions);
    OwnershipResult ret = OwnershipResult::NOT_OWNED;

    switch (type) {
    case TxoutType::NONSTANDARD:
    case TxoutType::NULL_DATA:
    case TxoutType::WITNESS_UNKNOWN:
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_MWEB_PEGIN:
    case TxoutType::WITNESS_MWEB_HOGADDR:
        break;
    case TxoutType::PUBKEY: {
        if (level == NestingLevel::IN_WITNESS_V0 && solutions[0].size() != CPubKey::COMPRESSED_SIZE) return OwnershipResult::INVALID;
        const CKeyID id = CPubKey(solutions[0]).GetID();
        if (keystore.HasKey(id)) ret = std::max(ret, OwnershipResult::SPENDABLE);
        break;
    }
    case TxoutType::WITNESS_V0_KEYHASH: {
        if (level == NestingLevel::IN_WITNESS_V0) return OwnershipResult::INVALID;
        if (level == NestingLevel::TOP_LEVEL && !keystore.HasScript(ScriptId(CScript() << OP_0 << solutions[0]))) {
            // A witness program whose script was never learned is not counted.
            break;
        }
        ret = std::max(ret, ClassifyOwnership(keystore, ScriptForDestination(PKHash(uint160(solutions[0]))), NestingLevel::IN_WITNESS_V0, recurse));
        break;
    }
    case TxoutType::PUBKEYHASH: {
        const CKeyID id{uint160(solutions[0])};
        if (level == NestingLevel::IN_WITNESS_V0) {
            CPubKey pubkey;
            if (keystore.LookupPubKey(id, pubkey) && !pubkey.IsCompressed()) return OwnershipResult::INVALID;
        }
        if (keystore.HasKey(id)) ret = std::max(ret, OwnershipResult::SPENDABLE);
        break;
    }
    case TxoutType::SCRIPTHASH: {
        if (level != NestingLevel::TOP_LEVEL) return OwnershipResult::INVALID;
        CScript subscript;
        if (keystore.LookupScript(ScriptId(uint160(solutions[0])), subscript)) {
            ret = std::max(ret, recurse ? ClassifyOwnership(keystore, subscript, NestingLevel::IN_P2SH, recurse) : OwnershipResult::SPENDABLE);
        }
        break;
    }
    case TxoutType::WITNESS_V0_SCRIPTHASH: {
        if (level == NestingLevel::IN_WITNESS_V0) return OwnershipResult::INVALID;
        if (level == NestingLevel::TOP_LEVEL && !keystore.HasScript(ScriptId(CScript() << OP_0 << solutions[0]))) break;
        uint160 hash;
        CDigestRIPEMD160().Write(solutions[0].data(), solutions[0].size()).Finish(hash.begin());
        CScript subscript;
        if (keystore.LookupScript(ScriptId(hash), subscript)) {
            ret = std::max(ret, recurse ? ClassifyOwnership(keystore, subscript, NestingLevel::IN_WITNESS_V0, recurse) : OwnershipResult::SPENDABLE);
        }
        break;
    }
    case TxoutType::MULTISIG: {
        // Bare multisig outputs are never owned, only watched.
        if (level == NestingLevel::TOP_LEVEL) break;
        const std::vector<std::vector<unsigned char>> keys(solutions.begin() + 1, solutions.begin() + solutions.size() - 1);
        if (level == NestingLevel::IN_WITNESS_V0) {
            for (const auto& key : keys) {
                if (key.size() != CPubKey::COMPRESSED_SIZE) return OwnershipResult::INVALID;
            }
        }
        const bool all = std::all_of(keys.begin(), keys.end(), [&](const std::vector<unsigned char>& key) {
            return keystore.HasKey(CPubKey(key).GetID());
        });
        if (all) ret = std::max(ret, OwnershipResult::SPENDABLE);
        break;
    }
    }

    if (ret == OwnershipResult::NOT_OWNED && keystore.IsWatchedScript(scriptPubKey)) ret = OwnershipResult::WATCHED;
    return ret;
}

void LegacyScriptPubKeyMan::OwnershipMayChange(bool removed)
{
    AssertLockHeld(m_key_store_mutex);
    ++m_ownership_generation;
    if (removed) {
        ++m_removals;
        m_found_ownership.clear();
    }
}

isminetype LegacyScriptPubKeyMan::IsMine(const DestinationAddr& address) const
{
    if (address.IsMWEB()) {
        const StealthAddress& stealth = address.GetMWEBAddress();
        const SecretKey scan_secret = CurrentScanSecret();
        if (scan_secret.IsNull()) return OWN_NONE;
        try {
            if (PublicKeyTimesScalar(stealth.B(), scan_secret) != stealth.A()) return OWN_NONE;
        } catch (const std::exception&) {
            // A spend key that is not a curve point belongs to nobody.
            return OWN_NONE;
        }
        return HasKey(CKeyID(Hash160(stealth.B().vec()))) ? OWN_SPENDABLE : OWN_NONE;
    }
    const CScript& script = address.GetScript();
    LOCK(m_key_store_mutex);
    const auto found = m_found_ownership.find(script);
    if (found != m_found_ownership.end() &&
        (found->second.mine == OWN_SPENDABLE || found->second.generation == m_ownership_generation)) {
        return found->second.mine;
    }
    isminetype mine = OWN_NONE;
    switch (ClassifyOwnership(*this, script, NestingLevel::TOP_LEVEL, true)) {
    case OwnershipResult::INVALID:
    case OwnershipResult::NOT_OWNED: mine = OWN_NONE; break;
    case OwnershipResult::WATCHED: mine = OWN_WATCH_ONLY; break;
    case OwnershipResult::SPENDABLE: mine = OWN_SPENDABLE; break;
    }
    // Scripts of others are not kept: there is no end to them.
    if (mine != OWN_NONE) m_found_ownership.insert_or_assign(script, FoundOwnership{mine, m_ownership_generation});
    return mine;
}

bool LegacyScriptPubKeyMan::CanSolveScript(const DestinationAddr& address, SignatureData& sigdata) const
{
    if (address.IsMWEB()) return IsMine(address) == OWN_SPENDABLE;
    const CScript& script = address.GetScript();
    const OwnershipResult own = ClassifyOwnership(*this, script, NestingLevel::TOP_LEVEL, false);
    if (own == OwnershipResult::WATCHED || own == OwnershipResult::SPENDABLE) return true;

    // Try a dummy solution and see whether any key it asked for is ours.
    ProduceScriptSignature(*this, g_dummy_signature_creator, script, sigdata);
    if (sigdata.signatures.empty()) return false;
    for (const auto& entry : sigdata.signatures) {
        if (HasKey(entry.first)) return true;
    }
    return false;
}

std::unique_ptr<SigningProvider> LegacyScriptPubKeyMan::MakeSolvingProvider(const DestinationAddr&) const
{
    return std::make_unique<LegacySigningProvider>(*this);
}

bool LegacyScriptPubKeyMan::SignInputs(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash, std::map<int, std::string>& input_errors) const
{
    return SignAllInputs(tx, this, coins, sighash, input_errors);
}

SigningResult LegacyScriptPubKeyMan::SignMessageForDestination(const std::string& message, const PKHash& pkhash, std::string& str_sig) const
{
    CKey key;
    if (!LookupKey(KeyIdFromKeyHash(pkhash), key)) return SigningResult::KEY_UNAVAILABLE;
    if (SignTextMessage(key, message, str_sig)) return SigningResult::NO_ERROR;
    return SigningResult::SIGN_FAILED;
}

TransactionError LegacyScriptPubKeyMan::FillPartialTransaction(PartiallySignedTransaction& psbtx, int sighash_type, bool sign, bool bip32derivs, int* n_signed) const
{
    if (n_signed) *n_signed = 0;
    CHECK_NONFATAL(psbtx.unsigned_tx.has_value());
    const CMutableTransaction& tx = *psbtx.unsigned_tx;
    for (unsigned int i = 0; i < tx.vin.size(); ++i) {
        PSBTInputData& input = psbtx.inputs.at(i);
        if (PSBTInputHasFinalData(input)) continue;
        if (sign && input.sighash_type > 0 && input.sighash_type != sighash_type) {
            return TransactionError::SIGHASH_MISMATCH;
        }
        if (input.non_witness_utxo) {
            if (tx.vin[i].prevout.n >= input.non_witness_utxo->vout.size()) return TransactionError::MISSING_INPUTS;
        } else if (input.witness_utxo.IsNull()) {
            // Nothing is known about the spent output; leave the input alone.
            continue;
        }
        const HidingSigningProvider provider(this, !sign, !bip32derivs);
        SignPSBTInputAt(provider, psbtx, i, sighash_type);
        if (n_signed && (PSBTInputHasFinalData(input) || !sign)) ++(*n_signed);
    }
    for (unsigned int i = 0; i < psbtx.outputs.size(); ++i) {
        const HidingSigningProvider provider(this, true, !bip32derivs);
        FillPSBTOutputData(provider, psbtx, i);
    }
    return TransactionError::OK;
}

uint256 LegacyScriptPubKeyMan::ManagerId() const
{
    return uint256::ONE;
}

void LegacyScriptPubKeyMan::SetInternalFlag(bool) {}

} // namespace wallet
