#pragma once

#include "engine/QdxWriter.h"

#include <filesystem>
#include <string>
#include <vector>

namespace orvello::tools
{

/** Maps a folder of WAVE files to one group: each file is a zone at its root key (the "smpl"
    chunk's, else a note name in the file name, 60 = C4), spread halfway to the neighbouring roots;
    a "v1".."vN" or dynamics token (ppp..fff) in the name makes velocity layers. */
class WaveFolderImporter
{
public:
    /** Adds the group to instrument; sample paths are stored relative to outputFile. False (with
        errors()) when the folder has no WAVE file, or a file is unusable or has no root key. */
    bool import (const std::filesystem::path& folder, const std::filesystem::path& outputFile, QdxWriter& instrument);

    const std::vector<std::string>& errors() const { return problems; }

    /** The velocity layer token of a file name: ("v", N) or ("dyn", rank of ppp..fff), or an empty
        kind when there is none. */
    static std::pair<std::string, int> layerToken (const std::string& stem);

private:
    std::vector<std::string> problems;
};

} // namespace orvello::tools
