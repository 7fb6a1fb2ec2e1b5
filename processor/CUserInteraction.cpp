/*
 * Default answers for when there is nobody to ask: a choice calls back with an empty path before
 * the call returns, and no page opens.
 */
#include "processor/CUserInteraction.h"

void CUserInteraction::chooseFile (const juce::String&, const juce::String&, const juce::String&, ChoiceCallback done)
{
    done ({});
}

void CUserInteraction::chooseFolder (const juce::String&, const juce::String&, ChoiceCallback done)
{
    done ({});
}

bool CUserInteraction::openWebPage (const juce::String&)
{
    return false;
}
