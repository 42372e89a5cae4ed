#!/usr/bin/env bash
# The driver library must import exactly the platform's services and keep no
# writable data: what a kernel image of it would import and hold.
set -euo pipefail
lib=${1:?usage: check-driver-symbols.sh libdriver.a}

allowed="PsGetVersion TapeClassAllocateSrbBuffer TapeClassCompareMemory TapeClassInitialize TapeClassZeroMemory"

defined=$(nm -g --defined-only "$lib" 2>/dev/null | awk 'NF==3 {print $3}' | sort -u)
undefined=$(nm -g --undefined-only "$lib" 2>/dev/null | awk '{print $NF}' | grep -v -e ":$" -e "^_GLOBAL_OFFSET_TABLE_$" | sort -u)
imports=$(comm -23 <(echo "$undefined") <(echo "$defined") | grep -v '^$' || true)

status=0
extra=$(comm -23 <(echo "$imports") <(tr ' ' '\n' <<<"$allowed" | sort) | grep -v '^$' || true)
if [ -n "$extra" ]; then
  echo "driver imports symbols beyond the platform services:"
  echo "$extra"
  status=1
fi
missing=$(comm -13 <(echo "$imports") <(tr ' ' '\n' <<<"$allowed" | sort) | grep -v '^$' || true)
if [ -n "$missing" ]; then
  echo "driver defines or does not use platform services it must import:"
  echo "$missing"
  status=1
fi

# Writable data: anything placed in .data or .bss (relocated constants in
# .data.rel.ro are read-only once loaded).
writable=$(objdump -t "$lib" | awk '/ O / { for (i = 1; i <= NF; i++) if ($i ~ /^\.(data|bss)/) { if ($i !~ /^\.data\.rel\.ro/) print $NF; break } }' | sort -u)
if [ -n "$writable" ]; then
  echo "driver holds writable data:"
  echo "$writable"
  status=1
fi

[ $status -eq 0 ] && echo "driver imports only: $allowed"
exit $status
