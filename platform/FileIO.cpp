/*
 * Opens, positions, measures and reads stdio files through POSIX calls, reporting bad arguments
 * and failures through the return value. seekFile and tellFile work on the stdio position, while
 * readFileAt goes to the descriptor beneath it and leaves that position alone. Handles returned
 * here belong to the caller, who closes them.
 */
#include "platform/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvello::platform
{

std::FILE* openFileUtf8 (const std::string& path, const char* mode)
{
    if (path.empty() || mode == nullptr)
        return nullptr;
    return std::fopen (path.c_str(), mode);
}

std::FILE* openRegularFile (const std::string& path)
{
    if (path.empty())
        return nullptr;
    // Not blocking, so that a FIFO's open returns at once; reads block again once it is known regular.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    const int flags = ::fcntl (descriptor, F_GETFL);
    // The open descriptor is examined rather than the path, so the file tested is the one that
    // will be read.
    if (::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode) || flags < 0
        || ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close (descriptor);
        return nullptr;
    }
    std::FILE* file = ::fdopen (descriptor, "rb");
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    if (file == nullptr)
        ::close (descriptor);
    return file;
}

bool isOtherThanRegularFile (const std::string& path)
{
    struct stat status {};
    // A missing path gives false, and a symbolic link is judged by its target.
    return ! path.empty() && ::stat (path.c_str(), &status) == 0 && ! S_ISREG (status.st_mode);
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
    return static_cast<std::int64_t> (ftello (file));
}

std::size_t readFileAt (std::FILE* file, std::int64_t position, void* buffer, std::size_t count)
{
    if (file == nullptr || buffer == nullptr || position < 0)
        return 0;
    const int descriptor = fileno (file);
    auto* bytes = static_cast<char*> (buffer);
    std::size_t done = 0;
    while (done < count)
    {
        // One call may return fewer bytes than asked, so the loop goes on from where it stopped.
        // An interrupted call is repeated; end of file or another error ends with the bytes read
        // so far.
        const auto got = pread (descriptor, bytes + done, count - done, static_cast<off_t> (position) + static_cast<off_t> (done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t> (got);
    }
    return done;
}

std::int64_t fileSize (std::FILE* file)
{
    if (file == nullptr)
        return -1;
    // Written data may still sit in the stdio buffer.
    std::fflush (file);
    struct stat status {};
    if (fstat (fileno (file), &status) != 0)
        return -1;
    return static_cast<std::int64_t> (status.st_size);
}

} // namespace orvello::platform
