#pragma once

#include "engine/QdxWriter.h"

#include <filesystem>
#include <string>
#include <vector>

namespace orvello::tools
{

/** Maps a folder of WAVE files to one group: each file is a zone at its root key (the "smpl"
    chunk's, tuned by its pitch fraction, else a note name in the file name, 60 = C4), spread
    halfway to the neighbouring roots;
    a "v1".."vN" or dynamics token (ppp..fff) in the name makes velocity layers. */
class WaveFolderImporter
{
public:
    struct Options
    {
        int rootKey = -1;    // 0..127: the root key of files without one; else they take keys from 36 up
        bool loop = false;   // every zone loops its whole file
    };

    /** Adds the group to instrument; sample paths are stored relative to outputFile. Files
        without a root key (drum one-shots) sound each on its own key, from 36 up in name order,
        unless options give their root key. False (with errors()) when the folder has no WAVE
        file, a file is unusable, or more files lack a root key than keys remain. */
    bool import (const std::filesystem::path& folder, const std::filesystem::path& outputFile, QdxWriter& instrument,
                 const Options& options);

    const std::vector<std::string>& errors() const { return problems; }

    /** "KEY FILE" for each file mapped to a key of its own, in key order. */
    const std::vector<std::string>& unpitchedMap() const { return keyMap; }

    /** The velocity layer token of a file name: ("v", N) or ("dyn", rank of ppp..fff), or an empty
        kind when there is none. */
    static std::pair<std::string, int> layerToken (const std::string& stem);

private:
    std::vector<std::string> problems;
    std::vector<std::string> keyMap;
};

} // namespace orvello::tools
