#ifndef VORN_HASH_BLAKE3_H
#define VORN_HASH_BLAKE3_H

// The 32-byte BLAKE3 hash behind mw::Hash. Kept apart from hash.h because it
// needs the MWEB library's types; include it only where those are available.

#include <crypto/blake3_hasher.h>
#include <mw/models/crypto/Hash.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <vector>

/** BLAKE3 (plain hashing mode, 32-byte output) of the bytes; an empty vector hashes the empty input. */
inline mw::Hash Blake3Hash32(const std::vector<uint8_t>& bytes)
{
    mw::Hash result;
    Blake3Digest32(bytes.data(), bytes.size(), result.data());
    return result;
}

/** BLAKE3 of an object's serialized form. */
inline mw::Hash HashSerializedBlake3(const Traits::ISerializable& obj)
{
    return Blake3Hash32(obj.Serialized());
}

#endif // VORN_HASH_BLAKE3_H
