// Numbered files of appended records (blk00000.dat, rev00000.dat,
// fltr00000.dat, ...) and positions inside them. The record formats belong to
// the owners of each series; doc/files.md describes names and growth.
#ifndef VORN_FLATFILE_H
#define VORN_FLATFILE_H

#include <fs.h>
#include <serialize.h>

#include <cstdint>
#include <cstdio>
#include <string>

/** A position in a numbered file: file number and byte offset. */
struct FlatFilePos {
    //! File number; -1 is the null position.
    int nFile{-1};
    //! Byte offset inside the file.
    unsigned int nPos{0};

    FlatFilePos() = default;
    FlatFilePos(int nFileIn, unsigned int nPosIn) : nFile(nFileIn), nPos(nPosIn) {}

    // Two VarInts; only non-null positions are stored.
    SERIALIZE_METHODS(FlatFilePos, obj) { READWRITE(VARINT_MODE(obj.nFile, VarIntMode::NONNEGATIVE_SIGNED), VARINT(obj.nPos)); }

    friend bool operator==(const FlatFilePos& a, const FlatFilePos& b) { return a.nFile == b.nFile && a.nPos == b.nPos; }
    friend bool operator!=(const FlatFilePos& a, const FlatFilePos& b) { return !(a == b); }

    void SetNull()
    {
        nFile = -1;
        nPos = 0;
    }
    bool IsNull() const { return nFile == -1; }

    /** "FlatFilePos(nFile=%i, nPos=%i)". */
    std::string Describe() const;
};

/**
 * One series of numbered files in a directory: "<prefix><number, at least five
 * digits>.dat". Files grow ahead of the writes that fill them in whole chunks.
 * The series holds no mutable state; callers writing one file serialise their
 * writes themselves. All durable access goes through util::CurrentFileOps().
 */
class NumberedFileSeries
{
public:
    /** Throws std::invalid_argument when chunk_size is 0. */
    NumberedFileSeries(fs::path dir, const char* prefix, uint64_t chunk_size);

    /** Path of the file that holds pos (only pos.nFile is used). */
    fs::path FileName(const FlatFilePos& pos) const;

    /**
     * Opens the file at pos.nPos: read-only, or read-write creating a missing
     * file. The directory is created in both modes (a failure to create it
     * throws). Null for the null position or when the file can't be opened or
     * sought (logged). The caller closes the stream.
     */
    std::FILE* Open(const FlatFilePos& pos, bool read_only = false) const;

    /**
     * Grows the file so that add_size bytes fit from pos.nPos on, in whole
     * chunks, when that write crosses into a chunk not yet reserved. Returns
     * the bytes added (0 when none were needed or the file couldn't be opened).
     * out_of_space is set, and nothing done, when the volume lacks 50 MiB plus
     * the bytes to add.
     */
    uint64_t Allocate(const FlatFilePos& pos, uint64_t add_size, bool& out_of_space) const;

    /**
     * Syncs file pos.nFile, and the directory entry naming it, to disk; with
     * finalize the file is first cut (or grown) to pos.nPos bytes. False, with
     * the reason logged, when opening, truncating or syncing fails.
     */
    bool Flush(const FlatFilePos& pos, bool finalize = false) const;

private:
    const fs::path m_dir;
    const char* const m_prefix;
    const uint64_t m_chunk_size;
};

#endif // VORN_FLATFILE_H
