/*
 * Finds the file holding this code by asking the dynamic linker which loaded object contains
 * ownModulePath, with /proc/self/exe as the fallback for the main program.
 */
#include "platform/ModulePath.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace orvello::platform
{

namespace
{
    // Resolves symbolic links and relative parts; empty when the path is null or cannot be
    // resolved.
    std::string canonical (const char* path)
    {
        char resolved[PATH_MAX];
        if (path == nullptr || realpath (path, resolved) == nullptr)
            return {};
        return resolved;
    }

    std::string executablePath()
    {
        char buffer[PATH_MAX];
        // readlink writes no terminator, so one byte is held back for it.
        const auto length = readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
        if (length <= 0)
            return {};
        buffer[length] = '\0';
        return canonical (buffer);
    }
}

std::string ownModulePath()
{
    Dl_info info {};
    link_map* map = nullptr;
    if (dladdr1 (reinterpret_cast<void*> (&ownModulePath), &info,
                 reinterpret_cast<void**> (&map), RTLD_DL_LINKMAP) == 0)
        return executablePath();

    // The main program's link map has an empty name; dli_fname then holds argv[0].
    if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0')
        return executablePath();

    return canonical (map->l_name);
}

} // namespace orvello::platform
