#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Raw access to the 512-byte sectors of a drive or of an image file, as the formatter and the folder
// copier use it. Addresses are absolute sectors of the device.
class SectorDevice {
public:
    static constexpr uint32_t kSectorBytes = 512;
    static constexpr uint32_t kMaxRun = 128;  // sectors per transfer (64 KiB)

    virtual ~SectorDevice() = default;
    // Reads count sectors (1 to 128).
    virtual bool ReadSectors(uint8_t* buffer, uint64_t first, uint32_t count) = 0;
    // Writes count sectors in parts of at most 128 and checks each part; with verifyOnly set, nothing
    // is written and each part is read and compared with the buffer instead.
    virtual bool WriteSectorsVerify(const uint8_t* buffer, uint64_t first, bool verifyOnly, uint64_t count) = 0;

    // Bytes handed to the medium by write operations so far.
    uint64_t BytesWritten() const { return m_bytesWritten; }

    // Reads any number of sectors in runs of at most 128.
    bool ReadMany(uint8_t* buffer, uint64_t first, uint64_t count);

protected:
    uint64_t m_bytesWritten = 0;
};

// A sparse image file standing in for a drive: the file has the drive's size, unwritten areas stay
// holes. A page-cache read-back proves nothing about the medium, so a write is not read back; the
// verify-only mode reads and compares.
class ImageSectorDevice : public SectorDevice {
public:
    ImageSectorDevice() = default;
    ~ImageSectorDevice() override;
    ImageSectorDevice(const ImageSectorDevice&) = delete;
    ImageSectorDevice& operator=(const ImageSectorDevice&) = delete;

    // Opens (creating when asked) the image; a sizeBytes above 0 makes the file exactly that large,
    // otherwise its current size is the device size. Returns false with a reason in Error().
    bool Open(const std::string& path, uint64_t sizeBytes, bool create);
    void Close();
    uint64_t SectorCount() const { return m_size / kSectorBytes; }
    const std::string& Error() const { return m_error; }

    bool ReadSectors(uint8_t* buffer, uint64_t first, uint32_t count) override;
    bool WriteSectorsVerify(const uint8_t* buffer, uint64_t first, bool verifyOnly, uint64_t count) override;

private:
    bool InRange(uint64_t first, uint64_t count) const;
    int m_fd = -1;
    uint64_t m_size = 0;
    std::string m_error;
};

// A drive held in memory (tests and fuzzing).
class MemorySectorDevice : public SectorDevice {
public:
    explicit MemorySectorDevice(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool ReadSectors(uint8_t* buffer, uint64_t first, uint32_t count) override;
    bool WriteSectorsVerify(const uint8_t* buffer, uint64_t first, bool verifyOnly, uint64_t count) override;
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    bool InRange(uint64_t first, uint64_t count) const;
    std::vector<uint8_t> m_bytes;
};
