// A fresh folder under /tmp for one test, removed with its content when the
// object ends, and small file helpers for tests.
#pragma once

#include <string>

class TempFolder {
public:
    // Makes the folder; failing to is a test failure, and path() is then "".
    TempFolder();
    // Removes the folder with everything in it.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    // The path of a name inside the folder.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // Writes the file (binary), replacing what it held.
    static void write(const std::string& path, const std::string& content);
    // The whole file; "" when it cannot be read.
    static std::string read(const std::string& path);
    // Whether something (a link included) is there.
    static bool exists(const std::string& path);
    // Whether a folder (or a link to one) is there.
    static bool isFolder(const std::string& path);

private:
    std::string m_path;
};
