/*
 * Feeds facts about the build and the processor into the caller's SHA-512 hasher, the first taken
 * from compile-time macros and the second from CPUID at run time, with no state kept between
 * calls.
 */
#include <randomenv_hash.h>

#include <clientversion.h>

#include <climits>
#include <cstdint>
#include <cstring>

#ifndef WIN32
#include <unistd.h> // _XOPEN_VERSION
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VORN_HAVE_CPUID 1
#endif

namespace randomenv {

void WriteCString(CSHA512& hasher, const char* s) noexcept
{
    // The extra byte is the terminating zero, which marks where a text ends: "ab" then "c" hashes
    // differently from "a" then "bc".
    hasher.Write(reinterpret_cast<const unsigned char*>(s), std::strlen(s) + 1);
}

void AddBuildData(CSHA512& hasher) noexcept
{
    hasher << static_cast<unsigned char>(CHAR_MIN < 0) << uint64_t{sizeof(void*)} << uint64_t{sizeof(long)} << uint64_t{sizeof(int)};
#if defined(__GNUC__)
    hasher << int32_t{__GNUC__} << int32_t{__GNUC_MINOR__} << int32_t{__GNUC_PATCHLEVEL__};
#endif
    hasher << int64_t{__cplusplus};
#ifdef _XOPEN_VERSION
    hasher << int32_t{_XOPEN_VERSION};
#endif
#ifdef __VERSION__
    WriteCString(hasher, __VERSION__);
#endif
    hasher << int32_t{CLIENT_VERSION};
}

#ifdef VORN_HAVE_CPUID
namespace {

void AddCpuid(CSHA512& hasher, uint32_t leaf, uint32_t subleaf, uint32_t& ax, uint32_t& bx, uint32_t& cx, uint32_t& dx)
{
    __cpuid_count(leaf, subleaf, ax, bx, cx, dx);
    hasher << leaf << subleaf << ax << bx << cx << dx;
}

} // namespace
#endif

void AddAllCPUID(CSHA512& hasher)
{
#ifdef VORN_HAVE_CPUID
    uint32_t ax, bx, cx, dx;
    // Standard leaves.
    AddCpuid(hasher, 0, 0, ax, bx, cx, dx);
    // Saved here because the AddCpuid calls in the loop overwrite ax.
    const uint32_t max = ax;
    for (uint32_t leaf = 1; leaf <= max && leaf <= 0xFF; ++leaf) {
        uint32_t maxsub = 0;
        for (uint32_t subleaf = 0; subleaf <= 0xFF; ++subleaf) {
            AddCpuid(hasher, leaf, subleaf, ax, bx, cx, dx);
            if (leaf == 4) {
                if ((ax & 0x1f) == 0) break;
            } else if (leaf == 7) {
                // Sub-leaf 0 of leaf 7 returns the highest sub-leaf in ax. With 2, the loop hashes
                // sub-leaves 0, 1 and 2 and then stops.
                if (subleaf == 0) maxsub = ax;
                if (subleaf == maxsub) break;
            } else if (leaf == 11) {
                // The result that ends the enumeration has already been hashed, as with leaves 4
                // and 13.
                if ((cx & 0xff00) == 0) break;
            } else if (leaf == 13) {
                if (ax == 0 && bx == 0 && cx == 0 && dx == 0) break;
            } else {
                break;
            }
        }
    }
    // Extended leaves.
    AddCpuid(hasher, 0x80000000, 0, ax, bx, cx, dx);
    const uint32_t ext_max = ax;
    // If the processor reports a maximum below 0x80000001, the body does not run.
    for (uint32_t leaf = 0x80000001; leaf <= ext_max && leaf <= 0x800000FF; ++leaf) {
        AddCpuid(hasher, leaf, 0, ax, bx, cx, dx);
    }
#else
    (void)hasher;
#endif
}

} // namespace randomenv
