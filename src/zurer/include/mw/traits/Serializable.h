#ifndef VORN_MW_TRAITS_SERIALIZABLE_H
#define VORN_MW_TRAITS_SERIALIZABLE_H

#include <cstdint>
#include <vector>

namespace Traits {

// An object with a byte form. Serialized() returns a fresh vector holding it.
class ISerializable
{
public:
    virtual ~ISerializable() = default;
    virtual std::vector<uint8_t> Serialized() const noexcept = 0;
};

} // namespace Traits

#endif // VORN_MW_TRAITS_SERIALIZABLE_H
