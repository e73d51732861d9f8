#!/usr/bin/env bash
# Checks a built Windows module: check-pe.sh FILE [DEF]
# - every imported DLL is a Windows system DLL (the C++ runtime, winpthread and zlib are linked
#   statically, so libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll or zlib1.dll in the
#   import table mean the -static link is broken);
# - with DEF: the export names are exactly those of the .def's EXPORTS, undecorated.
set -euo pipefail
file=$1
def=${2:-}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

dump=$("$objdump" -p "$file")
status=0

# System DLLs a Vantrel module may import (compared case-insensitively).
allowed="kernel32.dll user32.dll gdi32.dll opengl32.dll msvcrt.dll advapi32.dll shell32.dll
ole32.dll oleaut32.dll comctl32.dll comdlg32.dll shlwapi.dll windowscodecs.dll uxtheme.dll
ws2_32.dll bcrypt.dll ntdll.dll imm32.dll version.dll dwmapi.dll glu32.dll"

imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
for dll in $imports; do
  lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
  case " $(echo $allowed) " in
    *" $lower "*) ;;
    *)
      echo "$file imports $dll, which is not a Windows system DLL"
      status=1
      ;;
  esac
done

if [ -n "$def" ]; then
  # Names after EXPORTS, one per line, without ordinals (@n), attributes or comments (;).
  wanted=$(sed -e 's/;.*//' -e 's/\r//' "$def" |
    awk 'toupper($1)=="EXPORTS"{on=1; next} on && NF && toupper($1)!~/^(LIBRARY|SECTIONS|HEAPSIZE|STACKSIZE|NAME|VERSION)$/{sub(/@.*/, "", $1); sub(/=.*/, "", $1); print $1}' |
    sort)
  got=$(printf '%s\n' "$dump" |
    awk '/^\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[[:space:]]*$/{on=0} on{print $NF}' |
    tr -d '\r' | sort)
  if [ -z "$wanted" ]; then
    echo "$def lists no exports"
    status=1
  elif [ "$wanted" != "$got" ]; then
    echo "$file exports differ from $def"
    echo "missing: $(comm -23 <(echo "$wanted") <(echo "$got") | tr '\n' ' ')"
    echo "extra:   $(comm -13 <(echo "$wanted") <(echo "$got") | tr '\n' ' ')"
    status=1
  fi
fi

if [ $status -eq 0 ]; then
  echo "$file: imports $(echo $imports)${def:+; exports as $def}"
fi
exit $status
