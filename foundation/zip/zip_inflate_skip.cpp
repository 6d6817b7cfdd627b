#include "foundation/zip/zip_inflate_skip.h"

#include <algorithm>

namespace zip {

int inflateSkip(z_stream& strm, unsigned char* discard, size_t discardSize, uint64_t& produced, uint64_t limit) {
    const uInt room = uInt(std::min<size_t>(discardSize, 1u << 30));
    for (;;) {
        strm.next_out = discard;
        strm.avail_out = room;
        const int rc = inflate(&strm, Z_NO_FLUSH);
        produced += room - strm.avail_out;
        if (produced > limit) return kOverLimit;
        if (rc == Z_STREAM_END) return Z_STREAM_END;
        if (rc == Z_BUF_ERROR) return Z_OK;  // no progress possible: needs more input
        if (rc != Z_OK) return rc;
        // A full window may leave output pending inside zlib even when the input is used up.
        if (strm.avail_in == 0 && strm.avail_out != 0) return Z_OK;
    }
}

}  // namespace zip
