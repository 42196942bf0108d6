# Sourced by the scripts: tools that setup keeps inside the checkout come first on PATH.
_tilvex_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -x "$_tilvex_root/.tools/node/node_modules/node/bin/node" ]; then
  PATH="$_tilvex_root/.tools/node/node_modules/node/bin:$_tilvex_root/.tools/node/node_modules/.bin:$PATH"
  export PATH
fi
unset _tilvex_root
