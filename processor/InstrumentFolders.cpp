/*
 * Works out where instruments and settings live and searches the folder lists of the library.
 * Lists go through splitFolderList first, so quotes and blank tokens are handled in one place.
 * Paths beside the plug-in are text work on the module path, after bundleOrModule has replaced a
 * module inside a bundle by the bundle; defaultLibraryFolder then checks the disk to choose
 * between that folder and the user's. Nothing here creates a folder or a file.
 */
#include "processor/InstrumentFolders.h"

juce::StringArray splitFolderList (const juce::String& folders)
{
    juce::StringArray tokens;
    // The tokenizer leaves the quotes in the tokens, so they are still there to be stripped below.
    tokens.addTokens (folders, ";", "\"");

    juce::StringArray result;
    for (auto token : tokens)
    {
        token = token.trim();
        if (token.isEmpty())
            continue;

        // Quotes go after the trim, so blanks inside them survive as part of the folder name.
        if (token.startsWithChar ('"') || token.startsWithChar ('\''))
        {
            token = token.substring (1);
            if (token.endsWithChar ('"') || token.endsWithChar ('\''))
                token = token.dropLastCharacters (1);
        }
        result.add (token);
    }
    return result;
}

namespace
{
bool isBundleFolderName (const juce::String& name)
{
    return name.endsWithIgnoreCase (".vst3") || name.endsWithIgnoreCase (".lv2");
}

// A VST3 bundle holds its module two levels down (Contents/<arch>/), an LV2 bundle directly.
juce::String bundleOrModule (const juce::String& modulePath)
{
    juce::StringArray parts;
    parts.addTokens (modulePath, "/", {});

    // Looks at the three folders above the module, innermost first. For
    // /x/Name.vst3/Contents/arch/Name.so, level 1 is arch, level 2 Contents and level 3 Name.vst3,
    // so the result is /x/Name.vst3.
    for (int level = 1; level <= 3 && parts.size() - 1 - level >= 0; ++level)
    {
        const int index = parts.size() - 1 - level;
        if (isBundleFolderName (parts[index]))
        {
            parts.removeRange (index + 1, parts.size());
            return parts.joinIntoString ("/");
        }
    }
    return modulePath;
}
} // namespace

juce::String defaultInstrumentFolder (const juce::String& modulePath)
{
    const auto module = bundleOrModule (modulePath);
    const auto folder = module.upToLastOccurrenceOf ("/", false, false);
    const auto fileName = module.fromLastOccurrenceOf ("/", false, false);
    const auto stem = fileName.containsChar ('.') ? fileName.upToLastOccurrenceOf (".", false, false) : fileName;

    // Without a slash, upToLastOccurrenceOf returns the whole text, so folder would repeat the
    // file name; the result is placed at the root instead.
    if (! module.containsChar ('/'))
        return "/" + stem + ".instruments";
    return folder + "/" + stem + ".instruments";
}

juce::String pluginFolder (const juce::String& modulePath)
{
    const auto module = bundleOrModule (modulePath);
    if (! module.containsChar ('/'))
        return {};
    const auto folder = module.upToLastOccurrenceOf ("/", false, false);
    // For a module directly under the root, such as /Name.so, the text before the last slash is
    // empty although the folder is "/".
    return folder.isEmpty() ? juce::String ("/") : folder;
}

juce::String defaultLibraryFolder (const juce::String& modulePath)
{
    const auto beside = defaultInstrumentFolder (modulePath);
    // The user's folder is returned whether or not it exists, so callers must cope with a missing
    // one.
    return juce::File (beside).isDirectory() ? beside : userInstrumentFolder();
}

juce::String userInstrumentFolder()
{
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    // An unset variable reads as empty text, which fails the slash test just as a relative path
    // does.
    const auto base = dataHome.startsWithChar ('/') ? juce::File (dataHome)
                                                    : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("Orvello").getChildFile ("Instruments").getFullPathName();
}

juce::String existingFolders (const juce::String& folders)
{
    juce::StringArray kept;
    // Splitting removed the quotes, so a folder such as /a;b is quoted again; otherwise the joined
    // list would later split it in two.
    for (const auto& token : splitFolderList (folders))
        if (juce::File::isAbsolutePath (token) && juce::File (token).isDirectory())
            kept.add (token.containsChar (';') ? token.quoted() : token);
    return kept.joinIntoString (";");
}

namespace
{
juce::StringArray findInFolder (const juce::String& token, const juce::String& pattern)
{
    juce::StringArray found;

    // juce::File takes only absolute paths; anything else names no folder here.
    if (! juce::File::isAbsolutePath (token))
        return found;

    const juce::File folder (token);
    if (! folder.isDirectory())
        return found;

    // Searches subfolders too and follows symbolic links, except where they would lead round in a
    // circle.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, pattern, juce::File::FollowSymlinks::noCycles))
        found.add (file.getFullPathName());
    return found;
}
} // namespace

juce::StringArray findFilesInFolders (const juce::String& folders, const juce::String& pattern)
{
    juce::StringArray found;
    // Duplicates are kept: a folder listed twice, or below another listed one, contributes its
    // files twice.
    for (const auto& token : splitFolderList (folders))
        found.addArray (findInFolder (token, pattern));
    return found;
}

juce::String findFirstFile (const juce::String& folders, const juce::String& pattern)
{
    // Later folders cannot come first, so the search stops at the first folder with a match.
    for (const auto& token : splitFolderList (folders))
    {
        const auto found = findInFolder (token, pattern);
        if (! found.isEmpty())
            return found[0];
    }
    return {};
}

juce::File pluginSettingsFile()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = configHome.startsWithChar ('/') ? juce::File (configHome)
                                                      : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("Orvello").getChildFile ("pluginsettings.xml");
}
