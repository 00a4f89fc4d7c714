// Splits a text (a log, a script's output) into its lines.
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}
