// gamebox_brotli_pack: compresses one file with brotli (quality 11, largest
// window that the input needs) for embedding into the program at build time.
//
//   gamebox_brotli_pack <input> <output>
//
// The stream is decompressed again and compared with the input before it is
// written, so that a broken stream never reaches the program. The output is
// written through a temporary file and renamed, so an interrupted build never
// leaves half a stream behind. Exit code 0 on success, 1 on any failure (with a
// message on standard error), 2 on bad usage.

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "gamebox_brotli_pack: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << "gamebox_brotli_pack: cannot read " << path << "\n";
    return std::nullopt;
  }
  return bytes;
}

// The smallest window (10..24 bits) that covers the whole input.
int window_bits_for(std::size_t size) {
  int bits = BROTLI_MIN_WINDOW_BITS;
  while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) {
    ++bits;
  }
  return bits;
}

std::optional<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& input) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()));
  if (out.empty()) {
    out.resize(input.size() + 1024);  // the bound overflowed; cannot happen for our files
  }
  std::size_t out_size = out.size();
  const int ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits_for(input.size()), BROTLI_MODE_GENERIC,
                                       input.size(), input.data(), &out_size, out.data());
  if (ok != BROTLI_TRUE) {
    return std::nullopt;
  }
  out.resize(out_size);
  return out;
}

bool round_trips(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& original) {
  std::vector<std::uint8_t> back(original.size());
  std::size_t back_size = back.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &back_size, back.data()) != BROTLI_DECODER_RESULT_SUCCESS) {
    return false;
  }
  return back_size == original.size() && std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(back_size),
                                                    original.begin());
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      std::cerr << "gamebox_brotli_pack: cannot create " << tmp << ": " << std::strerror(errno) << "\n";
      return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::cerr << "gamebox_brotli_pack: cannot write " << tmp << "\n";
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::cerr << "gamebox_brotli_pack: cannot rename " << tmp << " to " << path << ": " << std::strerror(errno)
              << "\n";
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gamebox_brotli_pack <input> <output>\n";
    return 2;
  }
  const std::string input_path = argv[1];
  const std::string output_path = argv[2];

  const auto input = read_file(input_path);
  if (!input) {
    return 1;
  }
  const auto stream = compress(*input);
  if (!stream) {
    std::cerr << "gamebox_brotli_pack: brotli could not compress " << input_path << "\n";
    return 1;
  }
  if (!round_trips(*stream, *input)) {
    std::cerr << "gamebox_brotli_pack: the compressed stream of " << input_path << " does not decompress to the input\n";
    return 1;
  }
  return write_file(output_path, *stream) ? 0 : 1;
}
