/*
 * Interface for objects with a text form, which Format returns by value.
 */
#ifndef VORN_MW_TRAITS_PRINTABLE_H
#define VORN_MW_TRAITS_PRINTABLE_H

#include <string>

namespace Traits {

class IPrintable
{
public:
    virtual ~IPrintable() = default;
    virtual std::string Format() const = 0;
};

} // namespace Traits

#endif // VORN_MW_TRAITS_PRINTABLE_H
