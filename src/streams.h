#ifndef VORN_STREAMS_H
#define VORN_STREAMS_H

#include <serialize.h>
#include <span.h>
#include <support/allocators/zeroafterfree.h>
#include <util/check.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/**
 * A view of another stream that forwards every read and write to it but
 * reports a type and a version of its own.
 */
template <typename Stream>
class VersionOverrideStream
{
    Stream* m_stream;
    const int m_type;
    const int m_version;

public:
    VersionOverrideStream(Stream* stream, int type, int version) : m_stream(stream), m_type(type), m_version(version) {}

    template <typename T>
    VersionOverrideStream<Stream>& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    template <typename T>
    VersionOverrideStream<Stream>& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    void write(const char* pch, size_t n) { m_stream->write(pch, n); }
    void read(char* pch, size_t n) { m_stream->read(pch, n); }

    int GetVersion() const { return m_version; }
    int GetType() const { return m_type; }
    size_t size() const { return m_stream->size(); }
    void ignore(size_t n) { return m_stream->ignore(n); }
};

/**
 * Writes into a byte vector owned by the caller, starting at a given
 * position: existing bytes are overwritten, the rest is appended.
 */
class CVectorWriter
{
public:
    /** The arguments after the position are serialized right away. */
    // REQUIRES: nPosIn <= vchDataIn.size().
    template <typename... Args>
    CVectorWriter(int nTypeIn, int nVersionIn, std::vector<unsigned char>& vchDataIn, size_t nPosIn, Args&&... args)
        : nType(nTypeIn), nVersion(nVersionIn), vchData(vchDataIn), nPos(nPosIn)
    {
        ::SerializeMany(*this, std::forward<Args>(args)...);
    }

    void write(const char* pch, size_t nSize)
    {
        Assert(nPos <= vchData.size());
        const size_t nOverwrite = std::min(nSize, vchData.size() - nPos);
        if (nOverwrite) {
            std::memcpy(vchData.data() + nPos, pch, nOverwrite);
        }
        if (nOverwrite < nSize) {
            vchData.insert(vchData.end(), reinterpret_cast<const unsigned char*>(pch) + nOverwrite,
                           reinterpret_cast<const unsigned char*>(pch) + nSize);
        }
        nPos += nSize;
    }

    template <typename T>
    CVectorWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    int GetVersion() const { return nVersion; }
    int GetType() const { return nType; }
    size_t GetPosition() const { return nPos; }

private:
    const int nType;
    const int nVersion;
    std::vector<unsigned char>& vchData;
    size_t nPos;
};

/** Reads from a byte vector owned by the caller. */
class VectorReader
{
private:
    const int m_type;
    const int m_version;
    const std::vector<unsigned char>& m_data;
    size_t m_pos{0};

public:
    /** The arguments after the position are read from the data right away. */
    template <typename... Args>
    VectorReader(int type, int version, const std::vector<unsigned char>& data, size_t pos, Args&&... args)
        : m_type(type), m_version(version), m_data(data), m_pos(pos)
    {
        if (m_pos > m_data.size()) {
            throw std::ios_base::failure("VectorReader(...): end of data (m_pos > m_data.size())");
        }
        ::UnserializeMany(*this, std::forward<Args>(args)...);
    }

    template <typename T>
    VectorReader& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    int GetVersion() const { return m_version; }
    int GetType() const { return m_type; }

    size_t size() const { return m_data.size() - m_pos; }
    bool empty() const { return m_data.size() == m_pos; }
    size_t GetPosition() const { return m_pos; }

    void read(char* dst, size_t n)
    {
        if (n == 0) return;
        if (n > m_data.size() - m_pos) {
            throw std::ios_base::failure("VectorReader::read(): end of data");
        }
        std::memcpy(dst, m_data.data() + m_pos, n);
        m_pos += n;
    }
};

/**
 * Reads a record's bytes held in memory as a CBufferedFile limited to the
 * record's end reads them from the file: the same bytes, and a read past the
 * end fails with the same message.
 */
class RecordReader
{
private:
    const int m_type;
    const int m_version;
    Span<const unsigned char> m_data;
    size_t m_pos{0};

public:
    RecordReader(int type, int version, Span<const unsigned char> data) : m_type(type), m_version(version), m_data(data) {}

    template <typename T>
    RecordReader& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    int GetVersion() const { return m_version; }
    int GetType() const { return m_type; }

    //! Bytes read so far.
    size_t Position() const { return m_pos; }

    void read(char* dst, size_t n)
    {
        if (n > m_data.size() - m_pos) throw std::ios_base::failure("Read attempted past buffer limit");
        if (n == 0) return;
        std::memcpy(dst, m_data.data() + m_pos, n);
        m_pos += n;
    }
};

