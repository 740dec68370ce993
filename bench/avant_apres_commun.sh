# Sourced by the bench/*_avant_apres.sh scripts, which measure a program of
# this tree beside the same program built at an earlier revision.
#   construit_avant_apres REVISION TARGET SOURCE FOLDER
# builds TARGET (a release benchmark) of this tree into build-bench, then
# REVISION's tree with this tree's SOURCE (the measuring program, so both
# sides measure alike) into build-bench/FOLDER/build.
construit() {
  local journal
  journal=$(mktemp)
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF -DKAMSTOR_BENCH=ON > "$journal" 2>&1 &&
    cmake --build "$2" -j 3 --target "$3" >> "$journal" 2>&1 || { cat "$journal" >&2; rm -f "$journal"; exit 1; }
  rm -f "$journal"
}

construit_avant_apres() {
  local revision=$1 cible=$2 source=$3 dossier=build-bench/$4
  construit . build-bench "$cible"
  # The earlier tree under build-bench, so a compiler cache keyed on paths
  # below the work folder finds what did not change.
  rm -rf "$dossier/src"
  mkdir -p "$dossier/src"
  # Dated now, not at their commit: the build folder may hold another
  # revision's objects, newer than that commit's files.
  git archive "$revision" | tar -x -m -C "$dossier/src"
  cp "$source" "$dossier/src/bench/"
  construit "$dossier/src" "$dossier/build" "$cible"
}
