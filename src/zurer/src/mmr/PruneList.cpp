/*
 * Loads a bitmap of compacted MMR positions from a numbered file and turns a position into the
 * count of compacted positions before it. Open counts the set bits as it reads them, so GetShift
 * answers from that total for a position past the bitmap and scans only for one inside it.
 */
#include <mw/mmr/PruneList.h>
#include <mw/file/File.h>
#include <util/check.h>

#include <fmt/format.h>

FilePath PruneList::GetPath(const FilePath& parent_dir, uint32_t file_index)
{
    return parent_dir.GetChild(fmt::format("prun{:0>6}.dat", file_index));
}

PruneList::Ptr PruneList::Open(const FilePath& parent_dir, uint32_t file_index)
{
    const File file(GetPath(parent_dir, file_index));
    BitSet compacted;
    uint64_t total = 0;
    if (file.Exists()) {
        const std::vector<uint8_t> bytes = file.ReadBytes();
        compacted = BitSet(bytes.size() * 8);
        for (size_t i = 0; i < bytes.size(); ++i) {
            for (size_t j = 0; j < 8; ++j) {
                // Bits run from the high end of each byte: 0x40 in byte 1 marks position 9.
                if (bytes[i] & (0x80 >> j)) {
                    compacted.set(i * 8 + j);
                    ++total;
                }
            }
        }
    }
    return PruneList::Ptr(new PruneList(parent_dir, std::move(compacted), total));
}

uint64_t PruneList::GetShift(const mmr::Index& index) const
{
    const uint64_t position = index.GetPosition();
    if (position < m_compacted.size()) {
        Assert(!m_compacted.test(index.GetPosition()));
    } else {
        return m_totalShift;
    }
    uint64_t shift = 0;
    for (uint64_t i = 0; i < position; ++i) {
        if (m_compacted.test(i)) ++shift;
    }
    return shift;
}
