/*
 * Interface for objects that carry a commitment; GetCommitment returns a reference, valid while
 * the object lives.
 */
#ifndef VORN_MW_TRAITS_COMMITTED_H
#define VORN_MW_TRAITS_COMMITTED_H

#include <mw/models/crypto/Commitment.h>

namespace Traits {

class ICommitted
{
public:
    virtual ~ICommitted() = default;
    virtual const Commitment& GetCommitment() const noexcept = 0;
};

} // namespace Traits

#endif // VORN_MW_TRAITS_COMMITTED_H
