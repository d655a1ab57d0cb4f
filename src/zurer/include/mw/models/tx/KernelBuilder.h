#ifndef VORN_MW_MODELS_TX_KERNELBUILDER_H
#define VORN_MW_MODELS_TX_KERNELBUILDER_H

#include <amount.h>
#include <mw/crypto/SignedMessage.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>

#include <cstdint>
#include <optional>
#include <vector>

// Builds a kernel with excess blind*G, signed by blind (or, with a stealth
// blind, by blind*h + stealth_blind).
Kernel CreateMwebKernel(const BlindingFactor& blind,
                        const std::optional<SecretKey>& stealth_blind,
                        const std::optional<CAmount>& fee,
                        const std::optional<CAmount>& pegin_amount,
                        const std::vector<PegOutCoin>& pegouts,
                        const std::optional<int32_t>& lock_height);

// The hash a kernel signs.
mw::Hash KernelSignatureMessage(uint8_t features,
                                const Commitment& excess,
                                const std::optional<PublicKey>& stealth_excess,
                                const std::optional<CAmount>& fee,
                                const std::optional<CAmount>& pegin_amount,
                                const std::vector<PegOutCoin>& pegouts,
                                const std::optional<int32_t>& lock_height,
                                const std::vector<uint8_t>& extra_data);

// Message hash, signing key and signature of a kernel.
SignedMessage KernelSignedMessage(const Kernel& kernel);

#endif // VORN_MW_MODELS_TX_KERNELBUILDER_H
