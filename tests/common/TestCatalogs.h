// Test helpers: GNU message catalogues compiled with msgfmt at test time.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testcatalogs {

typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Compiles the PO text into <root>/<locale>/<category>/<domain>.mo (folders
// created) and returns that path; otherByteOrder writes the words byte-swapped.
std::string WritePo(const std::string& root, const std::string& locale, const std::string& domain,
                    const std::string& poBody, bool otherByteOrder = false,
                    const std::string& category = "LC_MESSAGES");
// The same from message id / translation pairs, with a header naming charset.
std::string WriteCatalog(const std::string& root, const std::string& locale, const std::string& domain,
                         const Pairs& pairs, bool otherByteOrder = false, const std::string& charset = "UTF-8");

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
void MakeDirs(const std::string& path);

}  // namespace testcatalogs
