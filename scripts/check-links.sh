#!/bin/sh
# check-links.sh [FOLDER...]: every relative link and anchor in the Markdown
# documents of the repository (tracked by git), or of each FOLDER given (an
# unpacked zip), leads to a file that exists and a heading it has. The
# checker is remark with remark-validate-links, from the npm registry,
# pinned by scripts/linkcheck/package-lock.json and installed once into
# build/tools/linkcheck; it runs offline and follows no web address.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tools=$root/build/tools/linkcheck
if ! cmp -s "$root/scripts/linkcheck/package-lock.json" "$tools/package-lock.json" ||
        [ ! -f "$tools/node_modules/remark-validate-links/index.js" ]; then
    command -v npm >/dev/null 2>&1 || { echo "check-links: npm is missing (packages nodejs npm)" >&2; exit 1; }
    rm -rf "$tools"
    mkdir -p "$tools"
    cp "$root/scripts/linkcheck/package.json" "$root/scripts/linkcheck/package-lock.json" "$tools/"
    (cd "$tools" && npm ci --no-audit --no-fund --ignore-scripts >npm.log 2>&1) ||
        { cat "$tools/npm.log" >&2; echo "check-links: could not install the link checker" >&2; exit 1; }
fi
remark() {
    node "$tools/node_modules/remark-cli/cli.js" --use "$tools/node_modules/remark-validate-links/index.js=repository:false" \
        --frail --quiet --no-stdout --no-color "$@"
}
# The zip's README links as it lies in the zip; it is checked there.
if [ $# -eq 0 ]; then
    cd "$root"
    files=$(git ls-files '*.md' | grep -v '^docs/release-zip/')
    remark $files
    echo "check-links: $(echo "$files" | wc -l) documents of the repository, every relative link and anchor found"
else
    for folder in "$@"; do
        files=$(cd "$folder" && find . -name '*.md' | sort)
        (cd "$folder" && remark $files)
        echo "check-links: $(basename "$folder"): $(echo $files | sed 's|\./||g'), every relative link and anchor found"
    done
fi
