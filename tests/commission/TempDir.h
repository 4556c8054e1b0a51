/*
 * Gives a test its own directory, whose files last only as long as the object, and whole-file text
 * access.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ktm {

// A fresh directory under /tmp, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = "/tmp/ktm-commission-XXXXXX";
        // mkdtemp fills in the X's in place, so it needs a mutable buffer; after a failure the
        // empty path stops the destructor from removing anything.
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const std::string& path, const std::string& text)
    {
        // The temporary stream closes at the semicolon, so a following read sees the whole text.
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    std::string path_;
};

}  // namespace ktm
