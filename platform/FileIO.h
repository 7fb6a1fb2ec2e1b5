#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvello::platform
{

// The one place files are opened. Linux paths are byte strings, so a UTF-8
// path is passed through unchanged; positions are 64-bit so files past 2 GB work.

/** Opens the file with the stdio mode ("rb", "wb", ...). Null on failure. */
std::FILE* openFileUtf8 (const std::string& path, const char* mode);

/** Opens a regular file for reading, as openFileUtf8 (path, "rb") does. Null when it
    cannot be opened or is no regular file: a FIFO would hold the caller in the open
    until a writer comes, a device at its first read. */
std::FILE* openRegularFile (const std::string& path);

/** True when something other than a regular file (a FIFO, a device, a folder) is at path. */
bool isOtherThanRegularFile (const std::string& path);

/** Sets the absolute position. True on success. */
bool seekFile (std::FILE* file, std::int64_t position);

/** Current position, or -1 on failure. */
std::int64_t tellFile (std::FILE* file);

/** Reads up to count bytes at the absolute position without using or moving the
    stdio position and buffer; the bytes read (fewer only at the end of the file
    or on an error). */
std::size_t readFileAt (std::FILE* file, std::int64_t position, void* buffer, std::size_t count);

/** Size of the open file in bytes, leaving the position unchanged; -1 on failure. */
std::int64_t fileSize (std::FILE* file);

} // namespace orvello::platform
