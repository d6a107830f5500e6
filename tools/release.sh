#!/usr/bin/env bash
# Publishes a release for the self-update: packs the installable folder as
# tar.gz (one top folder), signs the package with minisign and writes
# latest.json beside it.
#
#   tools/release.sh --version 1.0.113 --key release.key --url-base https://api.zavo.am/downloads/desktop \
#       (--build build | --folder path/to/zavo-crm) [--out dist] [--notes TEXT] [--legacy]
#       [--platform-keys "linux-x86_64-app linux-x86_64" | --no-platforms] [--trusted-comment TEXT]
#
# --build makes the installable folder from a build tree (the program);
# --folder packs a copy of a folder as it is. Either way the package's folder
# gets zavo-crm.files, the list of the files it installs: an update replaces
# only those in the program's folder, which may hold the user's own files. The secret key must be one minisign can
# use without a password (made with `minisign -G -W`). Signatures are
# prehashed (BLAKE2b-512) unless --legacy is given. The trusted comment
# names the version, which the application insists on.
set -euo pipefail

version="" key="" url_base="" build="" folder="" out="dist" notes="" legacy=""
platform_keys="linux-x86_64-app linux-x86_64" no_platforms="" comment=""
while (($#)); do
  case "$1" in
    --version) version="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --url-base) url_base="${2%/}"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --folder) folder="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --legacy) legacy="-l"; shift ;;
    --platform-keys) platform_keys="$2"; shift 2 ;;
    --no-platforms) no_platforms=1; shift ;;
    --trusted-comment) comment="$2"; shift 2 ;;
    *) echo "release.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n "$version" && -n "$key" && -n "$url_base" ]] || { echo "release.sh: --version, --key and --url-base are required" >&2; exit 2; }
[[ -n "$build" || -n "$folder" ]] || { echo "release.sh: give --build or --folder" >&2; exit 2; }
command -v minisign >/dev/null || { echo "release.sh: minisign is not installed" >&2; exit 2; }

mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The installable folder and its files list.
pack="$work/zavo-crm"
mkdir -p "$pack"
if [[ -n "$build" ]]; then
  install -m 0755 "$build/zavo-crm" "$pack/zavo-crm"
else
  [[ -d "$folder" ]] || { echo "release.sh: no folder $folder" >&2; exit 2; }
  cp -a "$folder/." "$pack/"
fi
(cd "$pack" && find . -mindepth 1 ! -type d ! -path ./zavo-crm.files -printf '%P\n' | LC_ALL=C sort) >"$work/files"
mv "$work/files" "$pack/zavo-crm.files"

# The package: every entry below one top folder.
package="zavo-crm_${version}_linux-x86_64.tar.gz"
tar -C "$work" --owner=0 --group=0 --numeric-owner -czf "$out/$package" zavo-crm

# The signature, with the version in its trusted comment.
[[ -n "$comment" ]] || comment="$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$package" "$version")"
minisign -S -s "$key" -m "$out/$package" -x "$out/$package.sig" -t "$comment" $legacy </dev/null >/dev/null

# latest.json.
python3 - "$out" "$package" "$version" "$url_base" "$notes" "$platform_keys" "$no_platforms" <<'PY'
import base64, datetime, json, pathlib, sys
out, package, version, url_base, notes, keys, no_platforms = sys.argv[1:]
signature = base64.b64encode((pathlib.Path(out) / (package + ".sig")).read_bytes()).decode()
entry = {"url": f"{url_base}/{package}", "signature": signature}
manifest = {"version": version,
            "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")}
if notes:
    manifest["notes"] = notes
if no_platforms:
    manifest.update(entry)
else:
    manifest["platforms"] = {key: entry for key in keys.split()}
(pathlib.Path(out) / "latest.json").write_text(json.dumps(manifest, indent=2) + "\n")
PY
echo "$out/latest.json"
