#pragma once

#include <string_view>

/** The built-in player layout, byte for byte resources/DefaultLayout.xml. */
std::string_view defaultLayoutXml();
