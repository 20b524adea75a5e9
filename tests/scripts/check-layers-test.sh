#!/usr/bin/env bash
# The house-rule check itself: a small tree that keeps the rules passes, and each rule,
# broken once in a copy of it, makes the check fail with a line naming the file.
# Usage: check-layers-test.sh <path to scripts/check-layers>
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

good() {  # a tree that keeps every rule, in $1
  mkdir -p "$1/src/support/log" "$1/src/model" "$1/src/optimizer/plan" "$1/src/geneloom"
  mkdir -p "$1/src/app/config" "$1/src/app/loader" "$1/src/app/commandkit" "$1/src/app/transits" "$1/src/app/rewrite"
  mkdir -p "$1/src/app/rules/widget" "$1/src/app/run" "$1/src/forecast"
  cat >"$1/src/CMakeLists.txt" <<'LAYERS'
# Layers, lowest first (a comment naming vesperline_layer(vl_x DIRS y) is no layer).
vesperline_layer(vl_support DIRS support EXTERNAL spdlog::spdlog)
vesperline_layer(vl_geneloom DIRS geneloom)
vesperline_layer(vl_model DIRS model DEPS vl_support)
vesperline_layer(vl_forecast DIRS forecast DEPS vl_model)
vesperline_layer(vl_optimizer DIRS optimizer
  DEPS vl_model vl_geneloom)
vesperline_layer(vl_config DIRS app/config DEPS vl_model)
vesperline_layer(vl_widget DIRS app/rules/widget DEPS vl_config)
vesperline_layer(vl_run DIRS app/run DEPS vl_config)
vesperline_layer(vl_loader DIRS app/loader DEPS vl_config vl_optimizer)
vesperline_layer(vl_commandkit DIRS app/commandkit DEPS vl_loader)
vesperline_layer(vl_transits DIRS app/transits DEPS vl_commandkit)
vesperline_layer(vl_rewrite DIRS app/rewrite DEPS vl_commandkit)
LAYERS
  printf '#pragma once\nnamespace vesperline::log {\nvoid info();\n}\n' >"$1/src/support/log/Log.h"
  printf '#include "support/log/Log.h"\n#include <spdlog/spdlog.h>\n#include <vector>\nnamespace vesperline::log {\nnamespace {\n}\nvoid info() {}\n}\n' \
    >"$1/src/support/log/Log.cpp"
  printf '#pragma once\n#include <cmath>\n#include "support/log/Log.h"\nnamespace vesperline {\nnamespace NightCalculator {\n}\n}\n' \
    >"$1/src/model/Site.h"
  printf '#pragma once\n#include "model/Site.h"\nnamespace geneloom {\nclass Individual;\n}\nnamespace vesperline::optimizer {\n}\n' \
    >"$1/src/optimizer/plan/Plan.h"
  printf '#include "optimizer/plan/Plan.h"\nnamespace vesperline::optimizer::dispatch {\n}\n' >"$1/src/optimizer/plan/Plan.cpp"
  printf '#pragma once\nnamespace geneloom {\nenum class Side : int { LEFT, RIGHT = 2 };\n// getSide() was its old name; "Left" its text\n}\n' \
    >"$1/src/geneloom/Gene.h"
  printf '#pragma once\n#include "model/Site.h"\nnamespace vesperline {\n}\n' >"$1/src/app/config/Config.h"
  printf '#pragma once\n#include "app/config/Config.h"\n#include "optimizer/plan/Plan.h"\nnamespace vesperline::loader {\n}\n' \
    >"$1/src/app/loader/Loader.h"
  # Folders no list names take their namespace from their path.
  printf '#pragma once\n#include "app/config/Config.h"\nnamespace vesperline::widget {\n}\n' >"$1/src/app/rules/widget/Widget.h"
  printf '#pragma once\n#include "model/Site.h"\nnamespace vesperline::forecast {\n}\n' >"$1/src/forecast/Forecast.h"
  printf '#pragma once\n#include "app/config/Config.h"\nnamespace vesperline::run {\n}\n' >"$1/src/app/run/RunSite.h"
  printf '#pragma once\n#include "app/loader/Loader.h"\nnamespace vesperline::commandkit {\n}\n' >"$1/src/app/commandkit/Flags.h"
  printf '#include "app/commandkit/Flags.h"\nnamespace vesperline::transits {\n}\n' >"$1/src/app/transits/Transits.cpp"
  printf '#pragma once\n#include "app/commandkit/Flags.h"\nnamespace vesperline::rewrite {\n}\n' >"$1/src/app/rewrite/Rewrite.h"
}

