/*
 * Holds the input in an anonymous Linux memory file that other code opens through its
 * /proc/self/fd path. When memfd_create fails, the path stays empty and every write returns false.
 */
#include "tests/fuzz/FuzzTargets.h"

#include <sys/mman.h>
#include <unistd.h>

namespace orvello::fuzz
{
ScratchFile::ScratchFile()
    : descriptor (memfd_create ("orvello-fuzz", 0))
{
    if (descriptor >= 0)
        filePath = "/proc/self/fd/" + std::to_string (descriptor);
}

ScratchFile::~ScratchFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

bool ScratchFile::write (const std::uint8_t* data, std::size_t size)
{
    if (descriptor < 0 || ftruncate (descriptor, 0) != 0)
        return false;
    std::size_t written = 0;
    while (written < size)
    {
        // pwrite may take fewer bytes than asked, so the loop continues at the offset reached.
        const auto n = pwrite (descriptor, data + written, size - written, off_t (written));
        if (n <= 0)
            return false;
        written += std::size_t (n);
    }
    return true;
}
} // namespace orvello::fuzz
