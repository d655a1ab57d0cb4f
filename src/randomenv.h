// Machine, process and timing data mixed into the random generator.
#ifndef VORN_RANDOMENV_H
#define VORN_RANDOMENV_H

#include <crypto/sha512.h>

/** Appends data that changes all the time (clocks, resource usage, kernel statistics). */
void AddDynamicEnvironmentData(CSHA512& hasher) noexcept;

/** Appends data that stays the same during a run (build, processor, host, files, identities). */
void AddStaticEnvironmentData(CSHA512& hasher) noexcept;

/** Appends the descriptor number, stat record and at most the first MiB of a file. */
void HashFileContents(CSHA512& hasher, const char* path) noexcept;

/** Appends the path and its stat record when stat succeeds. */
void HashPathStat(CSHA512& hasher, const char* path) noexcept;

struct sockaddr;
/** Appends the address bytes by family (nothing for a null address). */
void HashSocketAddress(CSHA512& hasher, const struct sockaddr* addr) noexcept;

#endif // VORN_RANDOMENV_H
