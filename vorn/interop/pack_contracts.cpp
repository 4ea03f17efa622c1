// Build step: rewrites a built-in contract file (JSON text) in the packed form of the same document
// (packed_form.h), which the compiler reads without lexing text or making strings at every run.
//
//   vorn_contract_pack <input.json> <output>
//
// A repeated key keeps its first place and the value written last, as the compiler's own reading
// of the text does; integers keep their signed or unsigned reading and numbers with a fraction
// their double value.
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "vorn/interop/packed_form.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vorn_contract_pack <input.json> <output>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  const std::string packedBytes = vorn::interop::packed::PackDocument(document);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(packedBytes.data(), static_cast<std::streamsize>(packedBytes.size()));
  if (!out) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
