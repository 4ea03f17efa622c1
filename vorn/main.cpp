// The vorn command.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  std::puts("vorn: the Vorn compiler");
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("The command line is not built yet; only the compiler's base services exist.");
  }
  return 0;
}
