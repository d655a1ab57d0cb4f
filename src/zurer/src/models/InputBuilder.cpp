/*
 * Builds signed inputs and recovers from a finished input what its signature must verify against.
 * Both directions hash the same fields through InputMessage and the same key pair through
 * KeyTweak, so a change to the signing side has to be mirrored in InputSignedMessage.
 */
#include <mw/models/tx/InputBuilder.h>

#include <mw/common/Streams.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Schnorr.h>
#include <mw/crypto/SecretKeys.h>
#include <mw/exceptions/CryptoException.h>

namespace {

// h = BLAKE3(Ki || Ko)
SecretKey KeyTweak(const PublicKey& input_pubkey, const PublicKey& output_pubkey)
{
    return SecretKey(Blake3Hasher().Append(input_pubkey.GetBigInt()).Append(output_pubkey.GetBigInt()).hash());
}

mw::Hash InputMessage(uint8_t features, const mw::Hash& output_id, const std::vector<uint8_t>& extra_data)
{
    Blake3Hasher hasher;
    mw::ser::WriteU8(hasher, features);
    output_id.Serialize(hasher);
    // The features byte is already in the hash, so it also commits to whether extra data follows.
    if (features & static_cast<uint8_t>(InputFeature::ExtraData)) mw::ser::WriteBytes(hasher, extra_data);
    return hasher.hash();
}

} // namespace

Input CreateMwebInput(const mw::Hash& output_id, const Commitment& commitment, const SecretKey& input_key,
                      const SecretKey& output_key)
{
    const PublicKey Ki = PublicKeyOps::Calculate(input_key);
    const PublicKey Ko = PublicKeyOps::Calculate(output_key);
    // The secret is h * ko + ki, whose public key is the h * Ko + Ki that InputSignedMessage
    // computes.
    const SecretKey signing_key = SecretKeyBuilder::From(output_key).Mul(KeyTweak(Ki, Ko)).Add(input_key).Total();

    const uint8_t features = static_cast<uint8_t>(InputFeature::InputPubKey);
    const mw::Hash message = InputMessage(features, output_id, {});
    Signature signature = Schnorr::Sign(signing_key, message);
    return Input(features, output_id, commitment, Ki, Ko, {}, std::move(signature));
}

SignedMessage InputSignedMessage(const Input& input)
{
    const mw::Hash message = InputMessage(input.GetFeatures(), input.GetOutputID(), input.GetExtraData());
    PublicKey public_key = input.GetOutputPubKey();
    // Without this feature the output key alone verifies the signature.
    if (input.IsSet(InputFeature::InputPubKey)) {
        // The feature bit and the optional key are separate fields, so a set bit does not prove
        // that there is a key to dereference.
        if (!input.GetInputPubKey()) throw CryptoException("Input public key missing.", "InputSignedMessage");
        const PublicKey& Ki = *input.GetInputPubKey();
        public_key = PublicKeyOps::TweakAdd(input.GetOutputPubKey(), KeyTweak(Ki, input.GetOutputPubKey()), Ki);
    }
    return SignedMessage(message, std::move(public_key), input.GetSignature());
}
