#!/usr/bin/python3
"""Fronts, backs and the order of sides from the duplex, reverse and manual-duplex stages, modelled from
the stages' rules and compared with what a chain sent. Reads one case a line from standard input:

  SPEC LONE CHAIN HOLD REVERSE BIN : SIDE SIDE ...

SPEC: one letter a page, L (Letter), A (A4: other media) or F (Letter, PageForceFrontSide); LONE: 1 when
the module lets a lone page leave without a back; CHAIN: duplex, reverse (duplex, then reverse) or manual
(duplex, then manual duplex); HOLD, REVERSE, BIN: the module's manual-duplex answers (hold the fronts,
backs in reverse order, a second-pass bin). A side is a page number or "blank", "!" when it leaves
without a back, "@" when it comes from the second-pass bin, and "|" marks where the document's flush
began. Prints "ok", or each case that differs with the model's sides.
"""
import sys


def duplex(spec, lone):
    """The duplex stage: pairs of sides, blank backs where a page cannot share its sheet."""
    out, held, left = [], None, False
    for i, kind in enumerate(spec):
        page = (str(i + 1), 'A' if kind == 'A' else 'L')
        if held is not None and (kind == 'F' or page[1] != held[1]):
            out += [held[0], 'blank']
            held, left = None, True
        if held is not None:
            out += [held[0], page[0]]
            held, left = None, True
        else:
            held = page
    tail = []
    if held is not None:
        tail = [held[0], 'blank'] if left or not lone else [held[0] + '!']
    return out, tail


def model(spec, lone, chain, hold, reverse, bin_):
    during, tail = duplex(spec, lone)
    if chain == 'duplex':
        return during + ['|'] + tail
    sides = during + tail
    if chain == 'reverse':
        return ['|'] + sides[::-1]
    # Sides alternate front, back on their way in; the duplex stage's last sheet arrives during the flush.
    fronts, backs = sides[0::2], sides[1::2]
    if hold:
        out = ['|'] + fronts[::-1]
    else:
        out = fronts[:(len(during) + 1) // 2] + ['|'] + fronts[(len(during) + 1) // 2:]
    backs = backs[::-1] if reverse else backs
    return out + [b + '@' if bin_ else b for b in backs]


def main():
    problems = []
    for line in sys.stdin:
        if not line.strip():
            continue
        case, _, got = line.partition(':')
        spec, lone, chain, hold, reverse, bin_ = case.split()
        want = model(spec, lone == '1', chain, hold == '1', reverse == '1', bin_ == '1')
        if got.split() != want:
            problems.append('%s: %s, model %s' % (case.strip(), ' '.join(got.split()), ' '.join(want)))
    print('\n'.join(problems) if problems else 'ok')


if __name__ == '__main__':
    main()
