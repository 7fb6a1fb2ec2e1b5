#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace orvello::tools
{

/** Where a tool writes its result. "-" is standard output. Nothing or a regular file at the path
    is replaced only on commit(), by renaming a temporary file beside it, so the path never holds
    half a result; a FIFO, a device or the target of a symbolic link is written directly, and a
    folder is refused. Every write, the flush and the close are checked: a failure carries the
    reason ("cannot write PATH: No space left on device"). */
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();

    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    /** False (with errorMessage()) for a folder or a path that cannot be opened for writing. */
    bool open (const std::string& target);

    /** False (with errorMessage()) when the bytes cannot be written. */
    bool write (const void* data, std::size_t size);

    /** Whether the stream is a regular file, so written bytes can be rewritten in place. */
    bool seekable() const { return regularFile; }

    /** The open stream, for rewriting in place; null when nothing is open. */
    std::FILE* stream() const { return file; }

    /** Flushes and closes, then gives a temporary file the target's name. False (with
        errorMessage()) on any failure, after which a temporary file is gone. */
    bool commit();

    /** Closes without committing; a temporary file is removed. */
    void abandon();

    /** Records a failure of the caller's own writes through stream(); always false. */
    bool fail (const std::string& reason);

    /** The path as given, or "standard output" for "-". */
    const std::string& name() const { return displayName; }
    const std::string& errorMessage() const { return error; }

private:
    bool failWithErrno();

    std::string displayName, targetPath, temporaryPath;
    std::FILE* file = nullptr;
    bool standardOutput = false;
    bool regularFile = false;
    std::string error;
};

/** Writes bytes to the target as an OutputFile does, in one step. */
bool writeOutputFile (const std::string& target, const void* data, std::size_t size, std::string& error);

} // namespace orvello::tools
