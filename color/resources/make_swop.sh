#!/bin/sh
# Makes SWOP.ICM, the built-in CMYK output profile, from the SWOP grade 3 characterisation data of
# ANSI/CGATS/SWOP TR 003-2007 (icc-profiles-free's TR003.ti3) with Argyll's colprof. Run once, by hand,
# from this folder; the result is committed.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp /usr/share/color/icc/TR003.ti3 "$work/"
(cd "$work" && colprof -qm -nc -D"SWOP (Coated), grade 3" \
  -C"Made from the ANSI/CGATS/SWOP TR 003-2007 characterization data (TR003)" -O SWOP.ICM TR003)
cp "$work/SWOP.ICM" SWOP.ICM
