/*
 * Builds the constant table that maps each module number to the list of its return-code names. It
 * does this by including ReturnCodeTable.def twice with different macro definitions: the first
 * pass emits one name array per module, the second lists each module or unused range together with
 * its array. A constexpr check proves that the .def covers modules 0 to 265 once each and in
 * order. rowFor then picks each module's row at compile time, so g_errorTables is filled without
 * any code running.
 */
#include "ReturnCodeTable.h"

#include <cstddef>

namespace {

// One name list per module: the shared indexes 0 to 9, the module's own
// names, then its "unknown" name.
#define RC_MODULE(number, PREFIX)                                                                 \
    const char* const kNames_##PREFIX[] = {                                                       \
        #PREFIX "_SUCCESS",                                                                       \
        #PREFIX "_ERROR_NOT_IMPLEMENTED",                                                         \
        #PREFIX "_ERROR_BAD_PARAMETER",                                                           \
        #PREFIX "_ERROR_BAD_HANDLE",                                                              \
        #PREFIX "_ERROR_MEMALLOC_FAILED",                                                         \
        #PREFIX "_ERROR_NULL_POINTER",                                                            \
        #PREFIX "_ERROR_INSUFFICIENT_BUFFER",                                                     \
        #PREFIX "_ERROR_NOT_INITIALIZED",                                                         \
        #PREFIX "_ERROR_ALREADY_INITIALIZED",                                                     \
        #PREFIX "_ERROR_UNEXPECTED",
// Each name becomes a string literal followed by a comma, so its position in the array matches the
// index ReturnCodes.h gives the same entry.
#define RC_NAME(NAME) #NAME,
// The note is joined to the name by a colon into one literal, so NAME with note "text" is stored
// as "NAME:text".
#define RC_NAME_NOTE(NAME, note) #NAME ":" note,
// Closes the array after the unknown name, so a module's last index always names its unknown
// error.
#define RC_END(PREFIX) #PREFIX "_ERROR_UNKNOWN" };
// Unused ranges produce no array of their own in this first pass.
#define RC_UNUSED(first, last)
#include "ReturnCodeTable.def"
#undef RC_MODULE
#undef RC_NAME
#undef RC_NAME_NOTE
#undef RC_END
#undef RC_UNUSED

// Shared by every unused range, so the row of such a module holds this one name at index 0.
const char* const kUnusedNames[] = {"DUMMY_ERROR_NOT_IMPLEMENTED"};

constexpr uint32_t kModuleCount = 266;

// The .def in order: each entry covers the module numbers first..last.
struct ModuleEntry {
    uint32_t first;
    uint32_t last;
    ErrorTableRow row;
};

// count is the element count of the module's array: 10 shared names, the module's own names, then
// 1 unknown name. For example, a module with 3 own names gets a count of 14.
#define RC_MODULE(number, PREFIX) \
    {number, number, {static_cast<uint32_t>(sizeof(kNames_##PREFIX) / sizeof(kNames_##PREFIX[0])), kNames_##PREFIX}},
#define RC_NAME(NAME)
#define RC_NAME_NOTE(NAME, note)
#define RC_END(PREFIX)
// An unused range yields a single entry spanning first..last, with count 1 and kUnusedNames.
#define RC_UNUSED(first, last) {first, last, {1, kUnusedNames}},
constexpr ModuleEntry kEntries[] = {
#include "ReturnCodeTable.def"
};
#undef RC_MODULE
#undef RC_NAME
#undef RC_NAME_NOTE
#undef RC_END
#undef RC_UNUSED

// Every module number appears exactly once, in ascending order.
constexpr bool coversEveryModuleInOrder()
{
    // next is the module number the following entry must start at. A gap, an overlap or a reversed
    // range returns false, which fails the static_assert below at compile time.
    uint32_t next = 0;
    for (const ModuleEntry& e : kEntries) {
        if (e.first != next || e.last < e.first)
            return false;
        next = e.last + 1;
    }
    // Also requires the last entry to end exactly at 265.
    return next == kModuleCount;
}
static_assert(coversEveryModuleInOrder(), "ReturnCodeTable.def must list modules 0 to 265 once each, in order");

// Runs a linear search at compile time. The {0, nullptr} fallback is reached only for a number no
// entry covers, which is how 266 becomes the empty end row.
constexpr ErrorTableRow rowFor(uint32_t module)
{
    for (const ModuleEntry& e : kEntries) {
        if (module >= e.first && module <= e.last)
            return e.row;
    }
    return {0, nullptr};
}

}  // namespace

// Each macro doubles the one before it: VLM_ROWk(n) expands to rowFor(n) through rowFor(n + k -
// 1).
#define VLM_ROW1(n) rowFor(n)
#define VLM_ROW2(n) VLM_ROW1(n), VLM_ROW1((n) + 1)
#define VLM_ROW4(n) VLM_ROW2(n), VLM_ROW2((n) + 2)
#define VLM_ROW8(n) VLM_ROW4(n), VLM_ROW4((n) + 4)
#define VLM_ROW16(n) VLM_ROW8(n), VLM_ROW8((n) + 8)
#define VLM_ROW32(n) VLM_ROW16(n), VLM_ROW16((n) + 16)
#define VLM_ROW64(n) VLM_ROW32(n), VLM_ROW32((n) + 32)
#define VLM_ROW128(n) VLM_ROW64(n), VLM_ROW64((n) + 64)
#define VLM_ROW256(n) VLM_ROW128(n), VLM_ROW128((n) + 128)

// Constant-initialised: rows 0 to 265 and the empty row 266.
constexpr ErrorTableRow g_errorTables[] = {
    VLM_ROW256(0), VLM_ROW8(256), VLM_ROW2(264), VLM_ROW1(266),
};
// The pieces above give 256 + 8 + 2 + 1 = 267 rows: modules 0 to 255, then 256 to 263, then 264
// and 265, then row 266. Changing kModuleCount without matching the expansion fails here.
static_assert(sizeof(g_errorTables) / sizeof(g_errorTables[0]) == kModuleCount + 1, "one row per module and an end row");

const uint32_t g_errorTablesCount = kModuleCount + 1;
