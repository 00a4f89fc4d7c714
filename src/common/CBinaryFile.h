// Whole binary files: read into a new buffer (at most 100 MiB), or replace
// a file's content with a buffer.
#pragma once

#include <cstdint>
#include <string>

class CBinaryFile {
public:
    static const uint32_t sm_uiMaxFileSizeInBytes = 104857600;

    // Reads the whole file into a buffer allocated with new[] that the caller
    // frees with delete[]; size receives the file's length. 0;
    // GLOBAL_ERROR_BAD_PARAMETER for an empty path; GLOBAL_ERROR_BAD_HANDLE
    // when the file cannot be opened or read (buffer null, size 0) or is
    // larger than sm_uiMaxFileSizeInBytes (size holds the length, buffer
    // untouched). Failures are logged.
    static unsigned long Read(std::string path, unsigned char*& buffer, unsigned int& size);
    // Replaces the file's content with size bytes of data (through a new file
    // renamed over the old one). 0; GLOBAL_ERROR_BAD_PARAMETER for an empty
    // path or null data with a size; GLOBAL_ERROR_BAD_HANDLE when the file
    // cannot be written. Logs nothing.
    static unsigned long Write(std::string path, const unsigned char* data, unsigned int size);
};
