#pragma once

#include <QString>

namespace ktm {

// The program's name, version and the maker's web address as every window shows them.
class AppIdentity {
public:
    static constexpr const char* kProductTitle = "KTM27QX 调试软件";
    static constexpr const char* kVersion = "V1.1";
    static constexpr const char* kMakerHost = "www.borvane.example";

    // Boxes without a title of their own carry this one.
    static QString applicationTitle();
    // "KTM27QX 调试软件 WWW.BORVANE.EXAMPLE V1.1"
    static QString mainWindowCaption();
    static QString makerHost();
    static QString makerUrl();
};

}  // namespace ktm
