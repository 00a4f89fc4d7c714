// Builders of the XML documents that the parser tests feed in: large
// repetitions and text in wide code units.
#pragma once

#include <cstddef>
#include <string>

// The start of an element with count attributes, a0="0" a1="1" ..., in the
// quote given; the caller closes it.
std::string xmlWithAttributes(const std::string& name, size_t count, char quote = '"');

// count empty elements of distinct names, <n0/><n1/>..., the prefix given
// before each number.
std::string distinctElements(size_t count, const std::string& prefix = "n");

// The piece, times times over.
std::string repeated(const std::string& piece, size_t times);

// ASCII text in code units of width bytes (2: UTF-16, 4: UCS-4), in either
// byte order.
std::string wideText(const std::string& ascii, size_t width, bool bigEndian);
