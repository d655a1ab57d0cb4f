// The hashing helpers of the environment data, shared by its Linux body
// (randomenv.cpp) and its Windows body (compat/win32/random.cpp).
#ifndef VORN_RANDOMENV_HASH_H
#define VORN_RANDOMENV_HASH_H

#include <crypto/sha512.h>

#include <type_traits>

namespace randomenv {

/** Appends the object's bytes. A pointer to text would write its address: use WriteCString for the text. */
template <typename T>
CSHA512& operator<<(CSHA512& hasher, const T& data) noexcept
{
    using D = typename std::decay<T>::type;
    static_assert(!std::is_same<D, char*>::value && !std::is_same<D, const char*>::value &&
                      !std::is_same<D, unsigned char*>::value && !std::is_same<D, const unsigned char*>::value,
                  "a pointer to text writes the address: use WriteCString for the text");
    hasher.Write(reinterpret_cast<const unsigned char*>(&data), sizeof(data));
    return hasher;
}

/** Writes a text with its terminating zero. */
void WriteCString(CSHA512& hasher, const char* s) noexcept;

/** Appends the data model, the compiler and language versions and the client version. */
void AddBuildData(CSHA512& hasher) noexcept;

/**
 * Appends leaf, sub-leaf and result of every standard and extended CPUID
 * leaf, with the sub-leaves of leaves 4, 7, 11 and 13. Nothing on processors
 * without CPUID.
 */
void AddAllCPUID(CSHA512& hasher);

} // namespace randomenv

#endif // VORN_RANDOMENV_HASH_H
