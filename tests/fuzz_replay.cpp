// Runs committed inputs through a fuzz entry point as an ordinary function, so that a crash,
// hang or abort on a known input fails the normal build's tests without the fuzzing engine.
// Each argument is a file or a directory (walked recursively); the inputs run in path order and
// each one's path is printed before it runs, so a failure names the input that caused it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    fs::path given(argv[i]);
    std::error_code ec;
    if (fs::is_directory(given, ec)) {
      for (fs::recursive_directory_iterator it(given, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) inputs.push_back(it->path());
      }
    } else if (fs::is_regular_file(given, ec)) {
      inputs.push_back(given);
    }
    if (ec) {
      std::cerr << "cannot list the inputs under " << given << ": " << ec.message() << "\n";
      return 1;
    }
  }
  // Nothing to run means the test is wired to the wrong place, not that every input passed.
  if (inputs.empty()) {
    std::cerr << "no fuzz inputs found\n";
    return 1;
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
      std::cerr << "cannot read " << path << "\n";
      return 1;
    }
    std::cout << "input " << path.string() << std::endl;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::cout << inputs.size() << " inputs ran\n";
  return 0;
}
