#ifndef VORN_MW_MODELS_TX_INPUTBUILDER_H
#define VORN_MW_MODELS_TX_INPUTBUILDER_H

#include <mw/crypto/SignedMessage.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Input.h>

// Builds an input spending output_id, signed by output_key*h + input_key
// with h = BLAKE3(Ki || Ko).
Input CreateMwebInput(const mw::Hash& output_id, const Commitment& commitment, const SecretKey& input_key,
                      const SecretKey& output_key);

// Message hash, signing key and signature of an input.
SignedMessage InputSignedMessage(const Input& input);

#endif // VORN_MW_MODELS_TX_INPUTBUILDER_H
