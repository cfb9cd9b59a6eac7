#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "HostFolder.h"

// Fills one directory of a FAT or exFAT volume with 32-byte entries, one cluster buffer at a time:
// a full cluster is written and a new one linked behind it. A fixed directory (the FAT12/16 root)
// holds the whole region in its buffer and cannot grow.
class DirectoryWriter {
public:
    using WriteFn = std::function<bool(uint32_t cluster, const uint8_t* data)>;
    using GrowFn = std::function<uint32_t(uint32_t current)>;  // the new linked cluster, 0 on failure

    DirectoryWriter(std::vector<uint8_t> buffer, uint32_t cluster, size_t slot, bool fixed, WriteFn write, GrowFn grow)
        : m_buffer(std::move(buffer)), m_cluster(cluster), m_slot(slot), m_fixed(fixed), m_write(std::move(write)),
          m_grow(std::move(grow))
    {
    }

    bool Add(const uint8_t* entry)
    {
        if (m_slot * 32 >= m_buffer.size()) {
            if (m_fixed) {
                m_full = true;
                return false;
            }
            if (!m_write(m_cluster, m_buffer.data())) return false;
            const uint32_t next = m_grow(m_cluster);
            if (next == 0) return false;
            std::fill(m_buffer.begin(), m_buffer.end(), 0);
            m_cluster = next;
            m_slot = 0;
        }
        std::memcpy(m_buffer.data() + 32 * m_slot++, entry, 32);
        return true;
    }
    // Adds a whole entry set; a fixed directory refuses a set that does not fit whole.
    bool AddAll(const std::vector<uint8_t>& entries)
    {
        if (m_fixed && m_slot * 32 + entries.size() > m_buffer.size()) {
            m_full = true;
            return false;
        }
        for (size_t i = 0; i < entries.size(); i += 32) {
            if (!Add(entries.data() + i)) return false;
        }
        return true;
    }
    bool Finish() { return m_write(m_cluster, m_buffer.data()); }
    bool Full() const { return m_full; }
    gw::classes::ShortNameGenerator& Names() { return m_names; }

private:
    std::vector<uint8_t> m_buffer;
    uint32_t m_cluster;
    size_t m_slot;
    bool m_fixed;
    bool m_full = false;
    WriteFn m_write;
    GrowFn m_grow;
    gw::classes::ShortNameGenerator m_names;
};
