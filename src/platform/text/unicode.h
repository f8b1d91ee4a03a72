#pragma once
// Unicode character classes from a generated category table. Pure and thread-safe.

#include <cstdint>

namespace hullwatch::platform::text {

// Whether `r` is graphic: a letter, mark, number, punctuation, symbol or space separator (Zs).
// Everything else (controls, format characters, line and paragraph separators, private use,
// surrogates, unassigned) is not. The table is built by gen_graphic_table.py.
bool IsGraphic(int32_t r);

}  // namespace hullwatch::platform::text
