#pragma once

#include <array>

/** Entry k is 2^((k - 2400) / 1200): one cent per step over +-24 semitones. */
inline constexpr int pitchRatioTableSize = 4801;
/** Entry k is 10^((k - 6000) / 2000): 0.01 dB per step from -60 dB to 0 dB. */
inline constexpr int gainTableSize = 6001;

extern std::array<float, pitchRatioTableSize> pitchRatioTable;
extern std::array<float, gainTableSize> gainTable;

/** Fills both tables; only the first call does the work. The first engine calls it from its
    constructor, before any voice can read the tables. [message thread] */
void fillGainPitchTables();

/** 2^(s/12); from the table in cents truncated toward zero within +-24 semitones. [any thread] */
float semitoneRatio (float semitones) noexcept;

/** 10^(d/20); from the table in hundredths of a dB truncated toward zero within -60..0 dB. [any thread] */
float decibelsToGain (float decibels) noexcept;
