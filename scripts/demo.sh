#!/usr/bin/env bash
# The main job on a sample: installs what is needed, builds the module and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/build_module.sh
python3 examples/quickstart.py "$@"
if [ $# -eq 0 ]; then
  # The same job through the command, with its audit report (`python3 -m
  # vorrel_cli` is the `vorrel` command, also where the shell has not yet
  # seen the new entry point).
  python3 -m vorrel_cli proxy out/sample_tubes.obj out/proxy.usdc --faces-ratio 1 --progress plain --report out/proxy_report.json
  echo "wrote out/proxy.usdc and its report out/proxy_report.json"
fi