/**
 * In-memory stream that owns its bytes: writes append, reads consume from a
 * read position. Once the last byte is read the storage is emptied (its
 * capacity kept), so a stream refilled and drained repeatedly does not grow.
 * Its storage is wiped when released (wallet records pass through it).
 */
class CDataStream
{
public:
    using vector_type = std::vector<char, zero_after_free_allocator<char>>;
    using allocator_type = vector_type::allocator_type;
    using size_type = vector_type::size_type;
    using difference_type = vector_type::difference_type;
    using reference = vector_type::reference;
    using const_reference = vector_type::const_reference;
    using value_type = vector_type::value_type;
    using iterator = vector_type::iterator;
    using const_iterator = vector_type::const_iterator;
    using reverse_iterator = vector_type::reverse_iterator;

protected:
    vector_type vch;
    uint32_t m_read_pos{0};
    int nType; //!< fixed at construction; no setter
    int nVersion;

    /** Moves the read position to next_read_pos (at most size()); reading
     *  everything empties the stream. */
    void AdvanceReadPos(uint64_t next_read_pos)
    {
        if (next_read_pos == vch.size()) {
            m_read_pos = 0;
            vch.clear();
            return;
        }
        m_read_pos = uint32_t(next_read_pos);
    }

public:
    CDataStream(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn) {}

    CDataStream(Span<const uint8_t> sp, int nTypeIn, int nVersionIn)
        : vch(reinterpret_cast<const char*>(sp.data()), reinterpret_cast<const char*>(sp.data() + sp.size())),
          nType(nTypeIn), nVersion(nVersionIn)
    {
        CheckCapacity(0);
    }

    CDataStream(Span<const char> sp, int nTypeIn, int nVersionIn)
        : vch(sp.data(), sp.data() + sp.size()), nType(nTypeIn), nVersion(nVersionIn)
    {
        CheckCapacity(0);
    }

    CDataStream(const std::vector<unsigned char>& v, int nTypeIn, int nVersionIn)
        : CDataStream(Span<const uint8_t>(v.data(), v.size()), nTypeIn, nVersionIn) {}

    CDataStream(const std::vector<char>& v, int nTypeIn, int nVersionIn)
        : CDataStream(Span<const char>(v.data(), v.size()), nTypeIn, nVersionIn) {}

    std::string str() const { return std::string(begin(), end()); }

    /* The container view covers the unread part only. */
    const_iterator begin() const { return vch.begin() + m_read_pos; }
    iterator begin() { return vch.begin() + m_read_pos; }
    const_iterator end() const { return vch.end(); }
    iterator end() { return vch.end(); }
    size_type size() const { return vch.size() - m_read_pos; }
    bool empty() const { return vch.size() == m_read_pos; }
    void resize(size_type n, value_type c = value_type{}) { vch.resize(n + m_read_pos, c); }
    void reserve(size_type n) { vch.reserve(n + m_read_pos); }
    const_reference operator[](size_type pos) const { return vch[pos + m_read_pos]; }
    reference operator[](size_type pos) { return vch[pos + m_read_pos]; }
    void clear()
    {
        vch.clear();
        m_read_pos = 0;
    }
    value_type* data() { return vch.data() + m_read_pos; }
    const value_type* data() const { return vch.data() + m_read_pos; }

    iterator insert(iterator it, const value_type x) { return vch.insert(it, x); }
    void insert(iterator it, size_type n, const value_type x) { vch.insert(it, n, x); }
    void insert(iterator it, const value_type* first, const value_type* last) { vch.insert(it, first, last); }

    bool eof() const { return size() == 0; }
    int in_avail() const { return int(size()); }

    int GetType() const { return nType; }
    void SetVersion(int n) { nVersion = n; }
    int GetVersion() const { return nVersion; }

    void read(char* pch, size_t nSize)
    {
        if (nSize == 0) return;
        const uint64_t next_read_pos = uint64_t(m_read_pos) + nSize;
        if (next_read_pos > vch.size()) {
            throw std::ios_base::failure("CDataStream::read(): end of data");
        }
        std::memcpy(pch, &vch[m_read_pos], nSize);
        AdvanceReadPos(next_read_pos);
    }

    void ignore(int nSize)
    {
        if (nSize < 0) {
            throw std::ios_base::failure("CDataStream::ignore(): nSize negative");
        }
        const uint64_t next_read_pos = uint64_t(m_read_pos) + uint64_t(nSize);
        if (next_read_pos > vch.size()) {
            throw std::ios_base::failure("CDataStream::ignore(): end of data");
        }
        AdvanceReadPos(next_read_pos);
    }

