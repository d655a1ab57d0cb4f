/*
 * Declares overloads that turn keys, commitments and signatures into curve-library structs, singly
 * or by the vector, and others that turn single structs back into models. The argument type
 * selects the conversion.
 */
#ifndef VORN_MW_CRYPTO_CONVERSIONUTIL_H
#define VORN_MW_CRYPTO_CONVERSIONUTIL_H

#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/CompactSignature.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/Signature.h>

#include <zkp/zkp.h>

#include <functional>
#include <vector>

// Conversions between the models' byte forms and the curve library's parsed
// objects. Every failure is a CryptoException naming the offending value.

secp256k1_pubkey ToSecp256k1(const PublicKey& publicKey);
std::vector<secp256k1_pubkey> ToSecp256k1(const std::vector<PublicKey>& publicKeys);

zkp_pedersen_commitment ToSecp256k1(const Commitment& commitment);
std::vector<zkp_pedersen_commitment> ToSecp256k1(const std::vector<Commitment>& commitments);

zkp_schnorrsig ToSecp256k1(const Signature& signature);
// Takes references, so a batch can be built without copying signatures; the referenced objects
// must stay alive during the call.
std::vector<zkp_schnorrsig> ToSecp256k1(const std::vector<std::reference_wrapper<const Signature>>& signatures);

// CompactSignature pairs with the ECDSA struct and Signature with the Schnorr one; the two are not
// interchangeable.
secp256k1_ecdsa_signature ToSecp256k1(const CompactSignature& signature);
std::vector<secp256k1_ecdsa_signature> ToSecp256k1(const std::vector<CompactSignature>& signatures);

PublicKey ToPublicKey(const secp256k1_pubkey& publicKey);
// Goes from one model to another, with no library struct in the interface.
PublicKey ToPublicKey(const Commitment& commitment);
Commitment ToCommitment(const zkp_pedersen_commitment& commitment);
Signature ToSignature(const zkp_schnorrsig& signature);
CompactSignature ToCompact(const secp256k1_ecdsa_signature& signature);

#endif // VORN_MW_CRYPTO_CONVERSIONUTIL_H
