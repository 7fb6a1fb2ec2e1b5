// The build's LV2 TTL generator: the framework's, run with HOME, the XDG folders and no DISPLAY of
// its own, so that the files it writes depend on the plug-in alone and not on the instruments,
// settings or X server of whoever builds it. The framework's program is compiled into this one
// with its main renamed.

#include <cstdlib>
#include <filesystem>
#include <system_error>

int frameworkTurtleDump (int argc, const char** argv);

int main (int argc, const char** argv)
{
    const std::filesystem::path folder (ORVELLO_LV2_GENERATOR_FOLDER);
    std::error_code error;
    std::filesystem::remove_all (folder, error);

    static const char* const variables[][2] = { { "HOME", "home" },
                                                { "XDG_CONFIG_HOME", "config" },
                                                { "XDG_DATA_HOME", "data" },
                                                { "XDG_CACHE_HOME", "cache" } };
    for (const auto& variable : variables)
    {
        const auto path = folder / variable[1];
        if (! std::filesystem::create_directories (path, error) || setenv (variable[0], path.c_str(), 1) != 0)
            return 1;
    }
    unsetenv ("DISPLAY");

    const int result = frameworkTurtleDump (argc, argv);
    std::filesystem::remove_all (folder, error);
    return result;
}
