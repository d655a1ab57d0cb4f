#include <crypto/sha256.h>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    // The SHA-256 routines the node installs at start-up, for every benchmark.
    SHA256AutoDetect();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
