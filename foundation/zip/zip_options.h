// opcZipOptions: the settings the ZIP container takes from its caller (the device configuration lives
// above this layer, so the caller copies the switches it holds into this record).
#pragma once

#include <cstdint>

struct opcZipOptions {
    static constexpr uint64_t kGiB = uint64_t(1) << 30;

    // Members passed over on a forward-only stream are kept decoded (true) or as stored (false).
    bool backingDecode = true;
    // Each passed-over member gets a backing stream of its own instead of one shared store.
    bool backingDistribute = false;
    // Decoded bytes a member of unknown size (data descriptor, read sequentially) may yield; a member
    // of known size may never pass the size its headers declare. Real documents stay far below.
    uint64_t memberSizeCap = kGiB;
    // Bytes one archive may copy into its backing stores in all.
    uint64_t backingCap = 4 * kGiB;
};
