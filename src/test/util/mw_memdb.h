/*
 * Gives MWEB database code an ordered key-value store in memory, with optional persistence. Reads
 * and iterators look straight at the live map, while changes go through a batch: it queues
 * operations, applies them to a copy, stores that copy, and then makes it the live map. Load
 * parses the same length-prefixed records that Store writes. Batches and iterators hold references
 * into the wrapper, so they must not outlive it.
 */
#ifndef VORN_TEST_UTIL_MW_MEMDB_H
#define VORN_TEST_UTIL_MW_MEMDB_H

#include <mw/db/DBWrapper.h>
#include <span.h>
#include <util/fs_helpers.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// An mw::DBWrapper over a std::map. With a backing file, every commit
// rewrites the file with WriteFileAtomically and a new object loads it, so
// state survives a killed process or (under a FaultInjectingFileOps) a
// simulated power cut.
class MemDBWrapper : public mw::DBWrapper
{
public:
    using Map = std::map<std::string, std::vector<uint8_t>>;

    MemDBWrapper() = default;
    explicit MemDBWrapper(std::string backing_file) : m_file(std::move(backing_file)) { Load(); }

    bool Read(const std::string& key, std::vector<uint8_t>& value) const override
    {
        // Misses count too; the counter is mutable because Read is const.
        ++m_reads;
        auto iter = m_data.find(key);
        if (iter == m_data.end()) return false;
        value = iter->second;
        return true;
    }

    std::unique_ptr<mw::DBIterator> NewIterator() override { return std::make_unique<Iterator>(m_data); }
    std::unique_ptr<mw::DBBatch> CreateBatch() override { return std::make_unique<Batch>(*this); }

    const Map& Data() const { return m_data; }
    size_t NumCommits() const { return m_commits; }
    size_t NumReads() const { return m_reads; }

private:
    class Batch : public mw::DBBatch
    {
    public:
        explicit Batch(MemDBWrapper& db) : m_db(db) {}
        void Write(const std::string& key, const std::vector<uint8_t>& value) override { m_ops.emplace_back(key, value); }
        // nullopt marks a deletion, which keeps it distinct from writing an empty value.
        void Delete(const std::string& key) override { m_ops.emplace_back(key, std::nullopt); }
        void Commit() override
        {
            Map next = m_db.m_data;
            // Operations run in the order queued, so the last one on a key wins: a write of "k"
            // followed by a delete of "k" leaves no "k".
            for (const auto& [key, value] : m_ops) {
                if (value) next[key] = *value;
                else next.erase(key);
            }
            // Store may throw, so it comes before the live map changes. After a failure the map,
            // the commit count and the queued operations are as they were.
            m_db.Store(next);
            m_db.m_data = std::move(next);
            ++m_db.m_commits;
            m_ops.clear();
        }

    private:
        MemDBWrapper& m_db;
        std::vector<std::pair<std::string, std::optional<std::vector<uint8_t>>>> m_ops;
    };

    class Iterator : public mw::DBIterator
    {
    public:
        // Starts at the end, so Valid() is false until Seek finds a key.
        explicit Iterator(const Map& data) : m_data(data), m_iter(data.end()) {}
        // Lands on the first key not less than the given one: with "a" and "c" stored, Seek("b")
        // stops at "c".
        void Seek(const std::string& key) override { m_iter = m_data.lower_bound(key); }
        void Next() override { ++m_iter; }
        bool GetKey(std::string& key) const override
        {
            // Dereferences the position, so Valid() must hold first. A commit replaces the map's
            // contents, so call Seek again after one.
            key = m_iter->first;
            return true;
        }
        bool Valid() const override { return m_iter != m_data.end(); }

    private:
        const Map& m_data;
        Map::const_iterator m_iter;
    };

    // Writes the integer in the machine's own byte order, which get_u32 reads back the same way.
    static void PutU32(std::string& out, uint32_t n) { out.append(reinterpret_cast<const char*>(&n), 4); }

    void Store(const Map& data) const
    {
        if (!m_file) return;
        std::string out;
        // A two-byte key with a three-byte value takes 4 + 2 + 4 + 3 = 13 bytes.
        for (const auto& [key, value] : data) {
            PutU32(out, key.size());
            out += key;
            PutU32(out, value.size());
            out.append(reinterpret_cast<const char*>(value.data()), value.size());
        }
        const AtomicWriteResult result = WriteFileAtomically(*m_file, MakeUCharSpan(out));
        if (!result) throw std::runtime_error("MemDBWrapper: " + result.error);
    }

    void Load()
    {
        std::ifstream in(*m_file, std::ios::binary);
        // A file that cannot be opened, such as one not yet created, means an empty store.
        if (!in) return;
        const std::string s((std::istreambuf_iterator<char>(in)), {});
        size_t pos = 0;
        const auto get_u32 = [&]() {
            uint32_t n;
            if (pos + 4 > s.size()) throw std::runtime_error("MemDBWrapper: truncated file");
            std::copy(s.begin() + pos, s.begin() + pos + 4, reinterpret_cast<char*>(&n));
            pos += 4;
            return n;
        };
        while (pos < s.size()) {
            const uint32_t klen = get_u32();
            std::string key = s.substr(pos, klen);
            pos += klen;
            const uint32_t vlen = get_u32();
            m_data[key] = std::vector<uint8_t>(s.begin() + pos, s.begin() + pos + vlen);
            pos += vlen;
        }
    }

    std::optional<std::string> m_file;
    Map m_data;
    size_t m_commits{0};
    mutable size_t m_reads{0};
};

#endif // VORN_TEST_UTIL_MW_MEMDB_H
