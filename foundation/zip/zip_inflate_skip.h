// Finding the end of raw deflate data without keeping its output.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace zip {

// Runs zlib's inflate over strm's input into the discard area, repeatedly, until the input is used up,
// the deflate data end or zlib reports an error. Output is counted into produced (64-bit, so members of
// 4 GiB or more count right in both widths) and thrown away; next_in, avail_in and total_in advance as
// inflate advances them. Answers Z_OK when the input ran out, Z_STREAM_END at the end of the data, or
// zlib's error code. With a limit, kOverLimit as soon as produced would pass it (produced then stays at
// most limit + the window), so a member of hostile size is never decoded to its end.
inline constexpr int kOverLimit = -1000;
int inflateSkip(z_stream& strm, unsigned char* discard, size_t discardSize, uint64_t& produced,
                uint64_t limit = UINT64_MAX);

}  // namespace zip
