/*
 * Wraps stdio opening, positioning and size queries, reporting failure, null handles included, as
 * a null pointer, false or -1.
 */
#include "engine/platform/FileIO.h"

#include <sys/stat.h>

namespace orvello::platform
{

std::FILE* openFileUtf8 (const std::string& path, const char* mode)
{
    if (path.empty() || mode == nullptr)
        return nullptr;
    return std::fopen (path.c_str(), mode);
}

bool seekFile (std::FILE* file, std::int64_t position)
{
    if (file == nullptr || position < 0)
        return false;
    return fseeko (file, static_cast<off_t> (position), SEEK_SET) == 0;
}

std::int64_t tellFile (std::FILE* file)
{
    if (file == nullptr)
        return -1;
    // ftello's own -1 on failure passes straight through.
    return static_cast<std::int64_t> (ftello (file));
}

std::int64_t fileSize (std::FILE* file)
{
    if (file == nullptr)
        return -1;
    // Written data may still sit in the stdio buffer.
    std::fflush (file);
    // Asking the descriptor gives the size without moving the stream position.
    struct stat status {};
    if (fstat (fileno (file), &status) != 0)
        return -1;
    return static_cast<std::int64_t> (status.st_size);
}

} // namespace orvello::platform
