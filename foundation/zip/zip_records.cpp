#include "foundation/zip/zip_records.h"

#include <iterator>
#include <utility>

#include "foundation/core/byte_reader.h"

namespace zip {
namespace {

constexpr Field kLocalFields[lCount] = {
    {0, 4}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2},
};
constexpr Field kCentralFields[cCount] = {
    {0, 4},  {4, 2},  {6, 2},  {8, 2},  {10, 2}, {12, 2}, {14, 2}, {16, 4}, {20, 4},
    {24, 4}, {28, 2}, {30, 2}, {32, 2}, {34, 2}, {36, 2}, {38, 4}, {42, 4},
};
constexpr Field kEndFields[eCount] = {
    {0, 4}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2},
};
constexpr Field kZip64EndFields[zCount] = {
    {0, 4}, {4, 8}, {12, 2}, {14, 2}, {16, 4}, {20, 4}, {24, 8}, {32, 8}, {40, 8}, {48, 8},
};
constexpr Field kLocatorFields[kCount] = {{0, 4}, {4, 4}, {8, 8}, {16, 4}};
constexpr Field kDescriptor32Fields[dCount] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}};
constexpr Field kDescriptor64Fields[dCount] = {{0, 4}, {4, 4}, {8, 8}, {16, 8}};
constexpr Field kSignatureFields[gCount] = {{0, 4}, {4, 2}};

// Little-endian field values; the tables below are checked at compile time to keep every field
// inside its record, so after one size check these reads stay in bounds.
inline uint32_t le16(const unsigned char* p) noexcept { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32(const unsigned char* p) noexcept { return le16(p) | le16(p + 2) << 16; }

inline uint64_t fieldValue(const unsigned char* record, const Field& f) noexcept {
    const unsigned char* p = record + f.offset;
    if (f.size == 2) return le16(p);
    if (f.size == 4) return le32(p);
    return le32(p) | uint64_t(le32(p + 4)) << 32;
}

constexpr bool fieldsInside(const RecordKind& kind) {
    for (const Field& f : kind.fields)
        if ((f.size != 2 && f.size != 4 && f.size != 8) || f.offset + f.size > kind.size) return false;
    return true;
}

// Every field of one table, unrolled: the offsets and sizes are constants, so each field is one or two
// plain loads (central records and local headers are decoded once per member, often several times).
template <const auto& Fields, size_t... I>
inline void decodeFields(const unsigned char* p, uint64_t* values, std::index_sequence<I...>) noexcept {
    ((values[I] = fieldValue(p, Fields[I])), ...);
}
template <const auto& Fields>
inline void decodeFields(const unsigned char* p, uint64_t* values) noexcept {
    decodeFields<Fields>(p, values, std::make_index_sequence<std::size(Fields)>());
}

}  // namespace

constexpr RecordKind kLocalRecord{"local header", sigLocal, 30, kLocalFields};
constexpr RecordKind kCentralRecord{"central record", sigCentral, 46, kCentralFields};
constexpr RecordKind kEndRecord{"end record", sigEnd, 22, kEndFields};
constexpr RecordKind kZip64EndRecord{"Zip64 end record", sigZip64End, 56, kZip64EndFields};
constexpr RecordKind kLocatorRecord{"Zip64 locator", sigZip64Locator, 20, kLocatorFields};
constexpr RecordKind kDescriptor32{"data descriptor", sigDescriptor, 16, kDescriptor32Fields};
constexpr RecordKind kDescriptor64{"Zip64 data descriptor", sigDescriptor, 24, kDescriptor64Fields};
constexpr RecordKind kSignatureRecord{"digital signature", sigDigitalSignature, 6, kSignatureFields};
static_assert(fieldsInside(kLocalRecord) && fieldsInside(kCentralRecord) && fieldsInside(kEndRecord) &&
              fieldsInside(kZip64EndRecord) && fieldsInside(kLocatorRecord) && fieldsInside(kDescriptor32) &&
              fieldsInside(kDescriptor64) && fieldsInside(kSignatureRecord));

bool recordRead(const RecordKind& kind, std::span<const std::byte> bytes, uint64_t* values) {
    cmnByteReader r(bytes);
    const std::span<const std::byte> record = r.bytes(kind.size);
    if (r.failed()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(record.data());
    if (&kind == &kCentralRecord) decodeFields<kCentralFields>(p, values);
    else if (&kind == &kLocalRecord) decodeFields<kLocalFields>(p, values);
    else
        for (size_t i = 0; i < kind.fields.size(); ++i) values[i] = fieldValue(p, kind.fields[i]);
    return values[0] == kind.signature;
}

void recordWrite(const RecordKind& kind, const uint64_t* values, std::byte* out) {
    for (size_t i = 0; i < kind.fields.size(); ++i) {
        const Field& f = kind.fields[i];
        uint64_t v = values[i];
        for (unsigned b = 0; b < f.size; ++b, v >>= 8) out[f.offset + b] = std::byte(v & 0xFF);
    }
}

bool zip64Read(std::span<const std::byte> extra, unsigned need, Zip64Values& values) {
    cmnByteReader r(extra);
    while (r.remaining() >= 4) {
        const size_t blockStart = r.position();
        const uint16_t id = r.u16le();
        size_t length = r.u16le();
        if (id == kZip64BlockId && length == kZip64BlockTotal && r.remaining() == kZip64BlockData) {
            // Older versions of this writer counted the block's own header in its length.
            length = kZip64BlockData;
        }
        if (r.remaining() < length) return false;
        if (id != kZip64BlockId) {
            r.skip(length);
            continue;
        }
        cmnByteReader block(extra.subspan(blockStart + 4, length));
        if (need & needSize) values.size = block.u64le();
        if (need & needCompSize) values.compSize = block.u64le();
        if (need & needOffset) values.localOffset = block.u64le();
        return !block.failed();
    }
    return false;
}

void zip64Write(const Zip64Values& values, std::byte* out) {
    const uint64_t fields[] = {kZip64BlockId, kZip64BlockData, values.size, values.compSize, values.localOffset, 0};
    const uint8_t sizes[] = {2, 2, 8, 8, 8, 4};
    size_t at = 0;
    for (size_t i = 0; i < 6; ++i) {
        uint64_t v = fields[i];
        for (unsigned b = 0; b < sizes[i]; ++b, v >>= 8) out[at++] = std::byte(v & 0xFF);
    }
}

}  // namespace zip
