#ifndef VORN_MW_MODELS_CRYPTO_COMPACTSIGNATURE_H
#define VORN_MW_MODELS_CRYPTO_COMPACTSIGNATURE_H

#include <mw/models/crypto/Signature.h>

// A signature converted to the 64-byte compact form.
class CompactSignature : public Signature
{
public:
    using Signature::Signature;
    CompactSignature() = default;
};

#endif // VORN_MW_MODELS_CRYPTO_COMPACTSIGNATURE_H
