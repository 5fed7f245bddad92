#!/bin/sh
# Writes the seed corpus of fuzz_audio: tiny files of each container and
# encoding the report reads, a few hundred bytes each, and one cut short.
# Usage: make_audio_seeds.sh TONEGEN [FOLDER]
set -eu
tonegen=${1:?usage: make_audio_seeds.sh TONEGEN [FOLDER]}
out=${2:-$(dirname "$0")/corpus/audio}
mkdir -p "$out"
tone() {
  samples=$1
  shift
  "$tonegen" --samples "$samples" --period 12.5 --amplitude -3 "$@"
}
tone 48 -o "$out/mono16.wav"
tone 24 --channels 2 -o "$out/stereo16.wav"
tone 32 --bits 24 --channels 2 -o "$out/stereo24.wav"
tone 32 --bits 32 -o "$out/mono32.wav"
tone 32 --bits float --channels 3 -o "$out/float3.wav"
tone 48 -o "$out/mono16.aiff"
tone 32 --bits 24 --channels 2 -o "$out/stereo24.aiff"
tone 48 --format flac --bits 24 -o "$out/mono24.flac"
# A data chunk that ends before its header says.
head -c 100 "$out/stereo16.wav" > "$out/cut16.wav"
# Headerless 16-bit PCM, with a lone byte at its end.
tone 20 --odd-byte -o "$out/headerless.pcm"
