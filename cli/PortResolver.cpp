/*
 * Turns the port argument of a command into a device path, or says why there is none. The order of
 * the tests decides: network URLs are checked ahead of the slash rule, as they hold slashes too,
 * and COM names ahead of bare names. Nothing is opened here.
 */
#include "cli/PortResolver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "link/NetEndpoint.h"
#include "link/SerialDeviceInfo.h"

namespace ktm {

namespace {

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool startsWithCom(std::string_view text)
{
    return text.size() >= 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(text[2])) == 'M';
}

}  // namespace

PortResolver::Result PortResolver::resolve(std::string_view argument) const
{
    if (argument.empty()) return Malformed{"the port name is empty"};
    const bool printable = std::all_of(argument.begin(), argument.end(), [](char c) {
        return static_cast<unsigned char>(c) > ' ' && c != 0x7F;
    });
    if (!printable) return Malformed{"the port name holds spaces or control characters"};

    if (NetEndpoint::isNetworkPath(argument) && !NetEndpoint::parse(argument)) {
        return Malformed{"'" + std::string(argument) +
                         "' is no network port: tcp://HOST:PORT or rfc2217://HOST:PORT, with a "
                         "port from 1 to 65535 and no user name, path or query"};
    }
    // A well-formed network URL leaves here as well, unchanged, along with full device paths.
    if (argument.find('/') != std::string_view::npos) return Device{std::string(argument)};

    if (startsWithCom(argument)) {
        // Rebuilt with capitals, so that com3 and COM3 both look up the key COM3.
        std::string key = "COM";
        key.append(argument.substr(3));
        const auto port = PortMap::portOfKey(key);
        // Whatever begins with these three letters is held to be a COM name, so a bad number is
        // refused and not looked for in /dev.
        if (!port) {
            return Malformed{"'" + std::string(argument) +
                             "' is no port number: COM1 to COM100, without leading zeros"};
        }
        const auto path = map_.devicePath(*port);
        if (!path) return Unmapped{*port};
        return Device{*path};
    }

    // A bare name: a /dev/serial/by-id link first, then a device in /dev.
    const std::string byId = SerialDeviceInfo::kByIdDir + std::string(argument);
    if (exists(byId)) return Device{byId};
    // Returned without a look at the file system, so a Device is no promise that the path exists.
    return Device{"/dev/" + std::string(argument)};
}

}  // namespace ktm