    void write(const char* pch, size_t nSize)
    {
        if (nSize == 0) return;
        CheckCapacity(nSize);
        // Grow, then copy in one block: a range insert with the wiping
        // allocator would copy byte by byte.
        const size_t old_size = vch.size();
        vch.resize(old_size + nSize);
        std::memcpy(vch.data() + old_size, pch, nSize);
    }

    /** Writing a stream into another stream copies its unread bytes, without a length. */
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (!vch.empty()) s.write(vch.data() + m_read_pos, vch.size() - m_read_pos);
    }

    template <typename T>
    CDataStream& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    template <typename T>
    CDataStream& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    /**
     * XOR the unread bytes with a repeating key, the key's first byte on the
     * first byte. Applying it twice with the same key restores the bytes.
     */
    void XorWithKey(const std::vector<unsigned char>& key)
    {
        if (key.empty()) return;
        const size_t n = size();
        for (size_t i = 0, j = 0; i < n; ++i) {
            vch[m_read_pos + i] ^= char(key[j]);
            if (++j == key.size()) j = 0;
        }
    }

private:
    /** The 32-bit read position must be able to address every byte held. */
    void CheckCapacity(size_t extra) const
    {
        if (extra > std::numeric_limits<uint32_t>::max() - vch.size() || vch.size() > std::numeric_limits<uint32_t>::max()) {
            throw std::ios_base::failure("CDataStream::write(): size limit exceeded");
        }
    }
};

/**
 * Owning wrapper around a stdio FILE*: values are written and read through
 * it; the file is closed when the wrapper is destroyed.
 */
class CAutoFile
{
private:
    const int nType;
    const int nVersion;
    FILE* file;

public:
    CAutoFile(FILE* filenew, int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn), file(filenew) {}

    ~CAutoFile() { fclose(); }

    CAutoFile(const CAutoFile&) = delete;
    CAutoFile& operator=(const CAutoFile&) = delete;

    /** Close the file early. */
    void fclose()
    {
        if (file) {
            ::fclose(file);
            file = nullptr;
        }
    }

    /** Hand the file to the caller without closing it. */
    FILE* release()
    {
        FILE* ret = file;
        file = nullptr;
        return ret;
    }

    FILE* Get() const { return file; }
    bool IsNull() const { return file == nullptr; }

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

    void read(char* pch, size_t nSize)
    {
        if (!file) throw std::ios_base::failure("CAutoFile::read: file handle is nullptr");
        if (fread(pch, 1, nSize, file) != nSize) {
            throw std::ios_base::failure(feof(file) ? "CAutoFile::read: end of file" : "CAutoFile::read: fread failed");
        }
    }

    void ignore(size_t nSize)
    {
        if (!file) throw std::ios_base::failure("CAutoFile::ignore: file handle is nullptr");
        unsigned char data[4096];
        while (nSize > 0) {
            const size_t nNow = std::min<size_t>(nSize, sizeof(data));
            if (fread(data, 1, nNow, file) != nNow) {
                throw std::ios_base::failure(feof(file) ? "CAutoFile::ignore: end of file" : "CAutoFile::ignore: fread failed");
            }
            nSize -= nNow;
        }
    }

    void write(const char* pch, size_t nSize)
    {
        if (!file) throw std::ios_base::failure("CAutoFile::write: file handle is nullptr");
        if (fwrite(pch, 1, nSize, file) != nSize) {
            throw std::ios_base::failure("CAutoFile::write: write failed");
        }
    }

    template <typename T>
    CAutoFile& operator<<(const T& obj)
    {
        if (!file) throw std::ios_base::failure("CAutoFile::operator<<: file handle is nullptr");
        ::Serialize(*this, obj);
        return *this;
    }

    template <typename T>
    CAutoFile& operator>>(T&& obj)
    {
        if (!file) throw std::ios_base::failure("CAutoFile::operator>>: file handle is nullptr");
        ::Unserialize(*this, obj);
        return *this;
    }
};

/**
 * Read-only stream over a stdio FILE* with a ring buffer, so that a reader
 * can go back up to one buffer's length without reading the file again and
 * can limit how far reads may go. The file is not closed by this type.
 */
class CBufferedFile
{
private:
    const int nType;
    const int nVersion;

    FILE* src;                  //!< source file, not owned
    uint64_t nSrcPos{0};        //!< bytes taken from the file so far
    uint64_t m_read_pos{0};     //!< bytes handed out so far
    uint64_t nReadLimit;        //!< reads may not go beyond this position
    uint64_t nRewind;           //!< bytes behind the read position kept available
    //! The ring: file byte p is at p % size. Left uninitialised: only bytes taken from the file are read,
    //! and a large ring over a small file touches no more memory than the file's length.
    const uint64_t m_buf_size;
    const std::unique_ptr<unsigned char[]> m_buf;

