/*
 * Signs message hashes with Schnorr signatures and verifies them singly or in batches. Both ways
 * of verifying consult one shared cache before doing curve work and add to it after a success, so
 * a signature accepted by one is known to the other. Failures are not cached and are checked
 * afresh each time.
 */
#include <mw/crypto/Schnorr.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/ConversionUtil.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/exceptions/CryptoException.h>

namespace {
constexpr size_t SCRATCH_SPACE_SIZE = 256 * 1024 * 1024;

bool IsCached(const SignedMessage& message)
{
    return g_verified_signature_cache.Write()->Contains(message);
}

// Call this after a successful verification and at no other time: an entry makes later checks of
// the same message, key and signature return true without looking at the signature.
void Remember(const SignedMessage& message)
{
    g_verified_signature_cache.Write()->Put(message, true);
}
} // namespace

Signature Schnorr::Sign(const SecretKey& secretKey, const mw::Hash& message)
{
    zkp_schnorrsig signature;
    int result;
    {
        // ctx is a raw pointer obtained through this writer, so signing has to finish inside the
        // block. The error check and conversion run after access is released.
        Writer<Context> context = SCHNORR_CONTEXT.Write();
        zkp_context* ctx = context->Randomized();
        result = zkp_schnorrsig_sign(ctx, &signature, nullptr, message.data(), secretKey.data(), nullptr, nullptr);
    }
    if (result != 1) throw CryptoException("Failed to sign message.", "Sign");
    return ToSignature(signature);
}

SignedMessage Schnorr::SignMessage(const SecretKey& secretKey, const mw::Hash& message)
{
    PublicKey publicKey = PublicKeyFromSecret(secretKey);
    Signature signature = Sign(secretKey, message);
    return SignedMessage(message, std::move(publicKey), std::move(signature));
}

// Returns one verdict for the whole list. Of five messages with two cached, three are verified; if
// one of those is bad the answer is false, without telling which, and none of the three is
// remembered. An empty list counts as verified.
bool Schnorr::VerifySignedMessages(const std::vector<SignedMessage>& signedMessages)
{
    if (signedMessages.empty()) return true;

    std::vector<SignedMessage> unverified;
    std::vector<secp256k1_pubkey> pubkeys;
    std::vector<zkp_schnorrsig> signatures;
    std::vector<const unsigned char*> messages;
    for (const SignedMessage& signedMessage : signedMessages) {
        if (IsCached(signedMessage)) continue;
        unverified.push_back(signedMessage);
        pubkeys.push_back(ToSecp256k1(signedMessage.GetPublicKey()));
        signatures.push_back(ToSecp256k1(signedMessage.GetSignature()));
        messages.push_back(signedMessage.GetMsgHash().data());
    }
    if (unverified.empty()) return true;

    // Pointers are collected in a second pass, once signatures and pubkeys have stopped growing; a
    // push_back that reallocates would leave earlier pointers dangling.
    std::vector<const zkp_schnorrsig*> signature_refs;
    std::vector<const secp256k1_pubkey*> pubkey_refs;
    signature_refs.reserve(signatures.size());
    pubkey_refs.reserve(pubkeys.size());
    for (size_t i = 0; i < unverified.size(); ++i) {
        signature_refs.push_back(&signatures[i]);
        pubkey_refs.push_back(&pubkeys[i]);
    }

    zkp_scratch_space* scratch = zkp_scratch_space_create(SCHNORR_CONTEXT.Read()->Get(), SCRATCH_SPACE_SIZE);
    const int result = zkp_schnorrsig_verify_batch(SCHNORR_CONTEXT.Read()->Get(), scratch, signature_refs.data(),
                                                   messages.data(), pubkey_refs.data(), unverified.size());
    zkp_scratch_space_destroy(scratch);

    if (result != 1) return false;
    for (const SignedMessage& signedMessage : unverified) Remember(signedMessage);
    return true;
}

bool Schnorr::VerifySchnorrSignature(const Signature& signature, const PublicKey& publicKey, const mw::Hash& message)
{
    const SignedMessage signedMessage(message, publicKey, signature);
    if (IsCached(signedMessage)) return true;

    const secp256k1_pubkey parsed = ToSecp256k1(publicKey);
    // The same key is passed as the signer's key and as the total key, since there is a single
    // signer.
    const int result = zkp_aggsig_verify_single(SCHNORR_CONTEXT.Read()->Get(), signature.data(), message.data(), nullptr,
                                                &parsed, &parsed, nullptr, 0);
    if (result != 1) return false;
    Remember(signedMessage);
    return true;
}
