// The return-code name table: one row per module number (0 to 265) and a
// final empty row. Row m lists the names of module m by index; a name may
// carry ":" and an explanation, which belongs to the stored text.
// The table is constant data, usable from any thread at any time (it is
// initialised before any code runs).
#pragma once

#include <cstdint>

struct ErrorTableRow {
    uint32_t count;
    const char* const* names;
};

extern const ErrorTableRow g_errorTables[];  // g_errorTablesCount rows; the last has count 0, names nullptr
extern const uint32_t g_errorTablesCount;    // 267
