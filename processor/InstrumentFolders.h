#pragma once

#include <juce_core/juce_core.h>

// Folder lists, file searches and the settings file of the instrument library.

/** Splits a folder setting at ";" (not inside double quotes), trims each token,
    drops empty ones and removes a leading quote or apostrophe (and a trailing one). */
juce::StringArray splitFolderList (const juce::String& folders);

/** The instruments folder beside the plug-in: for a module /a/b/Name.ext it is
    /a/b/Name.instruments. A bundle (.vst3 or .lv2 folder) holding the module
    counts as the module. An empty module path gives "/.instruments". */
juce::String defaultInstrumentFolder (const juce::String& modulePath);

/** The folder holding the plug-in: the one that contains its bundle (.vst3 or .lv2
    folder), or its module file when it has none. Empty for an empty module path. */
juce::String pluginFolder (const juce::String& modulePath);

/** The instruments folder a processor starts with: the one beside the plug-in when it
    exists (an installed bundle carrying its own instruments), otherwise userInstrumentFolder(). */
juce::String defaultLibraryFolder (const juce::String& modulePath);

/** $XDG_DATA_HOME/Orvello/Instruments, or ~/.local/share/Orvello/Instruments when the
    variable is unset or not an absolute path: one folder for every plug-in format. */
juce::String userInstrumentFolder();

/** The folders of a folder setting that exist, joined with ";"; empty when none does. */
juce::String existingFolders (const juce::String& folders);

/** Every file matching pattern in each listed folder and below, accumulated in
    folder order. Tokens that are not absolute paths name no folder. */
juce::StringArray findFilesInFolders (const juce::String& folders, const juce::String& pattern);

/** The first of findFilesInFolders, or an empty string. */
juce::String findFirstFile (const juce::String& folders, const juce::String& pattern);

/** $XDG_CONFIG_HOME/Orvello/pluginsettings.xml, or ~/.config/Orvello/... when
    the variable is unset or not an absolute path. */
juce::File pluginSettingsFile();
