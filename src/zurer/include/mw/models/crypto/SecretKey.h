#ifndef VORN_MW_MODELS_CRYPTO_SECRETKEY_H
#define VORN_MW_MODELS_CRYPTO_SECRETKEY_H

#include <mw/models/crypto/FixedBytes.h>

// Secret scalar. Not printable; wiped on destruction like every BigInt.
template <size_t NUM_BYTES>
class secret_key_t : public FixedBytes<secret_key_t<NUM_BYTES>, NUM_BYTES>
{
    using Base = FixedBytes<secret_key_t<NUM_BYTES>, NUM_BYTES>;

public:
    using Base::Base;
    secret_key_t() = default;

    bool IsNull() const noexcept { return this->m_bytes.IsZero(); }
};

using SecretKey = secret_key_t<32>;

#endif // VORN_MW_MODELS_CRYPTO_SECRETKEY_H
