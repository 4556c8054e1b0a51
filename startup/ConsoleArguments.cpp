/*
 * Runs CLI11 over the command line to catch the two options that end the program at once. Their
 * text goes to out and 0 comes back; otherwise nullopt lets the start go on.
 */
#include "startup/ConsoleArguments.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "version/Version.h"

namespace ktm {

std::optional<int> ConsoleArguments::handle(int argc, const char* const* argv, std::FILE* out)
{
    CLI::App app{"The KTM27QX temperature transmitter's configuration and test console.",
                 "ktm27qx-console"};
    app.allow_extras();
    app.set_version_flag("--version", std::string("ktm27qx-console ") + kVersion);
    app.footer(
        "\nThe window's settings (last port and baud rate, the port map in section [Ports], "
        "the guard values) are kept in $XDG_CONFIG_HOME/ktm27qx-console.ini.\n"
        "Qt's own options (such as -platform offscreen) are passed on to Qt.\n"
        "For scripts and benches see ktm27qx(1).\n");
    try {
        // CLI11 reports --help and --version by throwing a Success, so a normal return means that
        // neither was given.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        std::ostringstream text;
        std::ostringstream none;
        // exit() prints to C++ streams, so the text is collected in a string before it goes to the
        // C stream.
        app.exit(e, text, none);
        std::fputs(text.str().c_str(), out);
        return 0;
    } catch (const CLI::ParseError&) {
        // Qt's arguments and anything else are Qt's business.
    }
    return std::nullopt;
}

}  // namespace ktm
