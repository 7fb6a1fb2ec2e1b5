#pragma once

#include <cstdint>
#include <cstdio>

namespace orvello::platform
{

// A read-only view of a range of an open file's bytes, shared with the page cache
// instead of copied into new memory. Only regular files that hold the whole range
// when it is mapped are mapped, and the pages are brought in at once, so a reader
// of the view never waits on the disk for them while the system keeps them.
//
// Mappings are counted and refused beyond a limit well below the kernel's count of
// mappings per process, which the heap needs too.
//
// Residual risk: a file truncated in place while mapped makes reads past its new
// end fault (SIGBUS); a file replaced by renaming keeps the old bytes. Under memory
// pressure the kernel may drop clean pages and read them again on first touch.
class MappedFile
{
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile (const MappedFile&) = delete;
    MappedFile& operator= (const MappedFile&) = delete;
    MappedFile (MappedFile&& other) noexcept;
    MappedFile& operator= (MappedFile&& other) noexcept;

    /** Maps length bytes from offset of the open file, replacing what was mapped.
        False, holding nothing, when the file is not a regular file, does not hold
        the whole range, the length is 0, or the system refuses the mapping (the
        caller reads the bytes instead), as when maximumMappings are held. */
    bool map (std::FILE* file, std::int64_t offset, std::uint64_t length);

    void unmap();

    static constexpr int maximumMappings = 16384;

    /** Mappings held in the process. [any thread] */
    static int mappingCount();

    bool isMapped() const { return bytes != nullptr; }
    /** The first byte of the range; null when nothing is mapped. */
    const std::uint8_t* data() const { return bytes; }
    std::uint64_t size() const { return length; }

private:
    void* mapping = nullptr;
    std::uint64_t mappingLength = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint64_t length = 0;
};

} // namespace orvello::platform
