/*
 * Builds one instrument group from the WAVE files directly inside a folder. Files are opened in
 * name order and given a root key; those that have one also get a velocity layer from their name,
 * the rest take successive keys of their own. Ranges are set only after this pass, since a zone
 * reaches halfway to its neighbours in the same layer and velocity is shared among the layers
 * found. Problems are gathered across files, and with even one of them the instrument is left
 * untouched.
 */
#include "tools/import/WaveFolderImporter.h"

#include "tools/formats/InstrumentDefaults.h"
#include "tools/import/LowerCase.h"
#include "tools/import/NoteName.h"
#include "tools/import/SampleZone.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

namespace orvello::tools
{
namespace
{
struct FolderSample
{
    std::filesystem::path path;
    SampleZone sample;
    int rootKey = 0;
    std::pair<std::string, int> layer;
};
} // namespace

std::pair<std::string, int> WaveFolderImporter::layerToken (const std::string& stem)
{
    static const std::map<std::string, int> dynamics { { "ppp", 0 }, { "pp", 1 }, { "p", 2 }, { "mp", 3 },
                                                       { "mf", 4 }, { "f", 5 }, { "ff", 6 }, { "fff", 7 } };
    std::pair<std::string, int> found;
    std::string token;
    // The added blank closes the last token, which would otherwise be missed. When several tokens
    // match, the last one wins.
    const std::string text = lowerCase (stem) + " ";
    for (const char c : text)
    {
        if (std::isalnum (static_cast<unsigned char> (c)))
        {
            token += c;
            continue;
        }
        int layer = 0;
        // The whole rest of the token has to be digits: "v3" matches, "v3b" and "vel" do not.
        if (token.size() > 1 && token[0] == 'v'
            && std::from_chars (token.data() + 1, token.data() + token.size(), layer).ptr == token.data() + token.size())
            found = { "v", layer };
        else if (const auto dynamic = dynamics.find (token); dynamic != dynamics.end())
            found = { "dyn", dynamic->second };
        token.clear();
    }
    return found;
}

bool WaveFolderImporter::import (const std::filesystem::path& folder, const std::filesystem::path& outputFile,
                                 QdxWriter& instrument, const Options& options)
{
    problems.clear();
    keyMap.clear();
    std::vector<std::filesystem::path> files;
    std::error_code listError;
    for (const auto& entry : std::filesystem::directory_iterator (folder, listError))
        if (entry.is_regular_file() && lowerCase (entry.path().extension().string()) == ".wav")
            files.push_back (entry.path());
    if (listError)
    {
        problems.push_back ("cannot read the folder " + folder.string() + ": " + listError.message());
        return false;
    }
    if (files.empty())
    {
        problems.push_back ("no .wav file in " + folder.string());
        return false;
    }
    // Directories list in no set order. Natural comparison puts hit2 before hit10, and the keys
    // handed out below follow this order.
    std::sort (files.begin(), files.end(), [] (const auto& a, const auto& b)
               { return juce::String (a.filename().string()).compareNatural (b.filename().string()) < 0; });

    constexpr int firstUnpitchedKey = 36;
    int nextUnpitchedKey = firstUnpitchedKey;
    std::vector<FolderSample> samples;
    std::vector<FolderSample> unpitched;
    std::set<std::pair<std::string, int>> layers;
    for (const auto& file : files)
    {
        FolderSample entry;
        entry.path = file;
        std::string error;
        if (! entry.sample.open (file, error))
        {
            problems.push_back (error);
            continue;
        }
        const std::string stem = file.stem().string();
        // The sample's own root key comes first, then a note in the file name, then the option,
        // which thus never overrides a key that was found.
        entry.rootKey = entry.sample.hasRootKey ? entry.sample.rootKey : NoteName::findInFileName (stem);
        if (entry.rootKey < 0 && options.rootKey >= 0)
            entry.rootKey = options.rootKey;
        if (entry.rootKey < 0)
        {
            // Keys 36 to 127 hold 92 such files; the 93rd ends the loop and the import fails.
            if (nextUnpitchedKey > 127)
            {
                problems.push_back ("more files without a root key than keys from " + std::to_string (firstUnpitchedKey)
                                    + " to 127 (give --root-key)");
                break;
            }
            entry.rootKey = nextUnpitchedKey++;
            keyMap.push_back (std::to_string (entry.rootKey) + " " + file.filename().string());
            unpitched.push_back (std::move (entry));
            continue;
        }
        entry.layer = layerToken (stem);
        layers.insert (entry.layer);
        samples.push_back (std::move (entry));
    }
    if (! problems.empty())
        return false;

    // Velocity 1..127 split evenly among the layers, softest first.
    const std::vector<std::pair<std::string, int>> layerOrder (layers.begin(), layers.end());
    // The set sorts by kind, then number: files without a token come first and get the softest
    // range, and v2 precedes v10. The count is zero when no file has a root key; the loop below
    // then does not run, so nothing divides by it.
    const int layerCount = static_cast<int> (layerOrder.size());
    QdxWriter::Group group;
    // A path ending in a separator has an empty last part, so the name then comes from its parent.
    group.name = folder.filename().string().empty() ? folder.parent_path().filename().string() : folder.filename().string();
    group.record = InstrumentDefaults::groupRecord();
    group.record.active = 1;
    for (int layer = 0; layer < layerCount; ++layer)
    {
        std::vector<const FolderSample*> inLayer;
        for (const auto& entry : samples)
            if (entry.layer == layerOrder[static_cast<std::size_t> (layer)])
                inLayer.push_back (&entry);
        std::stable_sort (inLayer.begin(), inLayer.end(), [] (auto* a, auto* b) { return a->rootKey < b->rootKey; });
        std::vector<int> roots;
        // Files sharing a root count once, so they get the same key range instead of splitting it.
        for (const auto* entry : inLayer)
            if (roots.empty() || roots.back() != entry->rootKey)
                roots.push_back (entry->rootKey);
        for (const auto* entry : inLayer)
        {
            const auto at = std::find (roots.begin(), roots.end(), entry->rootKey) - roots.begin();
            QdxWriter::Zone zone;
            zone.samplePath = storedSamplePath (entry->path, outputFile);
            zone.record = entry->sample.record;
            zone.record.rootKey = entry->rootKey;
            // The sample sounds its fraction above the root key.
            zone.record.fineTune = static_cast<float> (-entry->sample.pitchFractionCents);
            // Neighbours share one rounded-down midpoint, so their ranges neither overlap nor
            // leave a gap: roots 60, 64 and 67 get 0..62, 63..65 and 66..127.
            zone.record.keyLow = at == 0 ? 0 : (roots[static_cast<std::size_t> (at - 1)] + entry->rootKey) / 2 + 1;
            zone.record.keyHigh = at + 1 == static_cast<long> (roots.size()) ? 127
                                                                              : (entry->rootKey + roots[static_cast<std::size_t> (at + 1)]) / 2;
            // Three layers give 1..42, 43..84 and 85..127; multiplying before dividing spreads the
            // remainder and ends the last layer at 127.
            zone.record.velocityLow = 1 + layer * 127 / layerCount;
            zone.record.velocityHigh = (layer + 1) * 127 / layerCount;
            group.zones.push_back (std::move (zone));
        }
    }
    for (const auto& entry : unpitched)
    {
        QdxWriter::Zone zone;
        zone.samplePath = storedSamplePath (entry.path, outputFile);
        zone.record = entry.sample.record;
        zone.record.rootKey = zone.record.keyLow = zone.record.keyHigh = entry.rootKey;
        zone.record.velocityLow = 1;
        zone.record.velocityHigh = 127;
        group.zones.push_back (std::move (zone));
    }
    for (auto& zone : group.zones)
    {
        if (! options.loop)
            continue;
        // Applies to pitched and unpitched zones alike and replaces what the sample's record held.
        // An endFrame of 999 gives a loopEnd of 1000.
        zone.record.playMode = 2;
        zone.record.loopStart = 0;
        zone.record.loopEnd = zone.record.endFrame + 1;
    }
    instrument.groups.push_back (std::move (group));
    return true;
}

} // namespace orvello::tools
