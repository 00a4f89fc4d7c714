// Return codes of every module of the system.
//
// A code is 0 for success, an errno value below 0xFE000000, or
// 0xFE000000 + module * 0x10000 + index. Indexes 0 to 9 mean the same in
// every module, the module's own errors start at 10 and its last index is
// its "unknown" error. Every name of ReturnCodeTable.def becomes a constant
// here; <PREFIX>_SUCCESS is 0, the value actually returned on success.
#pragma once

#include <cstdint>

constexpr uint32_t VLM_RETURN_CODE(uint32_t module, uint32_t index)
{
    return 0xFE000000u + module * 0x10000u + index;
}

// Indexes are counted by enumerators: each module's list starts at its
// index-0 code and every name takes the next value.
namespace vlm_rc_detail {
#define RC_MODULE(number, PREFIX)                                                                 \
    enum : uint32_t {                                                                             \
        PREFIX##_SUCCESS = VLM_RETURN_CODE(number, 0),                                            \
        PREFIX##_ERROR_NOT_IMPLEMENTED,                                                           \
        PREFIX##_ERROR_BAD_PARAMETER,                                                             \
        PREFIX##_ERROR_BAD_HANDLE,                                                                \
        PREFIX##_ERROR_MEMALLOC_FAILED,                                                           \
        PREFIX##_ERROR_NULL_POINTER,                                                              \
        PREFIX##_ERROR_INSUFFICIENT_BUFFER,                                                       \
        PREFIX##_ERROR_NOT_INITIALIZED,                                                           \
        PREFIX##_ERROR_ALREADY_INITIALIZED,                                                       \
        PREFIX##_ERROR_UNEXPECTED,
#define RC_NAME(NAME) NAME,
#define RC_NAME_NOTE(NAME, note) NAME,
#define RC_END(PREFIX) PREFIX##_ERROR_UNKNOWN };
#define RC_UNUSED(first, last)
#include "ReturnCodeTable.def"
#undef RC_MODULE
#undef RC_NAME
#undef RC_NAME_NOTE
#undef RC_END
#undef RC_UNUSED
}  // namespace vlm_rc_detail

#define RC_MODULE(number, PREFIX)                                                                 \
    constexpr uint32_t PREFIX##_SUCCESS = 0;                                                      \
    constexpr uint32_t PREFIX##_ERROR_NOT_IMPLEMENTED = vlm_rc_detail::PREFIX##_ERROR_NOT_IMPLEMENTED; \
    constexpr uint32_t PREFIX##_ERROR_BAD_PARAMETER = vlm_rc_detail::PREFIX##_ERROR_BAD_PARAMETER; \
    constexpr uint32_t PREFIX##_ERROR_BAD_HANDLE = vlm_rc_detail::PREFIX##_ERROR_BAD_HANDLE;     \
    constexpr uint32_t PREFIX##_ERROR_MEMALLOC_FAILED = vlm_rc_detail::PREFIX##_ERROR_MEMALLOC_FAILED; \
    constexpr uint32_t PREFIX##_ERROR_NULL_POINTER = vlm_rc_detail::PREFIX##_ERROR_NULL_POINTER; \
    constexpr uint32_t PREFIX##_ERROR_INSUFFICIENT_BUFFER = vlm_rc_detail::PREFIX##_ERROR_INSUFFICIENT_BUFFER; \
    constexpr uint32_t PREFIX##_ERROR_NOT_INITIALIZED = vlm_rc_detail::PREFIX##_ERROR_NOT_INITIALIZED; \
    constexpr uint32_t PREFIX##_ERROR_ALREADY_INITIALIZED = vlm_rc_detail::PREFIX##_ERROR_ALREADY_INITIALIZED; \
    constexpr uint32_t PREFIX##_ERROR_UNEXPECTED = vlm_rc_detail::PREFIX##_ERROR_UNEXPECTED;
#define RC_NAME(NAME) constexpr uint32_t NAME = vlm_rc_detail::NAME;
#define RC_NAME_NOTE(NAME, note) constexpr uint32_t NAME = vlm_rc_detail::NAME;
#define RC_END(PREFIX) constexpr uint32_t PREFIX##_ERROR_UNKNOWN = vlm_rc_detail::PREFIX##_ERROR_UNKNOWN;
#define RC_UNUSED(first, last)
#include "ReturnCodeTable.def"
#undef RC_MODULE
#undef RC_NAME
#undef RC_NAME_NOTE
#undef RC_END
#undef RC_UNUSED
