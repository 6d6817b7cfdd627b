// The 256 opcodes. 0x28, 0x7F and 0xA7-0xAF are the engine's private stroke-font instructions;
// 0x83, 0x84 and 0x8F-0xA6 are open for IDEF.
#include "fonts/ttvm/interp.h"
#include "fonts/ttvm/ops.h"

using namespace ttvm::op;

namespace {

// Turns one opcode into its handler: the contiguous blocks are settled by range tests, the rest by
// the switch. It is constexpr and the table below calls it with the constants 0 to 255, so the
// choices are made while compiling and dispatch is a plain array lookup. The handler gets no
// opcode argument; one that serves several opcodes reads s->opcode to tell them apart.
constexpr pelmTtHandler entry(int opcode) {
  // The low three bits hold the count minus one: 0xB0 pushes one value and 0xB7 pushes eight. The
  // word pushes on the next line count the same way.
  if (opcode >= 0xB0 && opcode <= 0xB7) return pushb;
  if (opcode >= 0xB8 && opcode <= 0xBF) return pushw;
  // The low five bits are flags read by the handler: 0x10 sets rp0, 8 keeps the minimum distance,
  // 4 rounds, and the last two pick the compensation. So 0xDD asks for all three with type 1. mirp
  // uses the same layout.
  if (opcode >= 0xC0 && opcode <= 0xDF) return mdrp;
  if (opcode >= 0xE0) return mirp;
  if (opcode >= 0x8F && opcode <= 0xA6) return undefined;
  if (opcode >= 0xA7 && opcode <= 0xAF) return strokeDelta;
  // Adding an opcode to a shared case needs a matching branch in its handler: binary and unary
  // fail on an opcode they do not list.
  switch (opcode) {
    case 0x00: case 0x01: return svtca;
    case 0x02: case 0x03: return spvtca;
    case 0x04: case 0x05: return sfvtca;
    case 0x06: case 0x07: return spvtl;
    case 0x08: case 0x09: return sfvtl;
    case 0x0A: return spvfs;
    case 0x0B: return sfvfs;
    case 0x0C: return gpv;
    case 0x0D: return gfv;
    case 0x0E: return sfvtpv;
    case 0x0F: return isect;
    case 0x10: case 0x11: case 0x12: case 0x17: case 0x21: return popStore;  // SRP0-2, SLOOP, POP
    case 0x13: case 0x14: case 0x15: case 0x16: return szp;
    case 0x18: case 0x19: case 0x3D: case 0x7A: case 0x7C: case 0x7D: return roundState;
    case 0x1A: case 0x1D: case 0x1E: case 0x5E: case 0x5F: case 0x7E: return setValue;  // SMD SCVTCI SSWCI SDB SDS SANGW
    case 0x1B: return elseOp;
    case 0x1C: return jmpr;
    case 0x1F: return ssw;
    case 0x20: return dup;
    case 0x22: return clear;
    case 0x23: return swap;
    case 0x24: return depthOp;
    case 0x25: return cindex;
    case 0x26: return mindex;
    case 0x27: return alignpts;
    case 0x28: return gadvw;
    case 0x29: return utp;
    case 0x2A: return loopcall;
    case 0x2B: return call;
    case 0x2C: return fdef;
    case 0x2D: return endf;
    case 0x2E: case 0x2F: return mdap;
    case 0x30: case 0x31: return iup;
    case 0x32: case 0x33: return shp;
    case 0x34: case 0x35: return shc;
    case 0x36: case 0x37: return shz;
    case 0x38: return shpix;
    case 0x39: return ip;
    case 0x3A: case 0x3B: return msirp;
    case 0x3C: return alignrp;
    case 0x3E: case 0x3F: return miap;
    case 0x40: return npushb;
    case 0x41: return npushw;
    case 0x42: return ws;
    case 0x43: return rs;
    case 0x44: return wcvtp;
    case 0x45: return rcvt;
    case 0x46: case 0x47: return gc;
    case 0x48: return scfs;
    case 0x49: case 0x4A: return md;
    case 0x4B: return mppem;
    case 0x4C: return mps;
    case 0x4D: case 0x4E: return flip;
    case 0x4F: return debug;
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: return binary;  // LT LTEQ GT GTEQ EQ NEQ
    case 0x56: case 0x57: return oddEven;
    case 0x58: return ifOp;
    case 0x59: return eif;
    case 0x5A: case 0x5B: return binary;  // AND OR
    case 0x5C: return unary;               // NOT
    // 0x5D, 0x71 and 0x72 move points, the other three change CVT entries. Within each trio the
    // ppem window starts 0, 16 or 32 above deltaBase.
    case 0x5D: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: return delta;
    case 0x60: case 0x61: case 0x62: case 0x63: return binary;  // ADD SUB DIV MUL
    case 0x64: case 0x65: case 0x66: case 0x67: return unary;   // ABS NEG FLOOR CEILING
    case 0x68: case 0x69: case 0x6A: case 0x6B: return round;
    case 0x6C: case 0x6D: case 0x6E: case 0x6F: return nround;
    case 0x70: return wcvtf;
    case 0x76: return sround;
    case 0x77: return s45round;
    case 0x78: case 0x79: return jrotJrof;
    case 0x7B: return illegal;
    case 0x7F: return shint;
    case 0x80: return flippt;
    case 0x81: case 0x82: return fliprg;
    case 0x83: case 0x84: return undefined;
    case 0x85: return scanctrl;
    case 0x86: case 0x87: return sdpvtl;
    case 0x88: return getinfo;
    case 0x89: return idef;
    case 0x8A: return roll;
    case 0x8B: case 0x8C: return binary;  // MAX MIN
    case 0x8D: return scantype;
    case 0x8E: return instctrl;
  }
  // No byte value gets here: the switch lists 0x00 to 0x8E without a gap and the ranges take
  // everything from 0x8F up.
  return undefined;
}

}  // namespace

// The rows must stay in ascending order, since the position in the array is the opcode: the
// twelfth element of R16(0x20) is entry(0x2B), which is call.
const pelmTtHandler pelmTtOpcodeTable[256] = {
#define E(n) entry(n)
#define R16(b) E(b), E(b + 1), E(b + 2), E(b + 3), E(b + 4), E(b + 5), E(b + 6), E(b + 7), E(b + 8), E(b + 9), E(b + 10), E(b + 11), E(b + 12), E(b + 13), E(b + 14), E(b + 15)
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R16
#undef E
};
