#include <mw/mmr/LeafSet.h>
#include <mw/file/File.h>
#include <mw/exceptions/FileException.h>
#include <mw/crypto/Hasher.h>
#include <util/check.h>

#include <util/fs_helpers.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

void ILeafSet::Add(const mmr::LeafIndex& idx)
{
    const uint64_t pos = BytePos(idx);
    SetByte(pos, GetByte(pos) | BitMask(idx));
    if (idx >= m_nextLeafIdx) {
        m_nextLeafIdx = mmr::LeafIndex::At(idx.Get() + 1);
    }
}

void ILeafSet::Remove(const mmr::LeafIndex& idx)
{
    const uint64_t pos = BytePos(idx);
    SetByte(pos, GetByte(pos) & static_cast<uint8_t>(~BitMask(idx)));
}

bool ILeafSet::Contains(const mmr::LeafIndex& idx) const
{
    return (GetByte(BytePos(idx)) & BitMask(idx)) != 0;
}

void ILeafSet::RewindTo(uint64_t numLeaves, const std::vector<mmr::LeafIndex>& leavesToAdd)
{
    for (const mmr::LeafIndex& idx : leavesToAdd) {
        Add(idx);
    }
    for (uint64_t i = numLeaves; i < m_nextLeafIdx.Get(); ++i) {
        Remove(mmr::LeafIndex::At(i));
    }
    m_nextLeafIdx = mmr::LeafIndex::At(numLeaves);
}

BitSet ILeafSet::ToBitSet() const
{
    const uint64_t num_leaves = m_nextLeafIdx.Get();
    BitSet bitset(num_leaves);
    for (uint64_t byte = 0; byte * 8 < num_leaves; ++byte) {
        const uint8_t value = GetByte(byte);
        if (value == 0) continue;
        for (uint64_t bit = 0; bit < 8 && byte * 8 + bit < num_leaves; ++bit) {
            if (value & (0x80 >> bit)) bitset.set(byte * 8 + bit);
        }
    }
    return bitset;
}

mw::Hash ILeafSet::LeafSetRoot() const
{
    const uint64_t num_bytes = (m_nextLeafIdx.Get() + 7) / 8;
    std::vector<uint8_t> bytes(num_bytes);
    for (uint64_t i = 0; i < num_bytes; ++i) bytes[i] = GetByte(i);

    return Blake3Hash32(bytes);
}

FilePath LeafSet::GetPath(const FilePath& leafset_dir, uint32_t file_index)
{
    return leafset_dir.GetChild(fmt::format("leaf{:0>6}.dat", file_index));
}

LeafSet::Ptr LeafSet::Open(const FilePath& leafset_dir, uint32_t file_index)
{
    const FilePath path = GetPath(leafset_dir, file_index);
    File file(path);
    if (!file.Exists()) {
        file.Create();
    }

    mmr::LeafIndex nextLeafIdx = mmr::LeafIndex::At(0);
    if (file.GetSize() >= 8) {
        const std::vector<uint8_t> header = file.ReadBytes(0, 8);
        uint64_t num_leaves = 0;
        for (int i = 0; i < 8; ++i) num_leaves |= uint64_t{header[i]} << (8 * i);
        nextLeafIdx = mmr::LeafIndex::At(num_leaves);
    } else {
        file.Write(std::vector<uint8_t>(8, 0));
    }

    MemMap mmap(path);
    mmap.Map();
    return LeafSet::Ptr(new LeafSet(leafset_dir, std::move(mmap), nextLeafIdx));
}

uint8_t LeafSet::GetByte(uint64_t idx) const
{
    auto iter = m_modifiedBytes.find(8 + idx);
    if (iter != m_modifiedBytes.end()) return iter->second;
    if (8 + idx >= m_mmap.size()) return 0;
    return m_mmap.ReadByte(8 + idx);
}

void LeafSet::SetByte(uint64_t idx, uint8_t value)
{
    m_modifiedBytes[8 + idx] = value;
}

void LeafSet::ApplyUpdates(uint32_t file_index, const mmr::LeafIndex& nextLeafIdx,
                           const std::unordered_map<uint64_t, uint8_t>& modifiedBytes)
{
    for (const auto& [idx, value] : modifiedBytes) {
        m_modifiedBytes[8 + idx] = value;
    }
    for (uint64_t i = nextLeafIdx.Get(); i < m_nextLeafIdx.Get(); ++i) {
        Remove(mmr::LeafIndex::At(i));
    }
    m_nextLeafIdx = nextLeafIdx;
    Flush(file_index);
}

