#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert (std::endian::native == std::endian::little,
               "stored records are little-endian blocks copied byte for byte");

// Instrument-wide values. Stored byte for byte in instrument files and in the
// plug-in state, so the layout is fixed: 4-byte fields, 592 bytes. Switches are
// int32 where non-zero means on. The "stored" fields receive the file's values;
// loading copies them into the fields in effect.
//
// Written without a lock by the editor, host parameters and MIDI controllers
// while the audio thread reads it: every field is one 32-bit value written whole.
struct InstrumentSettings
{
    std::int32_t streamBufferFrames;
    std::int32_t storedStreamBufferFrames;
    std::int32_t streamAs16Bit;
    std::int32_t storedStreamAs16Bit;
    std::int32_t streaming;
    std::int32_t storedStreaming;
    std::int32_t polyphony;
    std::int32_t storedPolyphony;
    std::int32_t interpolation;     // 0 "Low", 1 "Mid", 2 "High"
    std::int32_t velocityCurve;     // 0 "Normal", 1 "Weak", 2 "Strong"
    std::int32_t voiceMode;         // 0 "Poly", 1 "Mono", 2 "Legato"
    float glideTime;                // ms
    float volumeDb;
    float pan;                      // -1 left .. 1 right
    std::int32_t lfoWaveform;       // 0 "Triangle", 1 "Sin", 2 "Saw", 3 "Square", 4 "Exponent"
    std::int32_t lfoDestination;    // 0 "None", 1 "Pitch", 2 "Expression", 3 "Pan"
    std::int32_t lfoDepthSource;    // 0 "None", 1 "Mod Wheel", 2 "After Touch", 3 "Velocity"
    float lfoRate;                  // Hz
    float lfoDepth;                 // 0..1
    float reverbSend;               // 0..1
    std::int32_t velocityLowDb;
    std::int32_t velocityHighDb;
    std::int32_t vendorReserved;
    std::int32_t filterType;        // 0 "None", 1 "Low Pass", 2 "High Pass"
    float filterCutoff;             // 0..1 -> 20 + 19980 * value Hz
    std::uint32_t instrumentColour; // ARGB
    std::int32_t clipOutput;
    std::int32_t distortionOn;
    float distortionDrive;
    float distortionGain;
    float distortionMix;
    std::int32_t fixedVelocity;     // 1..127 replaces every note's velocity
    std::int32_t convolutionOn;
    std::int32_t delaySyncRight;    // 0 "Use time", 1..13 tempo divisions
    std::int32_t delayOn;
    float delayTime;                // seconds
    std::int32_t delaySyncLeft;
    float delayFeedback;
    float delayMix;
    std::int32_t chorusOn;
    float chorusRate;               // Hz
    float chorusDepth;
    float chorusMix;
    std::int32_t reverbOn;
    float reverbSize;
    float reverbDamping;
    float reverbWidth;
    float reverbMix;
    std::uint8_t reserved[400];
};

static_assert (sizeof (InstrumentSettings) == 592);
static_assert (alignof (InstrumentSettings) == 4);
static_assert (offsetof (InstrumentSettings, streamBufferFrames) == 0);
static_assert (offsetof (InstrumentSettings, storedStreamBufferFrames) == 4);
static_assert (offsetof (InstrumentSettings, streamAs16Bit) == 8);
static_assert (offsetof (InstrumentSettings, storedStreamAs16Bit) == 12);
static_assert (offsetof (InstrumentSettings, streaming) == 16);
static_assert (offsetof (InstrumentSettings, storedStreaming) == 20);
static_assert (offsetof (InstrumentSettings, polyphony) == 24);
static_assert (offsetof (InstrumentSettings, storedPolyphony) == 28);
static_assert (offsetof (InstrumentSettings, interpolation) == 32);
static_assert (offsetof (InstrumentSettings, velocityCurve) == 36);
static_assert (offsetof (InstrumentSettings, voiceMode) == 40);
static_assert (offsetof (InstrumentSettings, glideTime) == 44);
static_assert (offsetof (InstrumentSettings, volumeDb) == 48);
static_assert (offsetof (InstrumentSettings, pan) == 52);
static_assert (offsetof (InstrumentSettings, lfoWaveform) == 56);
static_assert (offsetof (InstrumentSettings, lfoDestination) == 60);
static_assert (offsetof (InstrumentSettings, lfoDepthSource) == 64);
static_assert (offsetof (InstrumentSettings, lfoRate) == 68);
static_assert (offsetof (InstrumentSettings, lfoDepth) == 72);
static_assert (offsetof (InstrumentSettings, reverbSend) == 76);
static_assert (offsetof (InstrumentSettings, velocityLowDb) == 80);
static_assert (offsetof (InstrumentSettings, velocityHighDb) == 84);
static_assert (offsetof (InstrumentSettings, vendorReserved) == 88);
static_assert (offsetof (InstrumentSettings, filterType) == 92);
static_assert (offsetof (InstrumentSettings, filterCutoff) == 96);
static_assert (offsetof (InstrumentSettings, instrumentColour) == 100);
static_assert (offsetof (InstrumentSettings, clipOutput) == 104);
static_assert (offsetof (InstrumentSettings, distortionOn) == 108);
static_assert (offsetof (InstrumentSettings, distortionDrive) == 112);
static_assert (offsetof (InstrumentSettings, distortionGain) == 116);
static_assert (offsetof (InstrumentSettings, distortionMix) == 120);
static_assert (offsetof (InstrumentSettings, fixedVelocity) == 124);
static_assert (offsetof (InstrumentSettings, convolutionOn) == 128);
static_assert (offsetof (InstrumentSettings, delaySyncRight) == 132);
static_assert (offsetof (InstrumentSettings, delayOn) == 136);
static_assert (offsetof (InstrumentSettings, delayTime) == 140);
static_assert (offsetof (InstrumentSettings, delaySyncLeft) == 144);
static_assert (offsetof (InstrumentSettings, delayFeedback) == 148);
static_assert (offsetof (InstrumentSettings, delayMix) == 152);
static_assert (offsetof (InstrumentSettings, chorusOn) == 156);
static_assert (offsetof (InstrumentSettings, chorusRate) == 160);
static_assert (offsetof (InstrumentSettings, chorusDepth) == 164);
static_assert (offsetof (InstrumentSettings, chorusMix) == 168);
static_assert (offsetof (InstrumentSettings, reverbOn) == 172);
static_assert (offsetof (InstrumentSettings, reverbSize) == 176);
static_assert (offsetof (InstrumentSettings, reverbDamping) == 180);
static_assert (offsetof (InstrumentSettings, reverbWidth) == 184);
static_assert (offsetof (InstrumentSettings, reverbMix) == 188);
static_assert (offsetof (InstrumentSettings, reserved) == 192);
