#ifndef VORN_BENCH_DETECTED_SHA256_H
#define VORN_BENCH_DETECTED_SHA256_H

#include <crypto/sha256.h>

/** The SHA-256 routines the node selects at start-up, for one benchmark. */
struct DetectedSha256 {
    const Sha256Selection saved = CurrentSha256Selection();
    DetectedSha256() { SHA256AutoDetect(); }
    ~DetectedSha256() { InstallSha256Routines(saved); }
};

#endif // VORN_BENCH_DETECTED_SHA256_H