void LeafSet::Flush(uint32_t file_index)
{
    std::vector<uint8_t> header(8);
    for (int i = 0; i < 8; ++i) header[i] = static_cast<uint8_t>(m_nextLeafIdx.Get() >> (8 * i));
    Assert(header.size() == 8);
    for (uint64_t i = 0; i < 8; ++i) m_modifiedBytes[i] = header[i];

    // The new file is the current one with the changed bytes applied; it is
    // complete and durable under its name before any record names it. Bytes
    // past the current end that no change touches are zero.
    std::vector<std::pair<uint64_t, uint8_t>> changes(m_modifiedBytes.begin(), m_modifiedBytes.end());
    std::sort(changes.begin(), changes.end());
    const uint64_t old_size = m_mmap.size();
    const uint64_t new_size = std::max(old_size, changes.back().first + 1);
    const auto produce = [&](const FileByteSink& write) {
        constexpr uint64_t CHUNK = 1 << 20;
        auto change = changes.begin();
        for (uint64_t pos = 0; pos < new_size; pos += CHUNK) {
            const uint64_t end = std::min(new_size, pos + CHUNK);
            std::vector<uint8_t> bytes = pos < old_size ? m_mmap.Read(pos, std::min(end, old_size) - pos) : std::vector<uint8_t>{};
            bytes.resize(end - pos, 0);
            for (; change != changes.end() && change->first < end; ++change) bytes[change->first - pos] = change->second;
            if (!write(bytes)) return false;
        }
        return true;
    };

    const FilePath new_path = GetPath(m_dir, file_index);
    if (new_path.GetFSPath().lexically_normal() == m_mmap.GetFile().GetPath().GetFSPath().lexically_normal()) {
        throw FileException(fmt::format("Failed to copy {} to {}", m_mmap.GetFile().Format(), new_path.Format()), "CopyTo");
    }
    // On failure the previous file stays mapped and the changes stay pending.
    const AtomicWriteResult result = WriteFileAtomically(new_path.GetFSPath(), produce, new_path.GetFSPath().u8string() + ".tmp");
    if (!result) {
        throw FileException(fmt::format("Failed to write {}: {}", new_path.Format(), result.error), "Flush");
    }

    m_mmap = MemMap(new_path);
    m_mmap.Map();
    m_modifiedBytes.clear();
}

void LeafSet::RemoveOldFiles(uint32_t current_file_index) const
{
    for (uint32_t i = current_file_index; i-- > 0;) {
        const FilePath path = GetPath(m_dir, i);
        if (!path.Exists()) break;
        path.Remove();
    }
}

void LeafSet::Verify(uint64_t num_leaves, const mw::Hash& root) const
{
    const File& file = m_mmap.GetFile();
    if (GetNumLeaves() != num_leaves) {
        throw FileException(fmt::format("Corrupted database: leaf set {} holds {} leaves, expected {}",
                                        file.Format(), GetNumLeaves(), num_leaves), "Verify");
    }
    if (LeafSetRoot() != root) {
        throw FileException(fmt::format("Corrupted database: leaf set {} does not match its root", file.Format()), "Verify");
    }
}

uint8_t LeafSetCache::GetByte(uint64_t idx) const
{
    auto iter = m_modifiedBytes.find(idx);
    if (iter != m_modifiedBytes.end()) return iter->second;
    return m_pBase->GetByte(idx);
}

void LeafSetCache::ApplyUpdates(uint32_t, const mmr::LeafIndex& nextLeafIdx,
                                const std::unordered_map<uint64_t, uint8_t>& modifiedBytes)
{
    m_nextLeafIdx = nextLeafIdx;
    for (const auto& [idx, value] : modifiedBytes) {
        m_modifiedBytes[idx] = value;
    }
}

void LeafSetCache::FlushToBase(uint32_t file_index)
{
    m_pBase->ApplyUpdates(file_index, m_nextLeafIdx, m_modifiedBytes);
    m_modifiedBytes.clear();
}
