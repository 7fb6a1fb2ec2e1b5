// orvello-pack: builds an instrument file from an SFZ file, a folder of WAVE files or the JSON
// form that orvello-info prints.

#include "tools/pack/InstrumentPacker.h"

#include <cstdio>

int main (int argc, char** argv)
{
    orvello::tools::InstrumentPacker packer;
    return packer.run (argc, argv);
}
