// The settings reader and its in-place edit under any file. Aborts on a broken invariant; the
// sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/settings/IniDocument.h"
#include "platform/settings/Utf8.h"

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The file, and after its last NUL byte (if any) a value to store.
    const std::size_t split = bytes.rfind('\0');
    const std::string text(bytes.substr(0, split));
    const std::string value(split == std::string_view::npos ? "7" : bytes.substr(split + 1));

    const ktm::IniDocument document(text);
    for (const char* section : {"", "Config", "Ports", "General"}) {
        for (const std::string& key : document.childKeys(section)) {
            (void)document.value(section, key);
        }
    }
    // A value set reads back as set, from the text the edit made; every other key is checked by
    // the edit itself before it answers.
    if (const auto edited = document.withValue("Ports", "COM5", value)) {
        const ktm::IniDocument again(*edited);
        require(again.value("Ports", "COM5") == ktm::Utf8::encode(ktm::Utf8::decode(value)));
    }
    return 0;
}
