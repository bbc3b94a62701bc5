#!/bin/bash
# The library's layers, by what their files include: each file includes its
# own layer's files and those below, never above. Linking qpdf-layers checks
# the same of the calls; this catches an arrow that points up in a header
# before anything calls through it.
#
#   system    the system's files, channels and processes (platform/)
#   protocol  values both sides share, the protocol     (may use: system)
#   engine    the engine and the executor              (may use: protocol)
#   session   the widget's side of the helper boundary (may use: protocol)
#   widgets   the widgets                              (may use: protocol, session)
#   helper    the helper program                       (may use: protocol, engine)
# The engine in this process (session/localbackend.cpp) may use the engine.
set -euo pipefail
src=$(cd "$1" && pwd)

layer() {
  case "$1" in
    engine/engine.h|engine/text.h|engine/pagelabels.*|engine/values.cpp|engine/properties.h|engine/comments.h) echo protocol ;;
    platform/*|tuning.h) echo system ;;
    text/pagetext.*|render/tilekey.h|render/darkmode.*) echo protocol ;;
    session/jobs.h|session/protocol*) echo protocol ;;
    engine/*|session/executor.*|session/secondhand.*) echo engine ;;
    session/localbackend.cpp) echo local ;;
    session/*) echo session ;;
    helper/*) echo helper ;;
    view/*|render/*|print/*|qpdfwidget.cpp|commandline.*|layers.cpp) echo widgets ;;
    *) echo unknown ;;
  esac
}
allowed() {
  case "$1" in
    system) echo " system " ;;
    protocol) echo " system protocol " ;;
    engine) echo " system protocol engine " ;;
    session) echo " system protocol session " ;;
    local) echo " system protocol engine session local " ;;
    widgets) echo " system protocol session widgets " ;;
    helper) echo " system protocol engine helper " ;;
    *) echo "" ;;
  esac
}

status=0
cd "$src"
while IFS= read -r file; do
  from=$(layer "$file")
  if [ "$from" = unknown ]; then
    echo "$file: in no layer"; status=1; continue
  fi
  ok=$(allowed "$from")
  dir=$(dirname "$file")
  while IFS= read -r name; do
    if [ -f "$dir/$name" ]; then target=$(realpath --relative-to="$src" "$dir/$name")
    elif [ -f "$name" ]; then target=$name
    else continue  # not one of the library's own files
    fi
    to=$(layer "$target")
    if [[ "$ok" != *" $to "* ]]; then
      echo "$file ($from) includes $target ($to)"; status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort)
exit $status