    //! Bytes taken from the file at most at a time: a large ring over a file is filled as it is read, not
    //! all at once before the first byte is handed out.
    static constexpr uint64_t FILL_CHUNK = uint64_t{1} << 20;

    /** Read more bytes from the file into the ring; false when there is no room. */
    bool Fill()
    {
        const uint64_t bufsize = m_buf_size;
        const uint64_t pos = nSrcPos % bufsize;
        uint64_t readNow = std::min(bufsize - pos, FILL_CHUNK);
        const uint64_t nAvail = bufsize - (nSrcPos - m_read_pos) - nRewind;
        if (nAvail < readNow) readNow = nAvail;
        if (readNow == 0) return false;
        const size_t nBytes = fread(m_buf.get() + pos, 1, size_t(readNow), src);
        if (nBytes == 0) {
            throw std::ios_base::failure(feof(src) ? "CBufferedFile::Fill: end of file" : "CBufferedFile::Fill: fread failed");
        }
        nSrcPos += nBytes;
        return true;
    }

public:
    CBufferedFile(FILE* fileIn, uint64_t nBufSize, uint64_t nRewindIn, int nTypeIn, int nVersionIn)
        : nType(nTypeIn), nVersion(nVersionIn), src(fileIn), nReadLimit(std::numeric_limits<uint64_t>::max()),
          nRewind(nRewindIn), m_buf_size(nBufSize), m_buf(new unsigned char[nBufSize])
    {
        if (nRewindIn >= nBufSize) {
            throw std::ios_base::failure("Rewind limit must be less than buffer size");
        }
    }

    CBufferedFile(const CBufferedFile&) = delete;
    CBufferedFile& operator=(const CBufferedFile&) = delete;

    int GetVersion() const { return nVersion; }
    int GetType() const { return nType; }

    /** True once every byte of the file has been handed out. */
    bool eof() const { return m_read_pos == nSrcPos && feof(src); }

    void read(char* pch, size_t nSize)
    {
        if (m_read_pos > nReadLimit || nSize > nReadLimit - m_read_pos) {
            throw std::ios_base::failure("Read attempted past buffer limit");
        }
        const uint64_t bufsize = m_buf_size;
        while (nSize > 0) {
            if (m_read_pos == nSrcPos) Fill();
            const uint64_t pos = m_read_pos % bufsize;
            uint64_t nNow = nSize;
            if (nNow + pos > bufsize) nNow = bufsize - pos;
            if (nNow + m_read_pos > nSrcPos) nNow = nSrcPos - m_read_pos;
            std::memcpy(pch, m_buf.get() + pos, size_t(nNow));
            m_read_pos += nNow;
            pch += nNow;
            nSize -= size_t(nNow);
        }
    }

    /** The read position. */
    uint64_t Position() const { return m_read_pos; }

    /**
     * Move the read position. Positions older than one buffer or beyond what
     * was taken from the file are clamped, and false is returned.
     */
    bool Seek(uint64_t nPos)
    {
        const uint64_t bufsize = m_buf_size;
        if (nSrcPos > bufsize && nPos < nSrcPos - bufsize) {
            m_read_pos = nSrcPos - bufsize;
            return false;
        }
        if (nPos > nSrcPos) {
            m_read_pos = nSrcPos;
            return false;
        }
        m_read_pos = nPos;
        return true;
    }

    /** Forbid reads beyond nPos (no argument: remove the limit); false when nPos is behind the read position. */
    bool LimitTo(uint64_t nPos = std::numeric_limits<uint64_t>::max())
    {
        if (nPos < m_read_pos) return false;
        nReadLimit = nPos;
        return true;
    }

    /** Advance until the byte at the read position equals ch; the next read returns it first. */
    void SkipTo(uint8_t ch)
    {
        const uint64_t bufsize = m_buf_size;
        while (true) {
            if (m_read_pos == nSrcPos) Fill();
            // The bytes held from the read position up to the end of the ring's storage.
            const uint64_t pos = m_read_pos % bufsize;
            const uint64_t held = std::min<uint64_t>(nSrcPos - m_read_pos, bufsize - pos);
            const unsigned char* const start = m_buf.get() + pos;
            const void* const found = std::memchr(start, ch, size_t(held));
            if (found != nullptr) {
                m_read_pos += static_cast<const unsigned char*>(found) - start;
                return;
            }
            m_read_pos += held;
        }
    }

    template <typename T>
    CBufferedFile& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }
};

#endif // VORN_STREAMS_H
