/*
 * Writes an output file so that a regular or new target appears under its name only when complete.
 * open chooses between standard output, writing straight into a special file or link, and a
 * temporary file beside the target; write adds bytes, and commit flushes, closes and renames.
 * Whatever is not committed is dropped by abandon, which the destructor and the next open also
 * call.
 */
#include "tools/formats/OutputFile.h"

#include "platform/FileIO.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orvello::tools
{

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::fail (const std::string& reason)
{
    error = "cannot write " + displayName + ": " + reason;
    return false;
}

// Callers set errno to 0 beforehand, so a failure that sets no code is reported as EIO.
bool OutputFile::failWithErrno() { return fail (std::strerror (errno != 0 ? errno : EIO)); }

bool OutputFile::open (const std::string& target)
{
    abandon();
    error.clear();
    targetPath = target;
    standardOutput = target == "-";
    displayName = standardOutput ? "standard output" : target;
    if (standardOutput)
    {
        file = stdout;
        struct stat status {};
        regularFile = ::fstat (::fileno (stdout), &status) == 0 && S_ISREG (status.st_mode);
        return true;
    }

    // lstat does not follow links, so a symbolic link takes the branch below and is written
    // through; a rename would replace the link itself.
    struct stat link {};
    const bool exists = ::lstat (target.c_str(), &link) == 0;
    if (exists && S_ISDIR (link.st_mode))
        return fail ("it is a folder");
    errno = 0;
    if (exists && ! S_ISREG (link.st_mode))
    {
        // A FIFO, a device or a symbolic link: what it leads to receives the bytes.
        file = platform::openFileUtf8 (target, "wb");
        if (file == nullptr)
            return failWithErrno();
        struct stat status {};
        regularFile = ::fstat (::fileno (file), &status) == 0 && S_ISREG (status.st_mode);
        return true;
    }
    const auto slash = target.rfind ('/');
    std::string temporary;
    temporary.reserve (target.size() + 32);
    // The same folder keeps the rename within one file system. For out/a.json and process 42 the
    // name is out/.a.json.partial-42.
    temporary.append (target, 0, slash == std::string::npos ? 0 : slash + 1);
    temporary.push_back ('.');
    temporary.append (target, slash == std::string::npos ? 0 : slash + 1, std::string::npos);
    temporary.append (".partial-");
    temporary.append (std::to_string (::getpid()));
    file = platform::openFileUtf8 (temporary, "wb");
    if (file == nullptr)
        return failWithErrno();
    temporaryPath = temporary;
    regularFile = true;
    return true;
}

bool OutputFile::write (const void* data, std::size_t size)
{
    if (file == nullptr)
        return fail ("it is not open");
    errno = 0;
    if (size > 0 && std::fwrite (data, 1, size, file) != size)
        return failWithErrno();
    return true;
}

bool OutputFile::commit()
{
    if (file == nullptr)
        return fail ("it is not open");
    errno = 0;
    bool written = std::fflush (file) == 0 && std::ferror (file) == 0;
    // Saved here because fclose can change errno, and the first failure is the one to report.
    int reason = errno;
    if (! standardOutput)
    {
        errno = 0;
        const bool closed = std::fclose (file) == 0;
        if (written && ! closed)
            reason = errno;
        written = written && closed;
    }
    // The stream is closed by now, or is standard output; clearing it keeps abandon from closing
    // it again.
    file = nullptr;
    if (written && ! temporaryPath.empty() && std::rename (temporaryPath.c_str(), targetPath.c_str()) != 0)
    {
        reason = errno;
        written = false;
    }
    if (! written)
    {
        errno = reason;
        failWithErrno();
        abandon();
        return false;
    }
    temporaryPath.clear();
    return true;
}

void OutputFile::abandon()
{
    if (file != nullptr && ! standardOutput)
        std::fclose (file);
    file = nullptr;
    if (! temporaryPath.empty())
    {
        std::remove (temporaryPath.c_str());
        temporaryPath.clear();
    }
}

bool writeOutputFile (const std::string& target, const void* data, std::size_t size, std::string& error)
{
    // When a step fails, the destructor removes the temporary file.
    OutputFile output;
    const bool written = output.open (target) && output.write (data, size) && output.commit();
    error = output.errorMessage();
    return written;
}

} // namespace orvello::tools
