#ifndef VORN_MW_MODELS_TX_OUTPUTBUILDER_H
#define VORN_MW_MODELS_TX_OUTPUTBUILDER_H

#include <mw/crypto/ProofData.h>
#include <mw/crypto/SignedMessage.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/StealthAddress.h>

#include <cstdint>
#include <vector>

// Tag bytes of the hashes that derive an output's keys and masks.
enum class EHashTag : uint8_t {
    BLIND = 'B',
    DERIVE = 'D',
    NONCE = 'N',
    OUT_KEY = 'O',
    SEND_KEY = 'S',
    TAG = 'T',
    NONCE_MASK = 'X',
    VALUE_MASK = 'Y',
};

// BLAKE3 over the tag byte followed by data.
mw::Hash TaggedHash(EHashTag tag, const std::vector<uint8_t>& data);

// What the shared secret of an output hides: the raw blinding factor and
// the masks of the value and the sender nonce.
struct OutputMask {
    BlindingFactor blind;
    uint64_t value_mask{0};
    BigInt<16> nonce_mask;
};

OutputMask DeriveOutputMask(const mw::Hash& shared_secret);

// Builds an output paying value to receiver, signed with sender_key.
// blind_out, when given, receives the raw (unswitched) blinding factor.
Output CreateMwebOutput(BlindingFactor* blind_out, const SecretKey& sender_key, const StealthAddress& receiver,
                        uint64_t value);

// What the maker of an output knows of it besides the output itself.
struct OutputSecrets {
    BlindingFactor raw_blind;      // unswitched blinding factor
    BlindingFactor switched_blind; // the blinding factor of the commitment
    mw::Hash shared_secret;        // t, which the receiver derives again
};

// As above, also handing out the output's secrets.
Output CreateMwebOutput(OutputSecrets& secrets, const SecretKey& sender_key, const StealthAddress& receiver,
                        uint64_t value);

// Message hash, sender key and signature of an output.
SignedMessage OutputSignedMessage(const Output& output);

// Commitment, range proof and message bytes of an output.
ProofData OutputProofData(const Output& output);

#endif // VORN_MW_MODELS_TX_OUTPUTBUILDER_H
