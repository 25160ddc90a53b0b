// What compressing one page costs at each level the server could choose,
// for the page given as the first argument.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Holds the page bytes for the whole process. main fills it before it runs the benchmarks, and
// both benchmarks take it by reference without copying.
std::string& Page() {
  static std::string page;
  return page;
}

void BM_Gzip(benchmark::State& state) {
  const std::string& in = Page();
  std::vector<Bytef> out(compressBound(in.size()));
  for (auto _ : state) {
    // The zeroed stream leaves the allocator fields null, so zlib uses its default ones. Setup and
    // teardown lie inside the loop, so the time includes allocating the compressor's state, as for
    // one page compressed on its own.
    z_stream stream{};
    // 15 is the largest window and adding 16 asks for a gzip wrapper instead of a zlib one; the 9
    // after it is the highest memory level.
    deflateInit2(&stream, static_cast<int>(state.range(0)), Z_DEFLATED, 15 + 16, 9,
                 Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    state.counters["bytes"] = static_cast<double>(stream.total_out);
    deflateEnd(&stream);
  }
}

void BM_Brotli(benchmark::State& state) {
  const std::string& in = Page();
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()));
  for (auto _ : state) {
    size_t size = out.size();
    BrotliEncoderCompress(static_cast<int>(state.range(0)), BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                          out.data());
    state.counters["bytes"] = static_cast<double>(size);
  }
}

BENCHMARK(BM_Gzip)->Arg(1)->Arg(6)->Arg(9);
BENCHMARK(BM_Brotli)->Arg(1)->Arg(4)->Arg(11);

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the options it recognises from argv, so what is left at argv[1] is the
  // page.
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: compress_bench PAGE [benchmark options]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  Page().assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
