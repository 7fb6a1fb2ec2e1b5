/*
 * Runs the three command-line tools as separate processes and checks what a caller sees: exit
 * code, standard output and standard error. Wrong calls come from a table of command lines and
 * expected message openings; a second loop asks each tool for its help.
 */
#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace orvello::tools::testing
{
namespace
{
// A tool called wrongly says what is missing before its usage, on standard error; --help is
// the usage alone, on standard output.
TEST (ToolUsage, EachToolSaysWhatIsMissingAndHelpIsNoError)
{
    // The explicit std::string picks the text overload of quoted; a bare string literal would
    // convert equally well to a path and be ambiguous.
    const std::string render = quoted (std::string (ORVELLO_RENDER_EXE)), pack = quoted (std::string (ORVELLO_PACK_EXE)),
                      info = quoted (std::string (ORVELLO_INFO_EXE));
    struct Case
    {
        std::string commandLine, message;
    };
    const Case cases[] = {
        { info, "orvello-info: give the instrument file INSTRUMENT.qdx\nusage: orvello-info" },
        { info + " a.qdx b.qdx", "orvello-info: give exactly one INSTRUMENT.qdx\nusage:" },
        { info + " --frobnicate", "orvello-info: unknown option --frobnicate" },
        { pack, "orvello-pack: give exactly one SOURCE\nusage: orvello-pack" },
        { pack + " a.sfz", "orvello-pack: give the output file with -o\nusage:" },
        { render, "orvello-render: give INSTRUMENT.qdx, INPUT.mid and OUTPUT.wav\nusage: orvello-render" },
    };
    for (const auto& c : cases)
    {
        const auto run = runCommand (c.commandLine);
        EXPECT_EQ (run.exitCode, 2) << c.commandLine;
        EXPECT_EQ (run.out, "") << c.commandLine;
        // rfind from position 0 can match only at the very start, so 0 means the output begins
        // with the message. Whatever follows, such as the rest of the usage, may change freely.
        EXPECT_EQ (run.err.rfind (c.message, 0), 0u) << c.commandLine << "\n" << run.err;
    }
    for (const auto& tool : { info, pack, render })
    {
        const auto run = runCommand (tool + " --help");
        EXPECT_EQ (run.exitCode, 0) << tool;
        EXPECT_EQ (run.out.rfind ("usage: ", 0), 0u) << run.out;
        EXPECT_EQ (run.err, "") << tool;
    }
}
} // namespace
} // namespace orvello::tools::testing
