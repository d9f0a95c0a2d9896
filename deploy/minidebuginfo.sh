#!/bin/sh
# minidebuginfo.sh OBJCOPY NM DEBUG_FILE PROGRAM
# Adds to PROGRAM, stripped of its symbol table, the section .gnu_debugdata (what GDB calls
# MiniDebugInfo): the function symbols of its DEBUG_FILE, in an ELF file compressed with xz.
# libdw and debuggers read it where they find no debug file, so that stack traces name
# functions without quillnest-dbgsym installed.
set -eu
objcopy=$1 nm=$2 debug_file=$3 program=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$nm" --format=posix --defined-only "$debug_file" | awk '$2 ~ /^[TtWw]$/ { print $1 }' | sort -u >"$work/functions"
# The symbols alone: no debug sections, and no notes, whose build id would send a reader back to
# look for the debug file.
"$objcopy" --strip-all --remove-section=.comment --remove-section='.note*' \
  --keep-symbols="$work/functions" "$debug_file" "$work/symbols"
xz --threads=1 "$work/symbols"
"$objcopy" --add-section .gnu_debugdata="$work/symbols.xz" "$program"
