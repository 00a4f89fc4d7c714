// Whole-file reads of one path and the extension of a path.
#pragma once

#include <string>
#include <vector>

class FileUtility {
public:
    explicit FileUtility(const std::string& path);

    // Every byte of the file; result 0, or GLOBAL_ERROR_UNKNOWN with an empty
    // vector when the file cannot be opened or read.
    std::vector<unsigned char> readBytes(long& result) const;
    // The whole file as text; result 0, or GLOBAL_ERROR_UNKNOWN with an empty
    // string when the file cannot be opened or read.
    std::string readString(long& result) const;

    // Text after the last "." anywhere in path, lower-cased byte by byte;
    // empty when there is no "." or nothing follows it.
    static std::string getFileExtension(const std::string& path);

private:
    std::string m_path;
};
