// The framed peer files (peers.dat, anchors.dat, banlist.dat) for the fuzz
// targets: an input is a flag byte and a file, and the flags let a mutated
// body still pass the frame checks, so that the body reader is reached.
#ifndef VORN_TEST_FUZZ_FRAMED_FILE_H
#define VORN_TEST_FUZZ_FRAMED_FILE_H

#include <chainparams.h>
#include <hash.h>
#include <uint256.h>

#include <cstdint>
#include <vector>

//! Flag bit: the network's message start goes in front of the bytes.
static constexpr uint8_t FRAME_ADD_MESSAGE_START = 1;
//! Flag bit: the double SHA-256 of everything before it goes at the end.
static constexpr uint8_t FRAME_ADD_CHECKSUM = 2;

/** The file bytes for an input: the flag byte, then the file (or body) bytes. */
inline std::vector<uint8_t> FramedFileBytes(const uint8_t* data, size_t size)
{
    if (size == 0) return {};
    const uint8_t flags = data[0];
    std::vector<uint8_t> file;
    if (flags & FRAME_ADD_MESSAGE_START) {
        const auto& start = Params().MessageStart();
        file.assign(start.begin(), start.end());
    }
    file.insert(file.end(), data + 1, data + size);
    if (flags & FRAME_ADD_CHECKSUM) {
        const uint256 sum = Hash(file);
        file.insert(file.end(), sum.begin(), sum.end());
    }
    return file;
}

/** A seed for a body: the flags that frame it, then the body. */
inline std::vector<uint8_t> FramedSeed(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> seed{FRAME_ADD_MESSAGE_START | FRAME_ADD_CHECKSUM};
    seed.insert(seed.end(), body.begin(), body.end());
    return seed;
}

/** A seed for a whole file as written: no flags. */
inline std::vector<uint8_t> RawFileSeed(const std::vector<uint8_t>& file)
{
    std::vector<uint8_t> seed{0};
    seed.insert(seed.end(), file.begin(), file.end());
    return seed;
}

#endif // VORN_TEST_FUZZ_FRAMED_FILE_H
