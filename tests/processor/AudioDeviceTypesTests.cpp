// The audio devices the standalone offers: its shared code is this binary's.

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

namespace orvello::test
{
namespace
{
TEST (AudioDeviceTypes, JackIsOfferedBesideAlsa)
{
    juce::AudioDeviceManager devices;
    juce::StringArray names;
    for (auto* type : devices.getAvailableDeviceTypes())
        names.add (type->getTypeName());
    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ");
}
} // namespace
} // namespace orvello::test
