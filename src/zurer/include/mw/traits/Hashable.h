#ifndef VORN_MW_TRAITS_HASHABLE_H
#define VORN_MW_TRAITS_HASHABLE_H

#include <mw/models/crypto/Hash.h>

namespace Traits {

// An object whose hash was computed once, when it was built.
class IHashable
{
public:
    virtual ~IHashable() = default;
    virtual const mw::Hash& GetHash() const noexcept = 0;
};

} // namespace Traits

#endif // VORN_MW_TRAITS_HASHABLE_H
