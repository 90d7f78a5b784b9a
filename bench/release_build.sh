# Sourced by the recording benchmarks: checks the tools they run ("$@"), then builds qmburn
# in release form and installs it under "$work/install". Expects $here and $work.
for tool in "$@" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
echo "building qmburn (release)..."
cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j"${JOBS:-$(nproc)}" >/dev/null  # JOBS=4 on a shared machine
cmake --install "$here/build-bench" --prefix "$work/install" >/dev/null
