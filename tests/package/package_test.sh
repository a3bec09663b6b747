#!/usr/bin/env bash
# Builds the Debian package from the build tree into a scratch folder, unpacks it and
# checks what it holds, what it depends on, that everything in it tells one version, and
# what Debian's checkers say of it (lintian, desktop-file-validate, appstreamcli; each
# skipped with a message when not installed).
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION FIXTURES_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
build=$1 source=$2 version=$3 fixtures=$4
for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; status=1; }
status=0

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$scratch/out/velmora_${version}_amd64.deb
[[ -f $deb ]] || { ls -l "$scratch/out"; echo "FAIL: no $deb"; exit 1; }
dpkg-deb -x "$deb" "$scratch/root"

# Exactly these files: anything more is a test tool or example that slipped in.
expected=(
  usr/bin/velmora usr/bin/velmora-cli
  usr/share/applications/velmora.desktop
  usr/share/icons/hicolor/scalable/apps/velmora.svg
  usr/share/metainfo/org.example.velmora.metainfo.xml
  usr/share/man/man1/velmora.1.gz usr/share/man/man1/velmora-cli.1.gz
  usr/share/doc/velmora/changelog.gz usr/share/doc/velmora/copyright
  usr/share/lintian/overrides/velmora
)
for page in "$source"/app/help/*; do expected+=("usr/share/velmora/help/${page##*/}"); done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$scratch/root" && find . -type f -printf '%P\n' | sort) ||
  fail "the package's files differ from the list above (< missing, > unexpected)"
for program in velmora velmora-cli; do
  [[ -x $scratch/root/usr/bin/$program ]] || fail "$program is not executable"
done

[[ $(dpkg-deb -f "$deb" Package) == velmora ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libavcodec-extra59 libavformat59 libavutil57 libswscale6 libswresample4 libavfilter8 libpostproc56 \
  libqt6widgets6 libqt6dbus6 libqt6gui6 libqt6core6 libstdc++6; do
  [[ ", $depends," =~ ,\ "$lib"[\ ,] ]] || fail "Depends lacks $lib: $depends"
done

# The installed programs, the pages and the metainfo all carry the project's version.
out=$(DISPLAY= WAYLAND_DISPLAY= "$scratch/root/usr/bin/velmora" --version)
[[ $out =~ ^velmora\ "$version"\ \(converter\ [0-9.]+\)$ ]] || fail "velmora --version: $out"
out=$("$scratch/root/usr/bin/velmora-cli" --version)
[[ $out =~ ^velmora-cli\ "$version"\ \(converter\ [0-9.]+\)$ ]] || fail "velmora-cli --version: $out"
# The unpacked program converts with the system's libraries (the AMR-NB encoder included).
"$scratch/root/usr/bin/velmora-cli" -q -p 3gp-h263-amr -o "$scratch/converted" "$fixtures/mpeg4_mp3.avi" ||
  fail "the packaged velmora-cli could not convert"
[[ -s $scratch/converted/mpeg4_mp3.3gp ]] || fail "no output from the packaged velmora-cli"
share=$scratch/root/usr/share
for page in velmora velmora-cli; do
  text=$(gzip -dc "$share/man/man1/$page.1.gz") || true
  [[ $text == *"\"Velmora $version\""* ]] || fail "$page.1 does not say Velmora $version"
done
[[ $(gzip -dc "$share/doc/velmora/changelog.gz" | head -n 1) == "velmora ($version) "* ]] ||
  fail "the changelog's latest entry is not $version"
grep -q "<release version=\"$version\"" "$share/metainfo/org.example.velmora.metainfo.xml" ||
  fail "the metainfo's latest release is not $version"
grep -q "<h1>Velmora $version</h1>" "$share/velmora/help/index.html" || fail "the help page does not say $version"

# gzip -9n: no file name or time stamp in the header, so a rebuild packs the same bytes.
while IFS= read -r -d '' file; do
  [[ $(od -An -tx1 -N8 "$file" | tr -d ' \n') == 1f8b080000000000 ]] ||
    fail "${file#"$scratch/root/"} is not compressed with gzip -9n (name or time stamp inside)"
done < <(find "$scratch/root" -name '*.gz' -print0)

# The menu entry's types are shared-mime-info's canonical names (an alias matches no file)
# and the metainfo provides the same ones.
desktop=$share/applications/velmora.desktop
metainfo=$share/metainfo/org.example.velmora.metainfo.xml
entry_types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
provided_types=$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' "$metainfo" | sort)
[[ -n $entry_types ]] || fail "the menu entry lists no MimeType"
[[ $entry_types == "$provided_types" ]] ||
  fail "the menu entry's and the metainfo's media types differ: $(diff <(echo "$entry_types") <(echo "$provided_types") | tr '\n' ' ')"
if [[ -d /usr/share/mime ]]; then
  for type in $entry_types; do
    [[ -f /usr/share/mime/$type.xml ]] || fail "$type is not a canonical shared-mime-info name"
  done
else
  echo "/usr/share/mime missing: media type names not checked"
fi

# Debian's checkers: errors fail; lintian's warnings too (the package has none to excuse).
if command -v desktop-file-validate >/dev/null; then
  # Some errors still exit 0 ("will be fatal in the future"): the printed kind decides.
  report=$(desktop-file-validate "$desktop" 2>&1) || true
  [[ -z $report ]] || echo "$report"
  [[ ! $report =~ :\ (error|warning): ]] || fail "desktop-file-validate reports errors or warnings (above)"
else
  echo "desktop-file-validate missing (desktop-file-utils): skipped"
fi
if command -v appstreamcli >/dev/null; then
  # validate-tree also finds the menu entry the metainfo names as its launchable.
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  appstreamcli validate-tree --no-net "$scratch/root" || fail "appstreamcli validate-tree"
else
  echo "appstreamcli missing (appstream): skipped"
fi
if command -v lintian >/dev/null; then
  # Its own temporary files (a cache of the ELF checks) go with the scratch folder.
  report=$(TMPDIR=$scratch lintian --fail-on error,warning "$deb" 2>&1) && lintian_status=0 || lintian_status=$?
  grep -v '^running with root privileges' <<<"$report" || true
  ((lintian_status == 0)) || fail "lintian reports errors or warnings (above)"
else
  echo "lintian missing: skipped"
fi
exit $status