expect() {  # name, expected status (0 pass, 1 fail), expected text in the output, tree
  local out status
  out=$("$check" "$4/src" 2>&1)
  status=$?
  if [ "$status" -ne "$2" ] || ! grep -qF -- "$3" <<<"$out"; then
    echo "FAIL $1: status $status, output:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

case_tree() {  # a fresh copy of the good tree for one case
  rm -rf "$work/$1"
  good "$work/$1"
  echo "$work/$1"
}

t=$(case_tree good)
expect "a tree that keeps the rules passes" 0 "follow the house rules" "$t"

broken() {  # name, file under src/, line appended to it, case description, expected text
  local t
  t=$(case_tree "$1")
  printf '%s\n' "$3" >>"$t/src/$2"
  expect "$4" 1 "$5" "$t"
}

broken upward model/Site.h '#include "optimizer/plan/Plan.h"' \
  "an include up the layers fails" "model/Site.h includes \"optimizer/plan/Plan.h\""
broken spdlog optimizer/plan/Plan.cpp '#include <spdlog/spdlog.h>' \
  "a third-party header outside its folder fails" "optimizer/plan/Plan.cpp includes <spdlog/spdlog.h>: only support/log"
broken pthread geneloom/Gene.h '#include <pthread.h>' \
  "an unlisted system header fails" "geneloom/Gene.h includes <pthread.h>"
broken namespace model/Site.h $'namespace vesperline::forecast {\n}' \
  "a namespace of another folder fails" "model/Site.h opens namespace vesperline::forecast"
broken kName model/Site.h 'inline constexpr int kMaxNights = 7;' \
  "a constant named kName fails" "model/Site.h:8 names a constant kMaxNights"
broken enumerator model/Site.h 'enum class Sense { DIRECT, Mirror };' \
  "an enumerator not in SCREAMING_CASE fails" "model/Site.h:8 names an enumerator Mirror"
broken getter optimizer/plan/Plan.cpp 'int getCount() { return 0; }' \
  "a function named getX fails" "optimizer/plan/Plan.cpp:4 names a function getCount"
broken folderNamespace app/run/RunSite.h $'namespace vesperline::outputs {\n}' \
  "a namespace that is not its folder's fails" "app/run/RunSite.h opens namespace vesperline::outputs: files in app/run use vesperline::run"
broken nestedNamespace optimizer/plan/Plan.cpp $'namespace vesperline::optimizer::log {\n}' \
  "a nested namespace named after another folder fails" "optimizer/plan/Plan.cpp opens namespace vesperline::optimizer::log"
broken upwardNamespace support/log/Log.h $'namespace vesperline::optimizer {\n}' \
  "a namespace of a higher layer fails" "support/log/Log.h opens namespace vesperline::optimizer"

broken appOrder app/config/Config.h '#include "app/loader/Loader.h"' \
  "an include up the layers inside app fails" "app/config/Config.h includes \"app/loader/Loader.h\": vl_config may not use vl_loader"
broken commandFamilies app/transits/Transits.cpp '#include "app/rewrite/Rewrite.h"' \
  "a command family including another fails" "app/transits/Transits.cpp includes \"app/rewrite/Rewrite.h\": vl_transits may not use vl_rewrite"
broken commandTiers app/commandkit/Flags.h '#include "app/transits/Transits.h"' \
  "the command toolkit including a command fails" "app/commandkit/Flags.h includes \"app/transits/Transits.h\": vl_commandkit may not use vl_transits"
broken indirect app/transits/Transits.cpp '#include "app/config/Config.h"' \
  "an include into a library reached only through another fails" "app/transits/Transits.cpp includes \"app/config/Config.h\": vl_transits may not use vl_config"

t=$(case_tree unusedLink)
sed -i 's/^vesperline_layer(vl_config DIRS app\/config DEPS vl_model)$/vesperline_layer(vl_config DIRS app\/config DEPS vl_model vl_geneloom)/' "$t/src/CMakeLists.txt"
expect "a link nothing uses fails" 1 "vl_config links vl_geneloom, which none of its files uses" "$t"

t=$(case_tree noLibrary)
mkdir -p "$t/src/app/stray"
printf '#pragma once\nnamespace vesperline {\n}\n' >"$t/src/app/stray/Stray.h"
expect "a file in no library fails" 1 "app/stray/Stray.h is in no library" "$t"

t=$(case_tree libraryCycle)
sed -i 's/^vesperline_layer(vl_model DIRS model DEPS vl_support)$/vesperline_layer(vl_model DIRS model DEPS vl_support vl_transits)/' "$t/src/CMakeLists.txt"
expect "a cycle among the libraries fails" 1 "a cycle among the libraries" "$t"

t=$(case_tree cycle)
printf '#pragma once\n#include "optimizer/plan/Plan.h"\nnamespace vesperline::optimizer {\n}\n' >"$t/src/optimizer/plan/Strategy.h"
printf '#include "optimizer/plan/Strategy.h"\n' >>"$t/src/optimizer/plan/Plan.h"
expect "an include cycle inside a library fails" 1 "include cycle inside a library" "$t"

exit $((failures > 0))
