/*
 * Builds a device description from udev's properties, given as a map of text. Missing properties
 * become empty strings, so a device that says little about itself still gets an entry. Names go
 * through nameOf(), which tries three sources in order and undoes the escapes of the second.
 */
#include "link/SerialDeviceInfo.h"

#include <cctype>
#include <sstream>

namespace ktm {

namespace {

std::string valueOf(const std::map<std::string, std::string>& p, const char* key)
{
    const auto it = p.find(key);
    return it == p.end() ? std::string{} : it->second;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name as the descriptors give it: the escaped text when there is one, the plain value
// (underscores for spaces) otherwise; the database's name wins over both.
std::string nameOf(const std::map<std::string, std::string>& p, const char* database,
                   const char* encoded, const char* plain)
{
    if (auto v = valueOf(p, database); !v.empty()) return v;
    std::string v = SerialDeviceInfo::unescape(valueOf(p, encoded));
    // Descriptors are often padded with spaces.
    while (!v.empty() && v.back() == ' ') v.pop_back();
    if (!v.empty()) return v;
    return valueOf(p, plain);
}

}  // namespace

std::string SerialDeviceInfo::unescape(const std::string& encoded)
{
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // An escape takes four characters; the length check leaves one cut off at the end, such as
        // "\x2", as plain text, and a bad digit does the same.
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
            const int hi = hexDigit(encoded[i + 2]);
            const int lo = hexDigit(encoded[i + 3]);
            if (hi >= 0 && lo >= 0) {
                // For "\x20" hi is 2 and lo is 0, which gives 32, a space.
                const auto c = static_cast<char>(hi * 16 + lo);
                // Control characters from a device's descriptor are not shown.
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
                // Three here and one from the loop step past the escape, also when its character
                // was dropped.
                i += 3;
                continue;
            }
        }
        out += encoded[i];
    }
    return out;
}

SerialDeviceInfo SerialDeviceInfo::fromProperties(
    const std::string& devnode, const std::map<std::string, std::string>& properties)
{
    SerialDeviceInfo d;
    d.devnode = devnode;
    std::istringstream links(valueOf(properties, "DEVLINKS"));
    for (std::string link; links >> link;) {
        // The first by-id link in DEVLINKS order is kept; without one byId stays empty.
        if (link.starts_with(kByIdDir)) {
            d.byId = link;
            break;
        }
    }
    d.vendorId = valueOf(properties, "ID_VENDOR_ID");
    d.productId = valueOf(properties, "ID_MODEL_ID");
    d.vendor = nameOf(properties, "ID_VENDOR_FROM_DATABASE", "ID_VENDOR_ENC", "ID_VENDOR");
    d.product = nameOf(properties, "ID_MODEL_FROM_DATABASE", "ID_MODEL_ENC", "ID_MODEL");
    d.serial = valueOf(properties, "ID_SERIAL_SHORT");
    return d;
}

std::string SerialDeviceInfo::tooltip() const
{
    std::string text = byId;
    // The line break goes in only after a by-id name, so a product alone starts the text.
    if (!product.empty()) text += (text.empty() ? "" : "\n") + product;
    return text;
}

}  // namespace ktm
