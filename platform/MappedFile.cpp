/*
 * Maps a range of an open file into memory and owns that mapping until unmap, a new map, a move or
 * destruction. map checks the range against the file's size and takes a place in the process-wide
 * count before asking the system; unmap gives both back. Moving hands over the mapping without
 * changing the count.
 */
#include "platform/MappedFile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace orvello::platform
{

namespace
{
    std::atomic<int> mappings { 0 };
}

int MappedFile::mappingCount()
{
    return mappings.load();
}

MappedFile::~MappedFile()
{
    unmap();
}

MappedFile::MappedFile (MappedFile&& other) noexcept
{
    *this = std::move (other);
}

MappedFile& MappedFile::operator= (MappedFile&& other) noexcept
{
    if (this != &other)
    {
        unmap();
        // This object is empty after unmap, so the swap leaves the other one empty and only one of
        // them unmaps the pages.
        std::swap (mapping, other.mapping);
        std::swap (mappingLength, other.mappingLength);
        std::swap (bytes, other.bytes);
        std::swap (length, other.length);
    }
    return *this;
}

bool MappedFile::map (std::FILE* file, std::int64_t offset, std::uint64_t rangeLength)
{
    unmap();
    if (file == nullptr || offset < 0 || rangeLength == 0)
        return false;

    const int descriptor = fileno (file);
    struct stat status {};
    if (descriptor < 0 || fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
        return false;
    const auto fileBytes = static_cast<std::uint64_t> (status.st_size);
    const auto start = static_cast<std::uint64_t> (offset);
    // Subtracting instead of adding start and rangeLength keeps a huge length from overflowing
    // past the test.
    if (start > fileBytes || rangeLength > fileBytes - start)
        return false;

    const long pageSize = sysconf (_SC_PAGESIZE);
    if (pageSize <= 0)
        return false;
    // mmap takes only page-aligned offsets. With 4096 byte pages, offset 5000 maps from 4096 and
    // the data begins 904 bytes in.
    const auto pageStart = start - start % static_cast<std::uint64_t> (pageSize);
    const auto lead = start - pageStart;

    // Counting before testing keeps two threads from both taking the last place; each failure
    // below gives it back.
    if (mappings.fetch_add (1) >= maximumMappings)
    {
        --mappings;
        return false;
    }
    void* pages = mmap (nullptr, static_cast<std::size_t> (lead + rangeLength), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                        descriptor, static_cast<off_t> (pageStart));
    if (pages == MAP_FAILED)
    {
        --mappings;
        return false;
    }

    mapping = pages;
    mappingLength = lead + rangeLength;
    bytes = static_cast<const std::uint8_t*> (pages) + lead;
    length = rangeLength;
    return true;
}

void MappedFile::unmap()
{
    if (mapping != nullptr)
    {
        // Takes the page-aligned start and full length, not bytes and length, which leave out the
        // lead.
        munmap (mapping, static_cast<std::size_t> (mappingLength));
        --mappings;
    }
    mapping = nullptr;
    mappingLength = 0;
    bytes = nullptr;
    length = 0;
}

} // namespace orvello::platform
