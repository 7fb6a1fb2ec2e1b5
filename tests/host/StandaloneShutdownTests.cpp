// The standalone app asked to stop from outside: by a signal, or by its X server going away
// (Ctrl-C in a terminal that started both reaches both). Each case runs the real binary on an
// X server of its own.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using namespace std::chrono_literals;

std::string fileText (const std::filesystem::path& path)
{
    std::ifstream in (path);
    return { std::istreambuf_iterator<char> (in), {} };
}

/** Starts a program with the environment plus the given assignments, stdout and stderr to
    files; -1 when it cannot start. */
pid_t spawn (const std::vector<std::string>& arguments, const std::vector<std::string>& assignments,
             const std::filesystem::path& output, int keepOpenFd = -1)
{
    std::vector<std::string> environment (assignments);
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back (*entry);

    std::vector<char*> argv, envp;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);
    for (const auto& assignment : environment)
        envp.push_back (const_cast<char*> (assignment.c_str()));
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    if (keepOpenFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, keepOpenFd, 3);

    pid_t pid = -1;
    if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

/** The wait status once the process ends within the time, else nothing (it is then killed). */
std::optional<int> waitForExit (pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        if (waitpid (pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for (20ms);
    }
    kill (pid, SIGKILL);
    waitpid (pid, &status, 0);
    return std::nullopt;
}

/** An Xvfb server on a display number it picks itself. */
class XServer
{
public:
    explicit XServer (const std::filesystem::path& log)
    {
        int ends[2];
        if (pipe (ends) != 0)
            return;
        pid = spawn ({ "Xvfb", "-displayfd", "3", "-nolisten", "tcp" }, {}, log, ends[1]);
        close (ends[1]);

        // The server writes the number once it accepts clients.
        std::string number;
        char c = 0;
        while (pid > 0 && read (ends[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (ends[0]);
        if (! number.empty())
            display = ":" + number;
    }

    ~XServer() { stop (SIGTERM); }

    void stop (int signal)
    {
        if (pid > 0)
        {
            kill (pid, signal);
            waitForExit (pid, 10s);
            pid = -1;
        }
    }

    /** True once a top-level window with this name is mapped. */
    bool showsWindow (const std::string& name) const
    {
        const auto command = "xwininfo -display " + display + " -root -tree 2>/dev/null";
        std::string tree;
        if (std::FILE* pipe = popen (command.c_str(), "r"))
        {
            char buffer[4096];
            for (std::size_t n; (n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0;)
                tree.append (buffer, n);
            pclose (pipe);
        }
        return tree.find ("\"" + name + "\"") != std::string::npos;
    }

    std::string display;

private:
    pid_t pid = -1;
};

struct Stop
{
    const char* name;
    int signalToApp;      // 0: none
    bool serverGoesAway;  // with SIGINT, as Ctrl-C in its terminal does
};

void PrintTo (const Stop& stop, std::ostream* out) { *out << stop.name; }

class StandaloneShutdown : public ::testing::TestWithParam<Stop>
{
};

TEST_P (StandaloneShutdown, QuitsWithStatusZeroSavesItsStateAndAssertsNothing)
{
    const auto& stop = GetParam();
    const auto folder = std::filesystem::temp_directory_path() / ("orvello-standalone-" + std::to_string (getpid()) + "-" + stop.name);
    std::filesystem::create_directories (folder);
    const auto settingsFile = std::filesystem::path (std::getenv ("HOME")) / ".config" / "Tevrandor.settings";
    std::filesystem::remove (settingsFile);

    XServer server (folder / "xvfb.log");
    ASSERT_FALSE (server.display.empty()) << "Xvfb did not start";

    const auto output = folder / "standalone.log";
    const pid_t app = spawn ({ ORVELLO_STANDALONE_PATH }, { "DISPLAY=" + server.display }, output);
    ASSERT_GT (app, 0);

    bool shown = false;
    for (int tries = 0; tries < 300 && ! shown; ++tries)
    {
        std::this_thread::sleep_for (50ms);
        shown = server.showsWindow ("Tevrandor");
    }
    // The window is mapped from inside the start-up; let the message loop begin.
    std::this_thread::sleep_for (500ms);

    if (stop.signalToApp != 0)
        kill (app, stop.signalToApp);
    if (stop.serverGoesAway)
        server.stop (SIGINT);

    const auto status = waitForExit (app, 20s);
    const auto log = fileText (output);
    std::filesystem::remove_all (folder);

    EXPECT_TRUE (shown) << "the window never appeared\n" << log;
    ASSERT_TRUE (status.has_value()) << "the app did not quit\n" << log;
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0)
        << (WIFSIGNALED (*status) ? "ended by signal " + std::to_string (WTERMSIG (*status)) : "exit status " + std::to_string (WEXITSTATUS (*status)))
        << "\n" << log;
    EXPECT_EQ (log.find ("JUCE Assertion"), std::string::npos) << log;
    EXPECT_EQ (log.find ("Leaked objects"), std::string::npos) << log;
    EXPECT_NE (fileText (settingsFile).find ("filterState"), std::string::npos) << "the plug-in's state was not saved";
}

INSTANTIATE_TEST_SUITE_P (Stops, StandaloneShutdown,
                          ::testing::Values (Stop { "SIGINT", SIGINT, false }, Stop { "SIGTERM", SIGTERM, false },
                                             Stop { "CtrlCWithItsXServer", SIGINT, true },
                                             Stop { "XServerGone", 0, true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
