// Bounded C-string functions: every size is the byte count of the buffer,
// terminator included; none of them reads or writes beyond it.
#pragma once

#include <cstdarg>
#include <cstddef>

// Position of the first zero byte within the first size bytes, or size when
// there is none; 0 for a null text or size 0.
size_t safe_strnlenA(const char* text, size_t size);

// Copies at most size - 1 bytes and a terminator. Returns the source length,
// or size when the source has no terminator within size bytes; 0 for a null
// source or size 0. A null destination only measures.
size_t safe_strlcpyA(char* destination, const char* source, size_t size);

// Appends the source behind the destination's text within size bytes and
// terminates. Returns the destination length + the source length (each
// counted up to size); size when the destination has no terminator within
// size bytes or either pointer is null; 0 for size 0.
size_t safe_strlcatA(char* destination, const char* source, size_t size);

// Address of the first of the first size characters of text (stopping at its
// terminator) that occurs in characterSet; null when there is none or an
// argument is null or size is 0.
const char* safe_strlcspnA(const char* text, const char* characterSet, size_t size);

// Formats into buffer, always writing a terminator into its last byte.
// Returns the length the whole result has (may exceed size - 1 when cut);
// size when nothing was written (null buffer or format, size 0) or on a
// formatting error.
size_t safe_vsnprintfA(char* buffer, size_t size, const char* format, va_list args);
size_t safe_snprintfA(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
