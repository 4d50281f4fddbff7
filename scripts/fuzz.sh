#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${FUZZ_SECONDS:-30}"
out=build/fuzz
mkdir -p "$out"
CXX=clang++-14
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)

build() {  # name sources... libs...
  local name=$1; shift
  "$CXX" "${flags[@]}" "$@" -o "$out/$name"
}

build line_decoder_fuzz fuzz/line_decoder_fuzz.cpp wire/msg_decode.cpp wire/framing.cpp wire/wire_out.cpp
targets=(line_decoder_fuzz)
if [ -f fuzz/sealed_open_fuzz.cpp ]; then
  build sealed_open_fuzz fuzz/sealed_open_fuzz.cpp secure/bytes.cpp secure/crypto.cpp \
    secure/sv1_primitives.cpp secure/sv1_seal.cpp trust/sv1_state.cpp base/base64.cpp -lgcrypt -lgpg-error
  targets+=(sealed_open_fuzz)
fi

build mdns_packet_fuzz fuzz/mdns_packet_fuzz.cpp platform/mdns/dns_packet.cpp platform/mdns/records.cpp \
  platform/mdns/browser.cpp platform/mdns/mdns_socket.cpp -DASIO_STANDALONE -pthread
targets+=(mdns_packet_fuzz)

build web_fuzz fuzz/web_fuzz.cpp web/http_request.cpp web/site.cpp web/websocket.cpp base/base64.cpp secure/bytes.cpp \
  secure/crypto.cpp -lgcrypt -lgpg-error
targets+=(web_fuzz)

# The handlers of a whole host: every library source but the program's entry, compiled in
# parallel, with the files the build generates.
handler_sources() {
  ls base/*.cpp wire/*.cpp secure/*.cpp trust/*.cpp input/*.cpp vitals/*.cpp clipboard/*.cpp \
    cast/*.cpp screenview/*.cpp edge/*.cpp overlay/*.cpp ui/*.cpp platform/mdns/*.cpp \
    platform/posix/*.cpp platform/headless/*.cpp platform/pixels/*.cpp web/*.cpp core/*.cpp | grep -v '^core/main\.cpp$'
}
gen="$out/generated"
mkdir -p "$gen"
cmake -DIN=secure/sv1_vectors.json -DOUT="$gen/sv1_vectors_data.cpp" -P cmake/embed_text.cmake
cmake -DIN=res/logo.png -DOUT="$gen/logo_png.cpp" -DHEADER=platform/headless/headless_images.h \
  -DFUNC=embeddedLogoPng -P cmake/embed_binary.cmake
cmake -DDIR="$gen/no-page" -DOUT="$gen/page_assets.cpp" -P cmake/embed_page.cmake
objs="$out/obj"
mkdir -p "$objs"
export CXX objs
# Line tables are enough for a crash's stack and build much faster than full debug info.
hflags=("${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}")
export FLAGS="${hflags[*]/#-g/-gline-tables-only} -DASIO_STANDALONE -DASIO_NO_DEPRECATED -pthread"
{ handler_sources; echo "$gen/sv1_vectors_data.cpp"; echo "$gen/logo_png.cpp"; echo "$gen/page_assets.cpp"; } |
  xargs -P "$(nproc)" -I{} sh -c 'o="$objs/$(echo "{}" | tr / _).o"; $CXX $FLAGS -c "{}" -o "$o"'
build handlers_fuzz fuzz/handlers_fuzz.cpp "$objs"/*.o -DASIO_STANDALONE -pthread \
  -lgcrypt -lgpg-error -lspng -lturbojpeg
targets+=(handlers_fuzz)

for t in "${targets[@]}"; do
  corpus="$out/corpus-$t"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/${t%_fuzz}"
  echo "fuzz: $t for ${SECONDS_PER_TARGET}s"
  "$out/$t" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -rss_limit_mb=2048 \
    -print_final_stats=0 "$corpus" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")} 2>"$out/$t.log" \
    || { tail -50 "$out/$t.log"; echo "fuzz: $t FAILED"; exit 1; }
  echo "fuzz: $t passed ($(grep -c . "$out/$t.log") log lines)"
done
