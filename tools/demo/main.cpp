// orvello-demo: writes the demo instrument and the demo song into a folder.

#include "tools/demo/DemoInstrument.h"

#include <cstdio>
#include <filesystem>
#include <string>

// Returns 0 on success or for --help, 1 when something cannot be created or written, 2 for a wrong
// number of arguments.
int main (int argc, char** argv)
{
    // The count is tested first, so argv[1] is looked at only when it exists. Inside the branch,
    // argc == 2 therefore means --help.
    if (argc != 2 || std::string (argv[1]) == "--help")
    {
        std::fputs ("usage: orvello-demo OUTPUT_FOLDER\nWrites Demo.qdx and demo.mid into OUTPUT_FOLDER.\n",
                    argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    const std::filesystem::path folder (argv[1]);
    std::error_code error;
    // An existing folder is no error here, so the tool can be run again on the same one.
    std::filesystem::create_directories (folder, error);
    if (error)
    {
        std::fprintf (stderr, "orvello-demo: cannot create %s: %s\n", folder.string().c_str(), error.message().c_str());
        return 1;
    }
    orvello::tools::DemoInstrument instrument;
    const auto instrumentFile = folder / "Demo.qdx";
    const auto songFile = folder / "demo.mid";
    if (! instrument.write (instrumentFile))
    {
        std::fprintf (stderr, "orvello-demo: cannot write %s\n", instrumentFile.string().c_str());
        return 1;
    }
    // If this fails, the instrument file written before it stays in the folder.
    if (! orvello::tools::DemoSong::write (songFile))
    {
        std::fprintf (stderr, "orvello-demo: cannot write %s\n", songFile.string().c_str());
        return 1;
    }
    std::printf ("Wrote %s and %s\n", instrumentFile.string().c_str(), songFile.string().c_str());
    return 0;
}
