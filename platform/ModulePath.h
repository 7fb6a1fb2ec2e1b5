#pragma once

#include <string>

namespace orvello::platform
{

/** Absolute UTF-8 path of the binary this code is linked into: the plug-in's
    shared object when loaded by a host, the executable otherwise.
    Empty when the system cannot tell. */
std::string ownModulePath();

/** True when this code is linked into a shared object (a plug-in loaded by a host), false in
    an executable. */
bool isInSharedObject();

} // namespace orvello::platform
